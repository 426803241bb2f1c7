#include "win32/Paste.h"

#include "win32/TickCount.h"

namespace px340 {

namespace {

bool OpenWithin(DWORD waitMs) {
    const std::uint64_t start = TickCountMs();
    while (!OpenClipboard(nullptr)) {
        // On Windows a Sleep lasts at least a timer tick, so the bound is the clock's, not a
        // count of tries.
        if (TickCountMs() - start >= waitMs) return false;
        Sleep(5);
    }
    return true;
}

// Stops at the block's end as well as at a zero: another program's block need not hold one.
template <typename Char>
std::basic_string<Char> ReadText(UINT format) {
    std::basic_string<Char> text;
    HANDLE data = GetClipboardData(format);
    if (!data) return text;
    if (const Char* chars = static_cast<const Char*>(GlobalLock(data))) {
        const std::size_t room = GlobalSize(data) / sizeof(Char);
        std::size_t length = 0;
        while (length < room && chars[length] != Char()) ++length;
        text.assign(chars, length);
        GlobalUnlock(data);
    }
    return text;
}

}  // namespace

Pasted Paste(PasteFormats formats, DWORD waitMs) {
    Pasted pasted;
    if (!OpenWithin(waitMs)) return pasted;
    pasted.opened = true;
    pasted.sequence = GetClipboardSequenceNumber();
    pasted.text = ReadText<char>(CF_TEXT);
    if (formats == PasteFormats::TextUnicodeAndLocale) {
        pasted.unicode = ReadText<wchar_t>(CF_UNICODETEXT);
        if (HANDLE data = GetClipboardData(CF_LOCALE)) {
            if (const LCID* locale = static_cast<const LCID*>(GlobalLock(data))) {
                pasted.hasLocale = true;
                pasted.locale = *locale;
                GlobalUnlock(data);
            }
        }
    }
    CloseClipboard();
    return pasted;
}

}  // namespace px340
