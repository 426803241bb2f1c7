// Connect and Disconnect: the life of the port, and the poll they start and stop.
#pragma once

#include <cstdint>

#include "link/ExchangeResults.h"
#include "link/LinkState.h"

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

// The poll as Connect and Disconnect drive it, on the window's thread.
class Poll {
  public:
    virtual ~Poll() = default;
    // Starts the ticks, the first of which makes Connect's exchanges (ConnectExchangesLocked) and
    // shows the connected buttons. False when the platform gives no timer.
    virtual bool Start() = 0;
    // Returns once no tick runs, the window's thread answering meanwhile; nothing asked of the
    // poll and not yet carried out is carried out any more.
    virtual void Stop() = 0;
};

struct Connection {
    LinkState& state;
    Poll& poll;
    ConnectionView& view;
};

// Opens and sets up the port on the window's thread, shows the connecting buttons and starts the
// poll; a port that cannot be opened or set up ends it at once, as before any exchange.
void Connect(Connection& link);
// Readings of the count at Connect, and of the record before it, at most: each counts only once
// two readings in a row agree. A reading cut, damaged or disagreeing costs one exchange more, and a
// terminal that answers nothing sound after these is one that gave no count.
constexpr unsigned kCountReadingsAtConnect = 6;
constexpr unsigned kRecordReadingsAtConnect = 6;

// Connect's exchanges, on the poll's side: selects the terminal Connect linked to and reads its
// count until two readings in a row agree; the count is sound only then. A wait for a reply ends
// at once when Disconnect is waiting. The caller holds `state.exchangeLock`.
CountReply ConnectExchangesLocked(LinkState& state);
// The record at `index` as two whole readings in a row agree on it; not whole when none did.
RecordRead RecordAtConnectLocked(LinkState& state, std::uint32_t index);
// Opens the port Connect linked to once more, with the same settings and time-outs, after its
// device had gone. The caller holds `state.exchangeLock`. False, with the port closed, when the
// port is not back yet.
bool ReopenPortLocked(LinkState& state);
// Returns once no tick runs: within one exchange's pause and a write's time-out, since every
// wait for a reply ends as soon as it is called.
void Disconnect(Connection& link);

}  // namespace px340
