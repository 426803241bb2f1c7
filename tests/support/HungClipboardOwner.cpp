#include "tests/support/HungClipboardOwner.h"

#include <cstring>

namespace px340::test {

namespace {

void TakeClipboard(HWND window) {
    while (!OpenClipboard(window)) Sleep(5);
    EmptyClipboard();
    const char text[] = "HUNG\r\n";
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, sizeof text);
    std::memcpy(GlobalLock(block), text, sizeof text);
    GlobalUnlock(block);
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

}  // namespace

HungClipboardOwner::HungClipboardOwner()
    : owned_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      recover_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread_([this] { Own(); }) {
    WaitForSingleObject(owned_.get(), INFINITE);
}

HungClipboardOwner::~HungClipboardOwner() {
    Recover();
    thread_.join();
}

void HungClipboardOwner::Recover() {
    SetEvent(recover_.get());
}

void HungClipboardOwner::Own() {
    HWND window =
        CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    TakeClipboard(window);
    SetEvent(owned_.get());
    // A wait that takes no messages, not even those sent from other threads: hung.
    WaitForSingleObject(recover_.get(), INFINITE);
    // Whatever waited meanwhile is served; then the window stays a while, serving, so that a
    // program that emptied the clipboard just now is answered.
    for (DWORD until = GetTickCount() + 500; GetTickCount() < until;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    DestroyWindow(window);
}

}  // namespace px340::test
