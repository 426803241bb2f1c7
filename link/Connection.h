// Connect and Disconnect: the life of the port and of the poll timer.
#pragma once

#include <cstdint>

#include "link/ExchangeResults.h"
#include "link/LinkState.h"
#include "link/PollGate.h"
#include "link/WindowThread.h"

namespace px340 {

// What Connect and Disconnect show through the main window.
class ConnectionView {
  public:
    virtual ~ConnectionView() = default;
    // Connected: Connect disabled; Disconnect, Clear and Set time enabled. Disconnected: the
    // reverse.
    virtual void ShowButtons(bool connected) = 0;
    virtual void ShowPortOpenFailure() = 0;
};

class PollTimer {
  public:
    virtual ~PollTimer() = default;
    // Starts the periodic tick and returns its identifier, or 0 when the platform refuses.
    virtual std::uint32_t Start() = 0;
    // One tick as soon as the timer's thread is free, beside the periodic ones: what the
    // operator asks is carried out at once, not at the next period.
    virtual void RunSoon() = 0;
    virtual void Cancel(std::uint32_t id) = 0;
};

struct Connection {
    LinkState& state;
    PollGate& gate;
    PollTimer& timer;
    ConnectionView& view;
    WindowThread& window;
};

void Connect(Connection& link);
// Opens the port Connect linked to once more, with the same settings and time-outs, after its
// device had gone. The caller holds `state.exchangeLock`. False, with the port closed, when the
// port is not back yet.
bool ReopenPortLocked(LinkState& state);
// Keeps the record at `index` as `read` gave it, to tell this memory from another later; with no
// record kept before it, it is read once more, and kept only when the two readings agree. The
// caller holds `state.exchangeLock`.
void KeepRecordLocked(LinkState& state, std::uint32_t index, const RecordRead& read);
// Clear and Set time, pressed on the window's thread: the poll's side carries them out at once,
// between its exchanges, so that the window never waits on the terminal. A second Clear pressed
// before the first ran is the same Clear.
void RequestClear(Connection& link);
void RequestClock(Connection& link, const ClockTime& utc);
// Returns once no tick runs: within one exchange's pause and a write's time-out, since every
// wait for a reply ends as soon as it is called.
void Disconnect(Connection& link);

}  // namespace px340
