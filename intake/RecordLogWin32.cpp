#include "intake/RecordLogWin32.h"

#include <string>

namespace px340 {

namespace {

std::wstring FromSystemCodePage(const char* text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 1) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length - 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    return wide;
}

// The operator's selection with its direction: the anchor stays put while the caret end moves,
// as it does under a mouse drag or Shift and the arrow keys.
struct Selection {
    DWORD anchor = 0, caret = 0;
};

// The control reports a selection lowest end first, whichever end the caret is on; the caret
// itself is only where the control puts it while it has the focus. The end of the text has no
// position to compare with, so a caret found nowhere else is taken for the selection's end.
Selection ReadSelection(HWND log) {
    DWORD low = 0, high = 0;
    SendMessageW(log, EM_GETSEL, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
    POINT caret;
    if (low == high || GetFocus() != log || !GetCaretPos(&caret)) return {low, high};
    LRESULT at = SendMessageW(log, EM_POSFROMCHAR, low, 0);
    bool caretAtLow = at != -1 && static_cast<short>(LOWORD(at)) == caret.x &&
                      static_cast<short>(HIWORD(at)) == caret.y;
    return caretAtLow ? Selection{high, low} : Selection{low, high};
}

// Whether the view shows the log's last line, so that the operator is following the newest
// records rather than reading further up.
bool ViewShowsLastLine(HWND log) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_PAGE | SIF_POS | SIF_RANGE;
    if (!GetScrollInfo(log, SB_VERT, &info) || info.nPage == 0) return true;
    return info.nPos + static_cast<int>(info.nPage) > info.nMax;
}

int FirstVisibleLine(HWND log) {
    return static_cast<int>(SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0));
}

void ScrollToLine(HWND log, int firstLine) {
    int by = firstLine - FirstVisibleLine(log);
    if (by != 0) SendMessageW(log, EM_LINESCROLL, 0, by);
}

// Keeps a window from drawing for as long as it lives. Taking the visible style away is what
// WM_SETREDRAW does on Windows; Wine's edit control takes WM_SETREDRAW without it and goes on
// drawing its scroll bar at every scroll.
class DrawingOff {
  public:
    explicit DrawingOff(HWND window)
        : window_(window), style_(GetWindowLongPtrW(window, GWL_STYLE)) {
        HideCaret(window_);
        if (style_ & WS_VISIBLE) SetWindowLongPtrW(window_, GWL_STYLE, style_ & ~WS_VISIBLE);
    }
    ~DrawingOff() {
        if (style_ & WS_VISIBLE) {
            SetWindowLongPtrW(window_, GWL_STYLE,
                              GetWindowLongPtrW(window_, GWL_STYLE) | WS_VISIBLE);
        }
        ShowCaret(window_);
    }
    DrawingOff(const DrawingOff&) = delete;
    DrawingOff& operator=(const DrawingOff&) = delete;

  private:
    HWND window_;
    LONG_PTR style_;
};

}  // namespace

void AppendLineToLog(HWND log, const char* line) {
    // The default limit of 32,767 characters would refuse the insert silently within a day.
    SendMessageW(log, EM_SETLIMITTEXT, 0, 0);

    const Selection selection = ReadSelection(log);
    const bool following = ViewShowsLastLine(log);
    const int firstLine = FirstVisibleLine(log);
    // The wide length counts without converting the whole text, so the append costs the same
    // however long the log has grown.
    const DWORD end = static_cast<DWORD>(GetWindowTextLengthW(log));
    const std::wstring text = FromSystemCodePage(line);

    // Inserting means moving the selection to the end and back, and the control scrolls to the
    // caret at each move. Drawn, each scroll costs more than all the rest of the append; with
    // drawing off, the view is set where it belongs and RedrawLog has it drawn once.
    DrawingOff drawingOff(log);
    if (selection.anchor != end || selection.caret != end) SendMessageW(log, EM_SETSEL, end, end);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(log, EM_SETSEL, selection.anchor, selection.caret);
    if (following) {
        SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
    } else {
        ScrollToLine(log, firstLine);
    }
}

void RedrawLog(HWND log) {
    RedrawWindow(log, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

void ReplaceLogText(HWND log, const wchar_t* text) {
    SetWindowTextW(log, text);
}

}  // namespace px340
