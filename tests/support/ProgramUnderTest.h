// The real PX340.exe, started as a child process and driven through its windows' messages, the
// way the platform lets one program drive another's dialog.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "res/resource.h"
#include "win32/UniqueHandle.h"

namespace px340::test {

// The program's path as given on the command line (a Unix path is turned into Wine's Z: one).
void SetProgramPath(const char* path);
const std::wstring& ProgramPath();

// Waits for `condition` to hold; false if it still does not after a long while.
bool WaitUntil(const std::function<bool()>& condition);
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds patience);
// How long the program may take to show its window: PX340_START_SECONDS, for a build that
// starts slowly (the i686 one runs emulated here), else the usual wait.
std::chrono::seconds StartPatience();

std::wstring WindowText(HWND window);
std::wstring ClassName(HWND window);
// The child windows of `parent` in their order, which is the template's.
std::vector<HWND> Children(HWND parent);
// The texts of the static controls among `parent`'s children, in order.
std::vector<std::wstring> StaticTexts(HWND parent);

// Opening the port without sharing fails while another program holds it.
bool PortIsFree(int number);

class ProgramUnderTest {
  public:
    ProgramUnderTest();
    // Ends the program if a test left it running: closed like an operator would, else stopped.
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    HWND window() const { return window_; }
    HWND Item(int id) const { return GetDlgItem(window_, id); }

    // The control that has the keyboard focus on the program's window thread.
    HWND Focus() const;
    // Moves the focus as the dialog manager does for Tab; the control that loses it is told.
    void Focus(int id) const;
    void Focus(HWND control) const;
    void Type(int id, const std::wstring& text) const;
    std::wstring Text(int id) const { return WindowText(Item(id)); }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    // Posted, so that a modal box that the click opens does not hold up the test.
    void Click(HWND button) const { PostMessageW(button, BM_CLICK, 0, 0); }
    void Click(int id) const { Click(Item(id)); }
    void Key(HWND target, WPARAM key) const;
    void KeyToFocus(WPARAM key) const { Key(Focus(), key); }
    void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        PostMessageW(window_, message, wParam, lParam);
    }

    // Types the port number, leaves the field and clicks Connect: connected when it opened.
    void ConnectTo(int port) const;
    // The link's buttons, which say how far Connect got: connecting while the poll's side
    // selects the terminal and reads its count, connected once it has.
    bool Connecting() const {
        return Enabled(IDC_DISCONNECT) && !Enabled(IDC_CONNECT) && !Enabled(IDC_CLEAR_BASE) &&
               !Enabled(IDC_SET_TIME);
    }
    bool Connected() const {
        return Enabled(IDC_DISCONNECT) && !Enabled(IDC_CONNECT) && Enabled(IDC_CLEAR_BASE) &&
               Enabled(IDC_SET_TIME);
    }

    // A top-level window of the program other than the main window, once it has appeared.
    HWND WaitForOtherWindow() const;
    bool WaitForEnd();
    bool Running() const { return WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT; }
    DWORD ExitCode() const;

  private:
    std::vector<HWND> TopLevelWindows() const;

    UniqueProcess process_;
    HWND window_ = nullptr;
};

}  // namespace px340::test
