// Keeps ticks of the poll from overlapping, carries the operator's requests to the poll's side,
// and lets Disconnect bring a running tick to its end.
#pragma once

#include <cstdint>
#include <mutex>

#include "link/Frames.h"
#include "intake/WindowThread.h"

namespace px340 {

// What the operator asked of the terminal that the poll's side has still to carry out.
struct PollRequests {
    // Connect's exchanges, which come before anything else.
    bool connect = false;
    bool clear = false;
    bool setClock = false;
    ClockTime clock{};

    bool Any() const { return connect || clear || setClock; }
};

class PollGate {
  public:
    // After a long tick, a timer that fell behind fires all the periods it missed at once: the
    // first of those ticks fetches what came meanwhile; the others would only repeat the count.
    static constexpr std::uint64_t kMinimumSpacingMs = 500;
    // How long Close serves the window's thread between its looks at the running tick.
    static constexpr unsigned kCloseServeMs = 5;

    // Called by a tick before it starts, at `nowMs` on a monotonic clock. False when a tick
    // already runs, the poll is stopped, or the last tick started less than the spacing ago and
    // nothing was asked for since.
    bool Enter(std::uint64_t nowMs);
    // Ends the running tick unless a request came in meanwhile: then the tick goes on, to carry
    // it out, and this returns false.
    bool LeaveUnlessRequested();
    // Ends the running tick whatever waits: what was asked stays for the next tick.
    void Leave();
    // Checked by a running tick between its exchanges.
    bool StopRequested();
    bool RequestsPending();
    // What was asked, taken once: a request is carried out once, however often it was made.
    bool TakeConnect();
    // A Clear taken runs until ClearEnded: Clear pressed again meanwhile is the same Clear.
    bool TakeClear();
    void ClearEnded();
    // The UTC time read when Set time was pressed.
    bool TakeClock(ClockTime& utc);
    // On the window's thread, while connected; false, asking nothing, when the poll is stopped.
    bool RequestClear();
    bool RequestClock(const ClockTime& utc);

    // Connect, before the timer starts: the first tick makes Connect's exchanges, and nothing else.
    void OpenToConnect();
    // As OpenToConnect, for a link whose exchanges are made: ticks fetch from the first on.
    void Open();
    // Whether the poll runs: read on the window's thread, which alone opens and closes the gate,
    // it tells that no Disconnect or Connect came since.
    bool IsOpen();
    // Disconnect: no tick starts from now on, what was asked and not yet carried out is dropped,
    // and a running tick has ended when this returns.
    void Close(WindowThread& window);

  private:
    void OpenLocked();

    std::mutex lock_;
    // All written under `lock_`: `open_` by OpenToConnect and Close on the window's thread,
    // `running_` by Enter and the Leave calls on the poll's thread.
    bool open_ = false;
    bool running_ = false;
    // Written by Enter under `lock_`; OpenToConnect forgets it, so a new link's first tick always
    // runs.
    bool started_ = false;
    std::uint64_t lastStartMs_ = 0;
    // From TakeClear to ClearEnded on the poll's thread, read by RequestClear on the window's,
    // under `lock_`; OpenLocked and Close forget it.
    bool clearRunning_ = false;
    // Added to by OpenToConnect and the Request calls on the window's thread, taken by the poll's
    // thread, dropped by Close: all under `lock_`.
    PollRequests requests_;
};

class TickScope {
  public:
    TickScope(PollGate& gate, std::uint64_t nowMs) : gate_(gate), running_(gate.Enter(nowMs)) {}
    ~TickScope() {
        if (running_) gate_.Leave();
    }
    TickScope(const TickScope&) = delete;
    TickScope& operator=(const TickScope&) = delete;
    bool entered() const { return running_; }
    // True once the tick has ended; false while a request waits, which the tick carries out
    // before it tries again.
    bool LeaveUnlessRequested() {
        running_ = !gate_.LeaveUnlessRequested();
        return !running_;
    }

  private:
    PollGate& gate_;
    bool running_;
};

}  // namespace px340
