// The clipboard read back as another program on the desktop pastes it: the text in the system's
// code page, the same text as Unicode, and the locale the text is tagged with.
#pragma once

#include <windows.h>

#include <string>

namespace px340::test {

struct Pasted {
    std::string text;
    std::wstring unicode;
    bool hasLocale = false;
    LCID locale = 0;
};

// Waits a little while another program holds the clipboard open; empty if it goes on holding it.
inline Pasted Paste() {
    Pasted pasted;
    for (int attempt = 0; !OpenClipboard(nullptr); ++attempt) {
        if (attempt == 100) return pasted;
        Sleep(5);
    }
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* text = static_cast<const char*>(GlobalLock(data))) pasted.text = text;
        GlobalUnlock(data);
    }
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const wchar_t* text = static_cast<const wchar_t*>(GlobalLock(data)))
            pasted.unicode = text;
        GlobalUnlock(data);
    }
    if (HANDLE data = GetClipboardData(CF_LOCALE)) {
        if (const LCID* locale = static_cast<const LCID*>(GlobalLock(data))) {
            pasted.hasLocale = true;
            pasted.locale = *locale;
        }
        GlobalUnlock(data);
    }
    CloseClipboard();
    return pasted;
}

}  // namespace px340::test
