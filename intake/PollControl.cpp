#include "intake/PollControl.h"

namespace px340 {

bool PollControl::Start() {
    gate_.OpenToConnect();
    timerId_ = timer_.Start();
    if (timerId_ == 0) return false;
    timer_.RunSoon();
    return true;
}

void PollControl::Stop() {
    // The gate waits for the tick to end while the window's thread goes on answering.
    gate_.Close(window_);
    timer_.Cancel(timerId_);
}

void PollControl::RequestClear() {
    if (gate_.RequestClear()) timer_.RunSoon();
}

void PollControl::RequestClock(const ClockTime& utc) {
    if (gate_.RequestClock(utc)) timer_.RunSoon();
}

}  // namespace px340
