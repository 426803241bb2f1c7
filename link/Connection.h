// Connect and Disconnect: the life of the port and of the poll timer.
#pragma once

#include <cstdint>

#include "link/ExchangeResults.h"
#include "link/LinkState.h"
#include "link/PollGate.h"
#include "link/WindowThread.h"

namespace px340 {

// Which of the link's buttons the operator may press.
enum class LinkButtons {
    // Connect enabled; Disconnect, Clear and Set time disabled.
    Disconnected,
    // The port is open and the poll's side selects the terminal and reads where to start: Connect
    // and the terminal's commands disabled, Disconnect enabled, so that a Connect to a terminal
    // that does not answer can be called off at once.
    Connecting,
    // Connect disabled; Disconnect, Clear and Set time enabled.
    Connected,
};

// What Connect and Disconnect show through the main window, on the window's thread.
class ConnectionView {
  public:
    virtual ~ConnectionView() = default;
    virtual void ShowButtons(LinkButtons buttons) = 0;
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

// Opens and sets up the port on the window's thread, shows the connecting buttons and starts the
// poll, whose first tick makes Connect's exchanges (LinkUp); a port that cannot be opened or set
// up ends it at once, as before any exchange.
void Connect(Connection& link);
// Connect's exchanges, on the poll's side: selects the terminal Connect linked to and sets the
// cursor at its count, keeping the record just before it. A wait for a reply ends at once when
// Disconnect is waiting.
void LinkUp(LinkState& state);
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
