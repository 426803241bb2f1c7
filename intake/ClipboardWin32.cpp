#include "intake/ClipboardWin32.h"

#include <cstring>

namespace px340 {

namespace {

bool OpenClipboardWithin(HWND owner, DWORD ms) {
    DWORD start = GetTickCount();
    while (!OpenClipboard(owner)) {
        if (GetTickCount() - start >= ms) return false;
        Sleep(2);
    }
    return true;
}

HGLOBAL CopyToSharedBlock(const void* data, std::size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
    if (!block) return nullptr;
    void* bytes = GlobalLock(block);
    if (!bytes) {
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(bytes, data, size);
    GlobalUnlock(block);
    return block;
}

// Once set, a block belongs to the clipboard; a refused one is still ours to free.
bool SetOnClipboard(UINT format, const void* data, std::size_t size) {
    HGLOBAL block = CopyToSharedBlock(data, size);
    bool set = block && SetClipboardData(format, block);
    if (block && !set) GlobalFree(block);
    return set;
}

}  // namespace

bool PutLineOnClipboard(HWND owner, const char* line) {
    if (!OpenClipboardWithin(owner, kClipboardWaitMs)) return false;
    EmptyClipboard();
    bool set = SetOnClipboard(CF_TEXT, line, std::strlen(line) + 1);
    // Without a locale of its own the text is tagged with the closing thread's input language,
    // and a program that pastes it as Unicode would convert it with that language's code page:
    // with an English keyboard, Cyrillic bytes would paste as Latin letters.
    if (set) {
        LCID locale = GetSystemDefaultLCID();
        SetOnClipboard(CF_LOCALE, &locale, sizeof locale);
    }
    CloseClipboard();
    return set;
}

}  // namespace px340
