// Keeps ticks of the poll from overlapping, and lets Disconnect bring a running tick to its end.
#pragma once

#include <cstdint>
#include <mutex>

#include "link/WindowThread.h"

namespace px340 {

class PollGate {
  public:
    // After a long tick, a timer that fell behind fires all the periods it missed at once: the
    // first of those ticks fetches what came meanwhile; the others would only repeat the count.
    static constexpr std::uint64_t kMinimumSpacingMs = 500;
    // How long Close serves the window's thread between its looks at the running tick.
    static constexpr unsigned kCloseServeMs = 5;

    // Called by a tick before it starts, at `nowMs` on a monotonic clock. False when a tick
    // already runs, the poll is stopped, or the last tick started less than the spacing ago.
    bool Enter(std::uint64_t nowMs);
    void Leave();
    // Checked by a running tick between its exchanges.
    bool StopRequested();

    // Connect, before the timer starts.
    void Open();
    // Disconnect: no tick starts from now on, and a running one has ended when this returns.
    void Close(WindowThread& window);

  private:
    std::mutex lock_;
    // Both written under `lock_`: `open_` by Open and Close on the window's thread, `running_` by
    // Enter and Leave on the poll's thread.
    bool open_ = false;
    bool running_ = false;
    // Written by Enter under `lock_`; Open forgets it, so a new link's first tick always runs.
    bool started_ = false;
    std::uint64_t lastStartMs_ = 0;
};

class TickScope {
  public:
    TickScope(PollGate& gate, std::uint64_t nowMs) : gate_(gate), entered_(gate.Enter(nowMs)) {}
    ~TickScope() {
        if (entered_) gate_.Leave();
    }
    TickScope(const TickScope&) = delete;
    TickScope& operator=(const TickScope&) = delete;
    bool entered() const { return entered_; }

  private:
    PollGate& gate_;
    bool entered_;
};

}  // namespace px340
