// The log and the clipboard hand-off on the Wine bench, with a real edit control and the real
// clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/WindowTask.h"
#include "intake/ClipboardWin32.h"
#include "intake/RecordLogWin32.h"
#include "tests/win32/FromAnotherThread.h"
#include "win32/Paste.h"

namespace px340 {
namespace {

// Owns a real edit control and drives the functions under test on it. The control is destroyed
// with the object, so a table case that makes its own LogWindow starts with an empty log and no
// leftover selection or scroll position.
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
        int length = GetWindowTextLengthW(log_);
        // GetWindowTextW also writes a closing zero, so the buffer has one character more than the
        // text and is cut back afterwards.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        GetWindowTextW(log_, &text[0], length + 1);
        text.resize(static_cast<std::size_t>(length));
        return text;
    }
    // Takes one record through the three steps in order: log, clipboard, redraw. The clipboard's
    // result is not looked at, so a busy clipboard does not stop the line from being shown.
    void Append(const char* line) {
        AppendLineToLog(log_, line);
        PutLineOnClipboard(log_, line);
        RedrawLog(log_);
    }

  private:
    HWND log_;
};

// Gives the text as raw bytes in the system's code page. The "<busy>" marker tells a clipboard
// that could not be opened apart from an empty one.
std::string ClipboardBytes() {
    Pasted pasted = Paste(PasteFormats::Text);
    return pasted.opened ? pasted.text : "<busy>";
}

void SetClipboardBytes(const std::string& bytes) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The clipboard takes movable memory, and text on it must end with a zero, hence the extra
    // byte.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
    memcpy(GlobalLock(block), bytes.c_str(), bytes.size() + 1);
    GlobalUnlock(block);
    // From here the block belongs to the system, so it is not freed. It has to be unlocked before
    // it is handed over.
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
    for (const auto& c : cases) {
        LogWindow window;
        ReplaceLogText(window.log(), c.before);
        for (const char* line : c.lines) {
            // Cases with a single record leave the second slot null.
            if (line) window.Append(line);
        }
        EXPECT_EQ(window.Text(), c.after) << c.name;
        EXPECT_EQ(ClipboardBytes(), c.clipboard) << c.name;
    }
}

// The record goes to the end while the selection, characters 1 to 3, must stay where it was; an
// append that worked through the selection without restoring it would fail here.
TEST(RecordLog, OperatorsSelectionIsKept) {
    LogWindow window;
    ReplaceLogText(window.log(), L"A1\r\nB2\r\n");
    SendMessageW(window.log(), EM_SETSEL, 1, 3);
    window.Append("C3\r\n");
    DWORD start = 0, end = 0;
    SendMessageW(window.log(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 3u);
}

// The control reports the smaller index first whichever way the selection was made, so this cannot
// tell on which side the caret is.
std::pair<DWORD, DWORD> SelectionOf(HWND log) {
    DWORD start = 0, end = 0;
    SendMessageW(log, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

int FirstVisibleLine(HWND log) {
    return static_cast<int>(SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0));
}

SCROLLINFO VerticalScroll(HWND log) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(log, SB_VERT, &info);
    return info;
}

// Each line ends with a break, so the control counts one line more than `count`: the empty one
// after the last break.
std::wstring Lines(int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) text += L"line " + std::to_wstring(i) + L"\r\n";
    return text;
}

// The log holding `text` with the caret at `caret`, its view `scrolledUpBy` lines above the
// page that shows the newest line.
void ShowLog(HWND log, const std::wstring& text, DWORD caret, int scrolledUpBy) {
    ReplaceLogText(log, text.c_str());
    SendMessageW(log, EM_SETSEL, caret, caret);
    // Scrolling comes after the caret is set, so the view's place does not depend on the caret. It
    // goes to the bottom first and then up; a distance greater than the log stops at the first
    // line.
    SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
    SendMessageW(log, EM_LINESCROLL, 0, -scrolledUpBy);
}

// Sends the characters straight to the control, so no keyboard layout takes part and Cyrillic text
// arrives as written.
void Type(HWND log, const wchar_t* text) {
    for (const wchar_t* c = text; *c; ++c) SendMessageW(log, WM_CHAR, *c, 1);
}

LPARAM PointOfChar(HWND log, DWORD index) {
    LRESULT at = SendMessageW(log, EM_POSFROMCHAR, index, 0);
    // A point inside the character's cell, so that the control maps it back to that character.
    return MAKELPARAM(LOWORD(at) + 1, HIWORD(at) + 2);
}

TEST(RecordLog, SelectionAndCaretStayWhereTheOperatorPutThem) {
    const struct {
        const char* name;
        DWORD anchor, caret;  // as the operator set them; the caret is where typing goes
    } cases[] = {
        {"caret alone inside the log", 5, 5}, {"caret at the end of the log", 8, 8},
        {"selection made forwards", 1, 3},    {"selection made backwards", 7, 2},
        {"whole log selected", 0, 8},
    };
    for (const auto& c : cases) {
        LogWindow window;
        HWND log = window.log();
        ReplaceLogText(log, L"A1\r\nB2\r\n");
        // An edit control has a caret only while it has the focus, and GetCaretPos below needs
        // one.
        SetFocus(log);
        SendMessageW(log, EM_SETSEL, c.anchor, c.caret);
        window.Append("C3\r\n");
        // Checks just the range, which looks the same for both directions; the caret position and
        // the typed letter below tell forwards from backwards.
        EXPECT_EQ(SelectionOf(log),
                  std::make_pair(std::min(c.anchor, c.caret), std::max(c.anchor, c.caret)))
            << c.name;
        POINT caret;
        ASSERT_TRUE(GetCaretPos(&caret)) << c.name;
        // The caret must stand at the end that the operator moved last. Index 8 was the end of the
        // text before the append; now the new record starts there, so the control has a position
        // to give for it.
        EXPECT_EQ(MAKELPARAM(caret.x, caret.y), SendMessageW(log, EM_POSFROMCHAR, c.caret, 0))
            << c.name;
        Type(log, L"x");
        std::wstring expected = L"A1\r\nB2\r\nC3\r\n";
        // Typing replaces the selection. Anchor 7 and caret 2 take out five characters from index
        // 2; equal values take out none, and the letter is just inserted.
        expected.replace(std::min(c.anchor, c.caret),
                         c.anchor > c.caret ? c.anchor - c.caret : c.caret - c.anchor, L"x");
        EXPECT_EQ(window.Text(), expected) << c.name;
    }
}

TEST(RecordLog, TextTypedAsARecordArrivesStaysTogetherWhereItWasTyped) {
    const struct {
        const char* name;
        DWORD caret;
        const wchar_t* after;
    } cases[] = {
        {"at the end", 8, L"A1\r\nB2\r\nзаметкаC3\r\n"},
        {"inside the log", 4, L"A1\r\nзаметкаB2\r\nC3\r\n"},
    };
    for (const auto& c : cases) {
        LogWindow window;
        HWND log = window.log();
        ReplaceLogText(log, L"A1\r\nB2\r\n");
        SetFocus(log);
        SendMessageW(log, EM_SETSEL, c.caret, c.caret);
        Type(log, L"зам");
        // The record arrives in the middle of the word. In the first case typing starts at 8 and
        // brings the caret to 11; the record goes in after it, and the rest of the word must still
        // land at 11, before "C3".
        window.Append("C3\r\n");
        Type(log, L"етка");
        EXPECT_EQ(window.Text(), c.after) << c.name;
    }
}

TEST(RecordLog, MouseSelectionGoesOnFromWhereTheDragBeganWhenARecordArrives) {
    LogWindow window;
    HWND log = window.log();
    ReplaceLogText(log, L"A1 first\r\nB2 second\r\nC3 third\r\n");
    // Pressed inside "second", dragged back into "first", a record arrives, dragged on to "A1".
    SendMessageW(log, WM_LBUTTONDOWN, MK_LBUTTON, PointOfChar(log, 15));
    SendMessageW(log, WM_MOUSEMOVE, MK_LBUTTON, PointOfChar(log, 5));
    // The control holds the mouse capture while a drag is under way, so this proves that the
    // record arrives during one.
    ASSERT_EQ(GetCapture(), log);
    ASSERT_EQ(SelectionOf(log), std::make_pair(DWORD{5}, DWORD{15}));
    window.Append("D4\r\n");
    EXPECT_EQ(SelectionOf(log), std::make_pair(DWORD{5}, DWORD{15}));
    SendMessageW(log, WM_MOUSEMOVE, MK_LBUTTON, PointOfChar(log, 1));
    SendMessageW(log, WM_LBUTTONUP, 0, PointOfChar(log, 1));
    // The end where the drag began, 15, must survive the append. The other end follows the mouse
    // from 5 to 1.
    EXPECT_EQ(SelectionOf(log), std::make_pair(DWORD{1}, DWORD{15}));
    EXPECT_EQ(window.Text(), L"A1 first\r\nB2 second\r\nC3 third\r\nD4\r\n");
}

TEST(RecordLog, ViewFollowsTheNewestLineUnlessTheOperatorScrolledUpToRead) {
    // Stands for the end of the text, whose length is known only once the lines have been built
    // inside the loop.
    constexpr DWORD kEnd = MAXDWORD;
    const struct {
        const char* name;
        DWORD caret;
        int scrolledUpBy;  // lines above the newest page; 0: the view shows the last line
    } cases[] = {
        {"following, caret at the start", 0, 0},
        {"following, caret at the end", kEnd, 0},
        {"following, caret inside the log", 300, 0},
        {"reading further up, caret at the start", 0, 40},
        {"reading one line up", 0, 1},
        {"reading the first page", 0, 1000},
    };
    for (const auto& c : cases) {
        LogWindow window;
        HWND log = window.log();
        const std::wstring text = Lines(100);
        const DWORD caret = c.caret == kEnd ? static_cast<DWORD>(text.size()) : c.caret;
        ShowLog(log, text, caret, c.scrolledUpBy);
        const int readingAt = FirstVisibleLine(log);
        const SCROLLINFO before = VerticalScroll(log);
        // A page size above zero shows that the scroll bar has been set up, which the sums below
        // depend on.
        ASSERT_GT(before.nPage, 0u) << c.name;
        for (int i = 0; i < 5; ++i) window.Append("4601234567890\r\n");
        const SCROLLINFO after = VerticalScroll(log);
        const int lines = static_cast<int>(SendMessageW(log, EM_GETLINECOUNT, 0, 0));
        if (c.scrolledUpBy == 0) {
            // The newest record's line, and the empty line after it, at the bottom of the view.
            EXPECT_EQ(FirstVisibleLine(log), lines - static_cast<int>(after.nPage)) << c.name;
        } else {
            EXPECT_EQ(FirstVisibleLine(log), readingAt) << c.name;
        }
        // The scroll bar's thumb has to agree with the text; an append that moved one without the
        // other fails here.
        EXPECT_EQ(after.nPos, FirstVisibleLine(log)) << c.name;
        // Each record adds one line, so the scroll range grows by exactly five.
        EXPECT_EQ(after.nMax, before.nMax + 5) << c.name;
        EXPECT_EQ(SelectionOf(log), std::make_pair(caret, caret)) << c.name;
    }
}

// The window's pixels, frame and scroll bar included, as the screen shows them.
std::vector<COLORREF> Pixels(HWND window) {
    RECT bounds;
    GetWindowRect(window, &bounds);
    int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    HDC screen = GetWindowDC(window);
    HDC copy = CreateCompatibleDC(screen);
    // Made to match the window's device context, not the memory one: a new memory context holds a
    // monochrome bitmap, and a match to that would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(copy, bitmap);
    // Copies the whole window in one step and reads pixels from the copy, so a repaint in between
    // cannot mix two states.
    BitBlt(copy, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(GetPixel(copy, x, y));
    // The bitmap must be taken out of the context before it can be deleted.
    SelectObject(copy, old);
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(window, screen);
    return pixels;
}

// Handles what is waiting in this thread's queue and returns when it is empty, without waiting for
// more.
void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Compares the picture left by several appends with a complete redraw of the same state. Any stale
// or missing piece, such as an old scroll thumb or a highlight left behind, makes the two differ.
TEST(RecordLog, WhatTheLogShowsAfterAnAppendIsWhatItShowsDrawnAfresh) {
    const struct {
        const char* name;
        int lines;
        int scrolledUpBy;
    } cases[] = {
        {"empty log", 0, 0},
        {"a few lines", 3, 0},
        {"filling the view", 9, 0},
        {"long log, following", 200, 0},
        {"long log, read further up", 200, 50},
    };
    for (const auto& c : cases) {
        LogWindow window;
        HWND log = window.log();
        ShowLog(log, Lines(c.lines), 0, c.scrolledUpBy);
        // The selection across what the view shows, so that its highlight is drawn too.
        DWORD shown = static_cast<DWORD>(SendMessageW(log, EM_LINEINDEX, FirstVisibleLine(log), 0));
        // Without the focus an edit control of this style hides its selection, and the highlight
        // would drop out of the comparison.
        SetFocus(log);
        SendMessageW(log, EM_SETSEL, shown, shown + 3);
        // Starts from a fully drawn window, so that differences found later come from the appends.
        RedrawWindow(log, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
        PumpMessages();
        for (int i = 0; i < 3; ++i) {
            window.Append("4601234567890\r\n");
            // Paints after each record, so that errors of partial drawing can build up instead of
            // being covered by one late repaint.
            UpdateWindow(log);
            PumpMessages();
        }
        // The caret blinks on a timer of its own.
        HideCaret(log);
        std::vector<COLORREF> afterAppends = Pixels(log);
        RedrawWindow(log, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
        PumpMessages();
        EXPECT_TRUE(afterAppends == Pixels(log)) << c.name;
    }
}

// The other thread lets go only after Append has returned. The clipboard step must therefore give
// up after a limited time; waiting until the clipboard is free would hang the test.
TEST(RecordLog, ClipboardHeldByAnotherProgramKeepsItsContentAndTheLogStillGainsTheLine) {
    SetClipboardBytes("earlier\r\n");
    std::atomic<bool> holding{false}, release{false};
    std::thread other([&] {
        OpenClipboard(nullptr);
        // Set after the clipboard is open, so the append cannot start before it is held.
        holding = true;
        while (!release) Sleep(1);
        CloseClipboard();
    });
    while (!holding) Sleep(1);
    LogWindow window;
    window.Append("D4\r\n");
    release = true;
    // The thread closes the clipboard before it ends, so the join must come before
    // ClipboardBytes() opens it again.
    other.join();
    EXPECT_EQ(window.Text(), L"D4\r\n");
    EXPECT_EQ(ClipboardBytes(), "earlier\r\n");
}

// The counterpart to the test above: the clipboard is free again after about 10 ms, and the record
// must still reach it. One attempt without a retry would leave "earlier" there.
TEST(RecordLog, ClipboardBusyForAMomentStillGetsTheRecord) {
    SetClipboardBytes("earlier\r\n");
    std::atomic<bool> holding{false};
    std::thread other([&] {
        OpenClipboard(nullptr);
        holding = true;
        Sleep(10);
        CloseClipboard();
    });
    while (!holding) Sleep(1);
    LogWindow window;
    window.Append("E5\r\n");
    other.join();
    EXPECT_EQ(ClipboardBytes(), "E5\r\n");
}

// Uses AppendLineToLog alone, so the scrolling has to come from that step and not from the redraw
// or the clipboard hand-off.
TEST(RecordLog, NewestLineStaysInViewInALongLog) {
    LogWindow window;
    for (int i = 0; i < 300; ++i) {
        AppendLineToLog(window.log(), ("line " + std::to_string(i) + "\r\n").c_str());
    }
    RECT client;
    GetClientRect(window.log(), &client);
    // The character at the start of the last record's line must lie inside the view.
    int lastLine = static_cast<int>(SendMessageW(window.log(), EM_GETLINECOUNT, 0, 0)) - 2;
    LRESULT index = SendMessageW(window.log(), EM_LINEINDEX, lastLine, 0);
    LRESULT position = SendMessageW(window.log(), EM_POSFROMCHAR, index, 0);
    // HIWORD is unsigned. A line above the view has a negative position, and without the cast -16
    // would read as 65520.
    int y = static_cast<short>(HIWORD(position));
    EXPECT_GE(y, 0);
    EXPECT_LT(y, client.bottom);
}

// An edit control's default limit is 32,767 characters. The records are 15 characters long, so the
// loop stops at 2667 of them, 40005 characters, and the append has to work beyond that.
TEST(RecordLog, AppendsGoOnPastTheDefaultTextLimit) {
    LogWindow window;
    std::wstring longLog;
    while (longLog.size() < 40000) longLog += L"4601234567890\r\n";
    ReplaceLogText(window.log(), longLog.c_str());
    window.Append("LAST\r\n");
    EXPECT_EQ(window.Text(), longLog + L"LAST\r\n");
}

// A window procedure is stdcall on i686, which no lambda converts to.
LRESULT CALLBACK TaskWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // Tasks are picked out first and answered with their own result; other messages get the
    // default handling.
    if (fw::RunWindowTask(message, wParam, lParam, result)) return result;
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
    bool delivered = false;
    // This thread has to keep serving messages while the sender waits for the task to run here.
    // Simply joining the sender would leave both waiting for each other. The helper returns after
    // the sender has ended, so both variables can be read.
    test::FromAnotherThread(
        [&] { delivered = fw::RunOnWindowThread(window, [&] { ranOn = GetCurrentThreadId(); }); });
    EXPECT_TRUE(delivered);
    EXPECT_EQ(ranOn, windowThread);
    DestroyWindow(window);
    // With the window gone there is no thread to run the task on, so the call must report failure
    // and return.
    EXPECT_FALSE(fw::RunOnWindowThread(window, [] {}));
}

}  // namespace
}  // namespace px340
