// The poll as the window's thread drives it: started by Connect, stopped by Disconnect, asked by
// Clear and Set time.
#pragma once

#include <cstdint>

#include "intake/PollGate.h"
#include "intake/PollTimer.h"
#include "link/Connection.h"
#include "link/Frames.h"
#include "intake/WindowThread.h"

namespace px340 {

class PollControl final : public Poll {
  public:
    PollControl(PollGate& gate, PollTimer& timer, WindowThread& window)
        : gate_(gate), timer_(timer), window_(window) {}

    bool Start() override;
    void Stop() override;
    // Clear and Set time, pressed on the window's thread: the poll's side carries them out at
    // once, between its exchanges, so that the window never waits on the terminal. A second Clear
    // pressed before the first ended is the same Clear.
    void RequestClear();
    void RequestClock(const ClockTime& utc);

  private:
    PollGate& gate_;
    PollTimer& timer_;
    WindowThread& window_;
    // The running timer's identifier: written by Start and read by Stop, on the window's thread.
    std::uint32_t timerId_ = 0;
};

}  // namespace px340
