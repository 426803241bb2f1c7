// Connect and Disconnect: the life of the port and of the poll timer.
#pragma once

#include <cstdint>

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
void Disconnect(Connection& link);

}  // namespace px340
