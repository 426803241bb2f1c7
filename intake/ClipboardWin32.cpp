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

HGLOBAL CopyToSharedBlock(const char* line) {
    std::size_t size = std::strlen(line) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
    if (!block) return nullptr;
    void* bytes = GlobalLock(block);
    if (!bytes) {
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(bytes, line, size);
    GlobalUnlock(block);
    return block;
}

}  // namespace

bool PutLineOnClipboard(HWND owner, const char* line) {
    if (!OpenClipboardWithin(owner, kClipboardWaitMs)) return false;
    EmptyClipboard();
    HGLOBAL block = CopyToSharedBlock(line);
    // Once set, the block belongs to the clipboard; a refused one is still ours to free.
    bool set = block && SetClipboardData(CF_TEXT, block);
    if (block && !set) GlobalFree(block);
    CloseClipboard();
    return set;
}

}  // namespace px340
