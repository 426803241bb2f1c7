/*
 * Admits one tick at a time; Close bars new ones, then waits for the running one.
 */
#include "link/PollGate.h"

namespace px340 {

bool PollGate::Enter(std::uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!open_ || running_) return false;
    // Refused ticks leave lastStartMs_ alone: after a start at 1000, 1499 is refused and 1500 may
    // enter.
    if (started_ && nowMs - lastStartMs_ < kMinimumSpacingMs) return false;
    started_ = true;
    lastStartMs_ = nowMs;
    running_ = true;
    return true;
}

void PollGate::Leave() {
    std::lock_guard<std::mutex> lock(lock_);
    running_ = false;
}

bool PollGate::StopRequested() {
    std::lock_guard<std::mutex> lock(lock_);
    return !open_;
}

void PollGate::Open() {
    std::lock_guard<std::mutex> lock(lock_);
    open_ = true;
    started_ = false;
}

void PollGate::Close(WindowThread& window) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = false;
    }
    for (;;) {
        {
            // Released before ServeFor: held across it, this lock would block Leave, and running_
            // would never clear.
            std::lock_guard<std::mutex> lock(lock_);
            if (!running_) return;
        }
        // The tick may be waiting for this thread to take its line into the log.
        window.ServeFor(kCloseServeMs);
    }
}

}  // namespace px340
