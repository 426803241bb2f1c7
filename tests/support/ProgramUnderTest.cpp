/*
 * Starts the program as a child process, finds its main window and works it by window messages
 * from outside. SetProgramPath must run before a ProgramUnderTest is built, since the constructor
 * starts the path it stored. Text and focus changes are sent, so they have taken effect on return;
 * clicks and keys are posted, and their outcome is awaited by polling through WaitUntil. The
 * destructor ends a process that a test left running.
 */
#include "tests/support/ProgramUnderTest.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "res/resource.h"

namespace px340::test {

namespace {

std::wstring programPath;

constexpr auto kPatience = std::chrono::seconds(20);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

struct WindowsOf {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindowOf(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<WindowsOf*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search.processId && IsWindowVisible(window)) search.found.push_back(window);
    return TRUE;
}

}  // namespace

void SetProgramPath(const char* path) {
    std::string text(path);
    if (!text.empty() && text[0] == '/') {
        std::replace(text.begin(), text.end(), '/', '\\');
        text = "Z:" + text;
    }
    programPath.assign(text.begin(), text.end());
}

const std::wstring& ProgramPath() {
    return programPath;
}

std::chrono::seconds StartPatience() {
    const char* seconds = std::getenv("PX340_START_SECONDS");
    // atoi gives 0 for text that is no number, so unset, unreadable, zero and negative values fall
    // back to kPatience.
    int value = seconds ? std::atoi(seconds) : 0;
    return value > 0 ? std::chrono::seconds(value) : kPatience;
}

bool WaitUntil(const std::function<bool()>& condition) {
    return WaitUntil(condition, kPatience);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    // The condition is tried before the clock is looked at, so one that already holds succeeds
    // whatever the patience.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// Asked of the window itself: GetWindowText would give another process's controls' initial
// texts only.
std::wstring WindowText(HWND window) {
    // The length leaves out the terminating null, which WM_GETTEXT counts in its buffer size but
    // not in its result: 3 for "COM", a buffer of 4, then a string of 3.
    auto length = static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]))));
    return text;
}

std::wstring ClassName(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

std::vector<std::wstring> StaticTexts(HWND parent) {
    std::vector<std::wstring> texts;
    for (HWND child : Children(parent)) {
        bool isIcon = (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
        if (_wcsicmp(ClassName(child).c_str(), L"Static") == 0 && !isIcon)
            texts.push_back(WindowText(child));
    }
    return texts;
}

bool PortIsFree(int number) {
    std::wstring name = L"\\\\.\\COM" + std::to_wstring(number);
    const UniqueHandle port(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(port);
}

ProgramUnderTest::ProgramUnderTest() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write to its command line, so it needs a writable buffer; the quotes keep
    // a path with spaces one argument.
    std::wstring commandLine = L"\"" + ProgramPath() + L"\"";
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(ProgramPath().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started))
        return;
    process_ = UniqueProcess(started);
    auto patience = StartPatience();
    WaitForInputIdle(process_.process.get(),
                     static_cast<DWORD>(std::chrono::milliseconds(patience).count()));
    // A process can be idle before its dialog shows, so the main window, known by its log control,
    // is awaited too. Each of the two waits has the full patience.
    WaitUntil(
        [&] {
            for (HWND w : TopLevelWindows())
                if (GetDlgItem(w, IDC_LOG)) window_ = w;
            return window_ != nullptr;
        },
        patience);
}

ProgramUnderTest::~ProgramUnderTest() {
    if (!process_.process || !Running()) return;
    for (HWND w : TopLevelWindows()) PostMessageW(w, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.process.get(), 5000) != WAIT_OBJECT_0)
        TerminateProcess(process_.process.get(), 1);
    // TerminateProcess returns before the process is gone; this wait lets it release what it held,
    // such as its port.
    WaitForSingleObject(process_.process.get(), 5000);
}

std::vector<HWND> ProgramUnderTest::TopLevelWindows() const {
    WindowsOf search{process_.id, {}};
    EnumWindows(CollectWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND ProgramUnderTest::Focus() const {
    // GetFocus sees only the calling thread's input queue, so the program's window thread is
    // asked. If the call fails, the zeroed structure gives a null focus.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &info);
    return info.hwndFocus;
}

void ProgramUnderTest::Focus(int id) const {
    Focus(Item(id));
}

void ProgramUnderTest::Focus(HWND control) const {
    // TRUE says that wParam is a control's handle. The control's own root window gets the message,
    // so this works in a box over the main window too.
    SendMessageW(GetAncestor(control, GA_ROOT), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control),
                 TRUE);
}

void ProgramUnderTest::Type(int id, const std::wstring& text) const {
    SendMessageW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void ProgramUnderTest::Key(HWND target, WPARAM key) const {
    UINT scan = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
    // The low word is the repeat count and the scan code starts at bit 16; a release also sets
    // bits 30 and 31. Scan code 1 gives 0x00010001, then 0xC0010001.
    PostMessageW(target, WM_KEYDOWN, key, 1 | (scan << 16));
    PostMessageW(target, WM_KEYUP, key, 1 | (scan << 16) | (3u << 30));
}

void ProgramUnderTest::ConnectTo(int port) const {
    Focus(IDC_PORT);
    Type(IDC_PORT, std::to_wstring(port));
    Focus(IDC_CONNECT);
    Click(IDC_CONNECT);
    // The result is dropped: a caller that needs the link checks Connected itself.
    WaitUntil([&] { return Connected(); });
}

HWND ProgramUnderTest::WaitForOtherWindow() const {
    HWND other = nullptr;
    WaitUntil([&] {
        for (HWND w : TopLevelWindows())
            if (w != window_) other = w;
        return other != nullptr;
    });
    return other;
}

bool ProgramUnderTest::WaitForEnd() {
    return WaitForSingleObject(process_.process.get(), 20000) == WAIT_OBJECT_0;
}

DWORD ProgramUnderTest::ExitCode() const {
    // A process that still runs reports STILL_ACTIVE, so the code means something only after
    // WaitForEnd.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.process.get(), &code);
    return code;
}

}  // namespace px340::test
