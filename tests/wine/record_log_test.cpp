// The log and the clipboard hand-off on the Wine bench, with a real edit control and the real
// clipboard.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "framework/WindowTask.h"
#include "intake/ClipboardWin32.h"
#include "intake/RecordLogWin32.h"

namespace px340 {
namespace {

// Drives the log append and the clipboard write against a live edit control, then reads the text
// and the CF_TEXT bytes back. Append makes both calls for one line, so a test can see both effects
// or show that one holds when the other is blocked. The clipboard is shared with other programs
// and outlives each window, so the tests about a busy clipboard first give it known content, and a
// second thread then holds it open. The last test hands a task from a worker thread to the thread
// that owns a window, which must take messages meanwhile.
class LogWindow {
  public:
    LogWindow() {
        // A multi-line edit control styled as the main window's log.
        log_ = CreateWindowExW(
            0, L"EDIT", L"",
            WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0,
            480, 180, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~LogWindow() { DestroyWindow(log_); }
    HWND log() const { return log_; }
    std::wstring Text() const {
        // The length leaves out the terminating null, so the buffer gets one place more and is cut
        // back afterwards. An empty log gives a buffer of one and then an empty string.
        int length = GetWindowTextLengthW(log_);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        GetWindowTextW(log_, &text[0], length + 1);
        text.resize(static_cast<std::size_t>(length));
        return text;
    }
    void Append(const char* line) {
        AppendLineToLog(log_, line);
        PutLineOnClipboard(log_, line);
    }

  private:
    HWND log_;
};

std::string ClipboardBytes() {
    std::string bytes;
    // No test expects this text, so a clipboard that could not be opened is told apart from one
    // without text, which gives an empty string.
    if (!OpenClipboard(nullptr)) return "<busy>";
    // The block belongs to the clipboard: its bytes are copied before the clipboard closes, and it
    // is not freed here.
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        bytes = static_cast<const char*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return bytes;
}

void SetClipboardBytes(const std::string& bytes) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The clipboard takes a movable block, and the extra byte holds the null that ends CF_TEXT.
    // Once SetClipboardData succeeds the system owns the block, so nothing frees it here.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
    memcpy(GlobalLock(block), bytes.c_str(), bytes.size() + 1);
    GlobalUnlock(block);
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

TEST(RecordLog, LinesFollowTheLogsLastCharacterAndTheClipboardHoldsTheNewest) {
    const struct {
        const char* name;
        const wchar_t* before;  // the log's text, as Clear or the operator left it
        const char* lines[2];
        const wchar_t* after;
        const char* clipboard;
    } cases[] = {
        {"one line in an empty log",
         L"",
         {"4601234567890\r\n", nullptr},
         L"4601234567890\r\n",
         "4601234567890\r\n"},
        {"two lines", L"", {"A1\r\n", "B2\r\n"}, L"A1\r\nB2\r\n", "B2\r\n"},
        {"typed at the end without a line break",
         L"A1\r\nnote",
         {"B2\r\n", nullptr},
         L"A1\r\nnoteB2\r\n",
         "B2\r\n"},
        {"after Clear",
         L"База очищена...\r\n",
         {"C3\r\n", nullptr},
         L"База очищена...\r\nC3\r\n",
         "C3\r\n"},
        {"an empty first field", L"A1\r\n", {"\r\n", nullptr}, L"A1\r\n\r\n", "\r\n"},
        // Record bytes are text in the system's code page, 1251 on the bench.
        {"Cyrillic record bytes",
         L"",
         {"\xCF\xF0\xE8\xEC\xE5\xF0\r\n", nullptr},
         L"Пример\r\n",
         "\xCF\xF0\xE8\xEC\xE5\xF0\r\n"},
    };
    // A new window for each case keeps the log text apart. The clipboard holds only the last line
    // appended, so "two lines" ends with B2 there and with both lines in the log.
    for (const auto& c : cases) {
        LogWindow window;
        ReplaceLogText(window.log(), c.before);
        // A null entry means that the case appends only one line.
        for (const char* line : c.lines) {
            if (line) window.Append(line);
        }
        EXPECT_EQ(window.Text(), c.after) << c.name;
        EXPECT_EQ(ClipboardBytes(), c.clipboard) << c.name;
    }
}

TEST(RecordLog, OperatorsSelectionIsKept) {
    LogWindow window;
    ReplaceLogText(window.log(), L"A1\r\nB2\r\n");
    // Characters 1 to 3 are the "1" and the carriage return of the first line, well away from the
    // end where the new line goes, so a selection left at the end would show.
    SendMessageW(window.log(), EM_SETSEL, 1, 3);
    window.Append("C3\r\n");
    DWORD start = 0, end = 0;
    SendMessageW(window.log(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 3u);
}

TEST(RecordLog, ClipboardHeldByAnotherProgramKeepsItsContentAndTheLogStillGainsTheLine) {
    SetClipboardBytes("earlier\r\n");
    std::atomic<bool> holding{false}, release{false};
    std::thread other([&] {
        OpenClipboard(nullptr);
        holding = true;
        while (!release) Sleep(1);
        // The thread that opened the clipboard has to be the one that closes it.
        CloseClipboard();
    });
    while (!holding) Sleep(1);
    LogWindow window;
    // The clipboard is let go only after this call, so Append has to return while it is still
    // held. A wait without a bound would hang the test here.
    window.Append("D4\r\n");
    release = true;
    other.join();
    EXPECT_EQ(window.Text(), L"D4\r\n");
    EXPECT_EQ(ClipboardBytes(), "earlier\r\n");
}

TEST(RecordLog, ClipboardBusyForAMomentStillGetsTheRecord) {
    SetClipboardBytes("earlier\r\n");
    std::atomic<bool> holding{false};
    std::thread other([&] {
        OpenClipboard(nullptr);
        holding = true;
        // The hold is short, so a write that meets it must try again for longer than these 10 ms
        // to leave E5 on the clipboard.
        Sleep(10);
        CloseClipboard();
    });
    while (!holding) Sleep(1);
    LogWindow window;
    window.Append("E5\r\n");
    other.join();
    EXPECT_EQ(ClipboardBytes(), "E5\r\n");
}

TEST(RecordLog, NewestLineStaysInViewInALongLog) {
    LogWindow window;
    for (int i = 0; i < 300; ++i) {
        AppendLineToLog(window.log(), ("line " + std::to_string(i) + "\r\n").c_str());
    }
    RECT client;
    GetClientRect(window.log(), &client);
    // The character at the start of the last record's line must lie inside the view.
    int lastLine = static_cast<int>(SendMessageW(window.log(), EM_GETLINECOUNT, 0, 0)) - 2;
    // Each of the 300 records ends in a line break, so the control counts 301 lines, the last one
    // empty. Counting from zero, 301 - 2 = 299 is the last record.
    LRESULT index = SendMessageW(window.log(), EM_LINEINDEX, lastLine, 0);
    LRESULT position = SendMessageW(window.log(), EM_POSFROMCHAR, index, 0);
    // HIWORD is unsigned. The cast to short keeps a position above the view negative, so 0xFFF0
    // reads as -16 and fails the first check.
    int y = static_cast<short>(HIWORD(position));
    EXPECT_GE(y, 0);
    EXPECT_LT(y, client.bottom);
}

TEST(RecordLog, AppendsGoOnPastTheDefaultTextLimit) {
    LogWindow window;
    // Each line is 15 characters, so the loop stops at 2667 lines and 40005 characters, past the
    // 32767 that an edit control accepts by default.
    std::wstring longLog;
    while (longLog.size() < 40000) longLog += L"4601234567890\r\n";
    ReplaceLogText(window.log(), longLog.c_str());
    window.Append("LAST\r\n");
    EXPECT_EQ(window.Text(), longLog + L"LAST\r\n");
}

// A window procedure is stdcall on i686, which no lambda converts to.
LRESULT CALLBACK TaskWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (fw::RunWindowTask(message, wParam, lParam, result)) return result;
    // Messages that are not tasks must get here, those of window creation too: a zero answer to
    // WM_NCCREATE would make CreateWindowW fail.
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(RecordLog, TaskRunsOnTheWindowsThreadWhileAnotherThreadWaits) {
    // A window whose procedure takes tasks, as the framework's dialogs do.
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = TaskWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TaskWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"TaskWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    DWORD windowThread = GetCurrentThreadId();
    DWORD ranOn = 0;
    std::atomic<bool> done{false};
    bool delivered = false;
    std::thread poll([&] {
        delivered = fw::RunOnWindowThread(window, [&] { ranOn = GetCurrentThreadId(); });
        done = true;
    });
    // The task runs only while this thread takes messages. Joining at once would leave each thread
    // waiting for the other.
    while (!done) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(1);
    }
    poll.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(ranOn, windowThread);
    DestroyWindow(window);
    // With the window gone the call must report failure and not wait for a thread that will never
    // run the task.
    EXPECT_FALSE(fw::RunOnWindowThread(window, [] {}));
}

}  // namespace
}  // namespace px340
