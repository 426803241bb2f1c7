// The clipboard read back as another program on the desktop pastes it.
#pragma once

#include <windows.h>

#include <string>

namespace px340 {

// Long enough for a program that holds the clipboard open to put its text there and let go.
constexpr DWORD kPasteWaitMs = 500;

enum class PasteFormats {
    // CF_TEXT's bytes alone: a watcher that reads every change wants no more than that.
    Text,
    // Also CF_UNICODETEXT, which the system converts from CF_TEXT with the code page of
    // CF_LOCALE, and CF_LOCALE itself: what a Unicode program gets when it pastes.
    TextUnicodeAndLocale,
};

struct Pasted {
    // False when another program held the clipboard open for the whole wait; then nothing was
    // read.
    bool opened = false;
    // The clipboard's sequence number while this read held it open: the text is the one that
    // number stands for, since nobody can change the clipboard meanwhile.
    DWORD sequence = 0;
    // The text in the system's code page, up to its zero.
    std::string text;
    std::wstring unicode;
    bool hasLocale = false;
    LCID locale = 0;
};

// With a `waitMs` of 0 the clipboard is tried once, for a caller that comes back on its own.
Pasted Paste(PasteFormats formats = PasteFormats::TextUnicodeAndLocale,
             DWORD waitMs = kPasteWaitMs);

}  // namespace px340
