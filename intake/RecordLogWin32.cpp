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

}  // namespace

void AppendLineToLog(HWND log, const char* line) {
    // The default limit of 32,767 characters would refuse the insert silently within a day.
    SendMessageW(log, EM_SETLIMITTEXT, 0, 0);

    DWORD selectionStart = 0, selectionEnd = 0;
    SendMessageW(log, EM_GETSEL, reinterpret_cast<WPARAM>(&selectionStart),
                 reinterpret_cast<LPARAM>(&selectionEnd));
    // The wide length counts without converting the whole text, so the append costs the same
    // however long the log has grown.
    LRESULT end = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, end, end);
    std::wstring text = FromSystemCodePage(line);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(log, EM_SETSEL, selectionStart, selectionEnd);
    SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
}

void ReplaceLogText(HWND log, const wchar_t* text) {
    SetWindowTextW(log, text);
}

}  // namespace px340
