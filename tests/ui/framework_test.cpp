// The framework's message tables (a derived class's table first, then its base's) and its help
// key, run through the framework's entry with the program's own windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/CmdTarget.h"
#include "framework/WinApp.h"
#include "res/resource.h"
#include "tests/support/Operator.h"
#include "tests/support/ProgramUnderTest.h"
#include "ui/LinkDlg.h"

namespace {

using px340::test::WaitUntil;

class Base : public CCmdTarget {
  public:
    std::vector<std::string> calls;

  protected:
    void OnShared() { calls.push_back("base shared"); }
    void OnBaseOnly() { calls.push_back("base only"); }
    const fw::MessageTable& GetMessageTable() const override { return messageTable; }
    static const fw::MessageEntry messageEntries[];
    static const fw::MessageTable messageTable;
};

const fw::MessageEntry Base::messageEntries[] = {
    fw::OnCommand(BN_CLICKED, 10, &Base::OnShared),
    fw::OnCommand(BN_CLICKED, 11, &Base::OnBaseOnly),
};
const fw::MessageTable Base::messageTable{&CCmdTarget::messageTable, messageEntries};

class Derived : public Base {
  public:
    HICON icon = reinterpret_cast<HICON>(0x1234);

  protected:
    void OnShared() { calls.push_back("derived shared"); }
    void OnKillFocus() { calls.push_back("kill focus"); }
    void OnSysCommand(UINT id, LPARAM lParam) {
        calls.push_back("sys " + std::to_string(id) + " " + std::to_string(lParam));
    }
    HICON OnQueryDragIcon() { return icon; }
    const fw::MessageTable& GetMessageTable() const override { return messageTable; }
    static const fw::MessageEntry messageEntries[];
    static const fw::MessageTable messageTable;
};

const fw::MessageEntry Derived::messageEntries[] = {
    fw::OnMessage(WM_SYSCOMMAND, &Derived::OnSysCommand),
    fw::OnMessage(WM_QUERYDRAGICON, &Derived::OnQueryDragIcon),
    fw::OnCommand(EN_KILLFOCUS, 10, &Derived::OnKillFocus),
    fw::OnCommand(BN_CLICKED, 10, &Derived::OnShared),
};
const fw::MessageTable Derived::messageTable{&Base::messageTable, messageEntries};

struct DispatchCase {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool handled;
    std::vector<std::string> calls;
};

TEST(MessageTables, DispatchWalksTheDerivedTableThenTheBase) {
    const DispatchCase kCases[] = {
        {WM_COMMAND, MAKEWPARAM(10, BN_CLICKED), 0, true, {"derived shared"}},
        {WM_COMMAND, MAKEWPARAM(11, BN_CLICKED), 0, true, {"base only"}},
        {WM_COMMAND, MAKEWPARAM(10, EN_KILLFOCUS), 0, true, {"kill focus"}},
        {WM_COMMAND, MAKEWPARAM(11, EN_KILLFOCUS), 0, false, {}},
        {WM_COMMAND, MAKEWPARAM(12, BN_CLICKED), 0, false, {}},
        {WM_SYSCOMMAND, 0xF060, 77, true, {"sys 61536 77"}},
        {WM_PAINT, 0, 0, false, {}},
    };
    for (const DispatchCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "message " << c.message << " wParam " << c.wParam);
        Derived target;
        LRESULT result = -1;
        EXPECT_EQ(target.DispatchToTables(c.message, c.wParam, c.lParam, result), c.handled);
        EXPECT_EQ(target.calls, c.calls);
    }
}

TEST(MessageTables, AnIconHandlerAnswersWithTheIcon) {
    Derived target;
    LRESULT result = 0;
    ASSERT_TRUE(target.DispatchToTables(WM_QUERYDRAGICON, 0, 0, result));
    EXPECT_EQ(result, reinterpret_cast<LRESULT>(target.icon));
}

// The help key. Wine's WinHelp hands its request, as a copy-data message tagged with its own
// number, to the first window of the help viewer's class that it finds; this window stands in
// for the viewer and answers as one that started, or as one that could not.
constexpr ULONG_PTR kWineHelpTag = 0xA1DE505;

struct WineHelpHeader {
    WORD size;
    WORD command;
    LONG data;
    LONG reserved;
    WORD fileOffset;
    WORD dataOffset;
};

struct HelpRequest {
    HWND from;
    UINT command;
    LONG context;
    std::string file;
};

class HelpViewer {
  public:
    explicit HelpViewer(LRESULT answer) {
        viewer = this;
        answer_ = answer;
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"MS_WINHELP";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(0, L"MS_WINHELP", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    }
    ~HelpViewer() {
        DestroyWindow(window_);
        UnregisterClassW(L"MS_WINHELP", GetModuleHandleW(nullptr));
        viewer = nullptr;
    }
    HelpViewer(const HelpViewer&) = delete;
    HelpViewer& operator=(const HelpViewer&) = delete;

    std::vector<HelpRequest> Requests() {
        std::lock_guard<std::mutex> lock(lock_);
        return requests_;
    }

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (message != WM_COPYDATA || !viewer || copy->dwData != kWineHelpTag)
            return DefWindowProcW(window, message, wParam, lParam);
        auto bytes = static_cast<const char*>(copy->lpData);
        WineHelpHeader header;
        memcpy(&header, bytes, sizeof header);
        std::string file = header.fileOffset ? bytes + header.fileOffset : "";
        std::lock_guard<std::mutex> lock(viewer->lock_);
        viewer->requests_.push_back(
            {reinterpret_cast<HWND>(wParam), header.command, header.data, file});
        return viewer->answer_;
    }

    static HelpViewer* viewer;
    HWND window_;
    LRESULT answer_;
    // Written by the viewer's window procedure on the dialogs' thread while F1 is handled, read
    // by the operator's thread: under `lock_`.
    std::mutex lock_;
    std::vector<HelpRequest> requests_;
};

HelpViewer* HelpViewer::viewer = nullptr;

// An application object bound as the program's is: one entry, ID_HELP to CWinApp's OnHelp.
class HelpApp : public CWinApp {
  public:
    BOOL InitInstance() override {
        CLinkDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        m_pMainWnd = nullptr;
        return FALSE;
    }

  protected:
    const fw::MessageTable& GetMessageTable() const override { return messageTable; }
    static const fw::MessageEntry messageEntries[];
    static const fw::MessageTable messageTable;
};

const fw::MessageEntry HelpApp::messageEntries[] = {
    fw::OnCommand(0, ID_HELP, &CWinApp::OnHelp),
};
const fw::MessageTable HelpApp::messageTable{&CWinApp::messageTable, messageEntries};

BOOL CALLBACK CollectVisible(HWND window, LPARAM list) {
    if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// The dialogs' thread's visible window that `accepts` takes, once there is one.
HWND WaitForWindowOf(DWORD thread, bool (*accepts)(HWND)) {
    HWND found = nullptr;
    WaitUntil([&] {
        std::vector<HWND> windows;
        EnumThreadWindows(thread, CollectVisible, reinterpret_cast<LPARAM>(&windows));
        for (HWND window : windows)
            if (accepts(window)) found = window;
        return found != nullptr;
    });
    return found;
}

bool IsMainWindow(HWND window) {
    return GetDlgItem(window, IDC_LOG) != nullptr;
}

bool IsAboutBox(HWND window) {
    return !IsMainWindow(window) && GetDlgItem(window, IDOK) != nullptr;
}

HWND Focus(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(thread, &info);
    return info.hwndFocus;
}

// As the keyboard would: the key reaches the focused control through the modal loop that runs.
void PressF1(DWORD thread) {
    UINT scan = MapVirtualKeyW(VK_F1, MAPVK_VK_TO_VSC);
    PostMessageW(Focus(thread), WM_KEYDOWN, VK_F1, 1 | (scan << 16));
    PostMessageW(Focus(thread), WM_KEYUP, VK_F1, 1 | (scan << 16) | (3u << 30));
}

// The help file that F1 asks for: beside the executable, named like it, extension .HLP.
std::string ExpectedHelpFile() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string file = path;
    return file.substr(0, file.find_last_of('.')) + ".HLP";
}

// Runs the program's windows through the framework's entry on this thread while `operate` acts
// on them from another thread, as an operator would, and notes what it saw for this thread to
// check once both are done. Whatever is left open afterwards is closed with IDCANCEL, the main
// window last.
void RunProgram(const std::function<void(HWND main, DWORD dialogs)>& operate) {
    DWORD dialogs = GetCurrentThreadId();
    std::thread operatorThread([&] {
        HWND main = WaitForWindowOf(dialogs, IsMainWindow);
        if (!main) return;
        operate(main, dialogs);
        std::vector<HWND> left;
        EnumThreadWindows(dialogs, CollectVisible, reinterpret_cast<LPARAM>(&left));
        for (HWND other : left) {
            if (other == main) continue;
            PostMessageW(other, WM_COMMAND, IDCANCEL, 0);
            WaitUntil([&] { return !IsWindow(other); });
        }
        PostMessageW(main, WM_COMMAND, IDCANCEL, 0);
    });
    HelpApp app;
    EXPECT_EQ(wWinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWNORMAL), 0);
    operatorThread.join();
}

struct HelpCase {
    const char* where;
    // Puts the focus where F1 is to be pressed and returns the control that should then hold it.
    HWND (*focus)(HWND main, DWORD dialogs);
    LONG context;
};

const HelpCase kHelpCases[] = {
    {"main window, on Connect", [](HWND main, DWORD) { return GetDlgItem(main, IDC_CONNECT); },
     0x20000 + 102},
    {"main window, in the log",
     [](HWND main, DWORD) {
         HWND log = GetDlgItem(main, IDC_LOG);
         PostMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(log), TRUE);
         return log;
     },
     0x20000 + 102},
    {"About box",
     [](HWND main, DWORD dialogs) {
         PostMessageW(main, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
         HWND about = WaitForWindowOf(dialogs, IsAboutBox);
         return about ? GetDlgItem(about, IDOK) : nullptr;
     },
     0x20000 + 100},
};

TEST(HelpKey, F1AsksTheViewerForTheTopicOfTheFocusedDialog) {
    for (const HelpCase& c : kHelpCases) {
        SCOPED_TRACE(c.where);
        HelpViewer viewer(TRUE);
        HWND mainWindow = nullptr;
        bool focused = false;
        RunProgram([&](HWND main, DWORD dialogs) {
            mainWindow = main;
            HWND target = c.focus(main, dialogs);
            focused = target && WaitUntil([&] { return Focus(dialogs) == target; });
            if (!focused) return;
            PressF1(dialogs);
            WaitUntil([&] { return !viewer.Requests().empty(); });
        });
        ASSERT_TRUE(focused);
        std::vector<HelpRequest> requests = viewer.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].from, mainWindow);
        EXPECT_EQ(requests[0].command, static_cast<UINT>(HELP_CONTEXT));
        EXPECT_EQ(requests[0].context, c.context);
        EXPECT_EQ(requests[0].file, ExpectedHelpFile());
    }
}

bool IsHelpFailureBox(HWND window) {
    std::vector<std::wstring> texts = px340::test::StaticTexts(window);
    return std::find(texts.begin(), texts.end(), L"Failed to launch help.") != texts.end();
}

// What a message box over the main window showed.
struct BoxSeen {
    std::wstring caption;
    bool icon = false;
    int buttons = 0;
    bool mainEnabled = true;
    bool closed = false;
    bool mainEnabledAfter = false;
};

TEST(HelpKey, AViewerThatCannotStartBringsTheFrameworksMessage) {
    HelpViewer viewer(FALSE);
    bool shown = false;
    BoxSeen seen;
    RunProgram([&](HWND main, DWORD dialogs) {
        WaitUntil([&] { return Focus(dialogs) != nullptr; });
        PressF1(dialogs);
        HWND box = WaitForWindowOf(dialogs, IsHelpFailureBox);
        shown = box != nullptr;
        if (!shown) return;
        seen.caption = px340::test::WindowText(box);
        seen.icon = px340::test::ShowsAnIcon(box);
        seen.mainEnabled = IsWindowEnabled(main) != FALSE;
        HWND button = nullptr;
        for (HWND b : px340::test::ChildrenOfClass(box, L"Button")) {
            if (!IsWindowVisible(b)) continue;
            ++seen.buttons;
            button = b;
        }
        PostMessageW(button, BM_CLICK, 0, 0);
        seen.closed = WaitUntil([&] { return !IsWindow(box); });
        seen.mainEnabledAfter = WaitUntil([&] { return IsWindowEnabled(main) != FALSE; });
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(seen.caption, L"px340_ui_inprocess_tests");
    EXPECT_TRUE(seen.icon);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_FALSE(seen.mainEnabled);
    EXPECT_TRUE(seen.closed);
    EXPECT_TRUE(seen.mainEnabledAfter);
    EXPECT_EQ(viewer.Requests().size(), 1u);
}

}  // namespace
