/*
 * Passes the operator's requests from the window's thread to the poll's ticks through flags that
 * one mutex guards. A tick enters, takes each request by reading and resetting its flag under a
 * single lock, and leaves; closing drops the requests, then waits for the running tick.
 */
#include "intake/PollGate.h"

namespace px340 {

bool PollGate::Enter(std::uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!open_ || running_) return false;
    // With the last start at 10000, a tick at 10300 is refused unless a request waits; one at
    // 10500 runs.
    const bool spaced = !started_ || nowMs - lastStartMs_ >= kMinimumSpacingMs;
    if (!spaced && !requests_.Any()) return false;
    started_ = true;
    lastStartMs_ = nowMs;
    running_ = true;
    return true;
}

bool PollGate::LeaveUnlessRequested() {
    std::lock_guard<std::mutex> lock(lock_);
    // Looking and leaving share one lock: a request slipping in between would find its own early
    // tick refused by Enter, and wait for a later one.
    if (open_ && requests_.Any()) return false;
    running_ = false;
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

bool PollGate::RequestsPending() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_.Any();
}

bool PollGate::TakeConnect() {
    std::lock_guard<std::mutex> lock(lock_);
    const bool asked = requests_.connect;
    requests_.connect = false;
    return asked;
}

bool PollGate::TakeClear() {
    std::lock_guard<std::mutex> lock(lock_);
    const bool asked = requests_.clear;
    requests_.clear = false;
    clearRunning_ = clearRunning_ || asked;
    return asked;
}

void PollGate::ClearEnded() {
    std::lock_guard<std::mutex> lock(lock_);
    clearRunning_ = false;
}

bool PollGate::TakeClock(ClockTime& utc) {
    std::lock_guard<std::mutex> lock(lock_);
    const bool asked = requests_.setClock;
    // Written even when nothing was asked, so `utc` counts only on true.
    utc = requests_.clock;
    requests_.setClock = false;
    return asked;
}

bool PollGate::RequestClear() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!open_) return false;
    // While a taken Clear runs this adds nothing, yet the caller still gets true.
    requests_.clear = requests_.clear || !clearRunning_;
    return true;
}

bool PollGate::RequestClock(const ClockTime& utc) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!open_) return false;
    requests_.setClock = true;
    requests_.clock = utc;
    return true;
}

void PollGate::Open() {
    std::lock_guard<std::mutex> lock(lock_);
    OpenLocked();
}

void PollGate::OpenToConnect() {
    std::lock_guard<std::mutex> lock(lock_);
    OpenLocked();
    requests_.connect = true;
}

void PollGate::OpenLocked() {
    open_ = true;
    started_ = false;
    clearRunning_ = false;
    requests_ = PollRequests{};
}

bool PollGate::IsOpen() {
    std::lock_guard<std::mutex> lock(lock_);
    return open_;
}

void PollGate::Close(WindowThread& window) {
    {
        // This lock ends before the wait: a tick needs it to see the stop and to leave.
        std::lock_guard<std::mutex> lock(lock_);
        open_ = false;
        clearRunning_ = false;
        requests_ = PollRequests{};
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (!running_) return;
        }
        // The tick may be waiting for this thread to take its line into the log.
        window.ServeFor(kCloseServeMs);
    }
}

}  // namespace px340
