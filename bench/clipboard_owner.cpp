// Puts numbered lines on the clipboard at random moments from a process of its own, as the
// utility does, so that px340_link_bench can see what its clipboard watch adds to a line's time.
// Between lines its thread idles in a message loop, as the utility's window thread does; with a
// busy time it keeps from its messages that long after each closing, as that thread does while it
// draws the log. Prints each line and the performance counter's milliseconds when it was closed.
//   px340_clipboard_owner LINES BUSY_MS PREFIX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "intake/ClipboardWin32.h"

namespace {

double CounterMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000 / static_cast<double>(frequency.QuadPart);
}

void ServeMessagesUntil(ULONGLONG tick) {
    for (ULONGLONG now; (now = GetTickCount64()) < tick;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(tick - now), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    int lines = std::atoi(argv[1]), busyMs = std::atoi(argv[2]);
    HWND window =
        CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    std::mt19937 random(GetTickCount());
    std::uniform_int_distribution<int> gapMs(1100, 2100);
    for (int i = 0; i < lines; ++i) {
        ServeMessagesUntil(GetTickCount64() + static_cast<ULONGLONG>(gapMs(random)));
        char line[32];
        std::snprintf(line, sizeof line, "4%c%011d", argv[3][0], i);
        px340::PutLineOnClipboard(window, (std::string(line) + "\r\n").c_str());
        double closed = CounterMs();
        // Asleep rather than spinning: the messages wait as they do behind the utility's drawing,
        // without taking a core from the watch.
        if (busyMs > 0) Sleep(static_cast<DWORD>(busyMs));
        std::printf("PUT\t%s\t%.3f\n", line, closed);
    }
    // The last line's watchers may still be asking its owner.
    ServeMessagesUntil(GetTickCount64() + 1000);
    DestroyWindow(window);
    return 0;
}
