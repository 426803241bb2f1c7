// Runs a call on a thread of its own while this thread serves its windows' messages, as the
// poll's thread talks to the window's thread in the program.
#pragma once

#include <windows.h>

#include <atomic>
#include <thread>

namespace px340::test {

template <typename Send>
void FromAnotherThread(Send send) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
        send();
        done = true;
    });
    while (!done) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(1);
    }
    sender.join();
}

}  // namespace px340::test
