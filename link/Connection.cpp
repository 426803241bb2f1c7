#include "link/Connection.h"

#include <mutex>

#include "link/Exchanges.h"

namespace px340 {

namespace {

constexpr unsigned kCountAttemptsAtConnect = 3;

void StopPoll(Connection& link) {
    // No exchange starts once the flag is up, and the one under way stops waiting for its reply:
    // an erase either went out before this or does not go at all. The gate waits for the tick to
    // end while the window's thread goes on answering.
    link.state.cutWaits = true;
    link.gate.Close(link.window);
    link.timer.Cancel(link.state.pollTimerId);
    link.state.cutWaits = false;
}

void ClosePort(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    ClosePortLocked(state);
}

// From here on the poll keeps to this port and terminal, whatever the fields say.
void RememberLink(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    state.linkedPortNumber = state.portNumber;
    state.linkedTerminalId = state.terminalId;
}

// A reply that the line damaged or cut short says nothing of what the terminal holds, and read as
// it stands it would start the cursor low and hand on again records handed on before: the count
// is asked again.
CountReply CountAtConnect(LinkState& state) {
    CountReply reply = CountExchange(state, kPatientReplyWaitMs);
    for (unsigned again = 0; again < kCountAttemptsAtConnect - 1; ++again) {
        if (reply.wellFormed || reply.silent || !state.port.IsOpen() || state.cutWaits) break;
        reply = CountExchange(state, kPatientReplyWaitMs);
    }
    return reply;
}

// The cursor starts at the count read, and the record just before it is kept, so that a memory
// replaced before the first record stored since Connect is told like any other. Without a count
// (a silent terminal, or replies that never came sound) it starts at 0: every record stored from
// now on must reach the log, and what the terminal held already cannot be told from what is
// scanned before it answers.
void StartAt(LinkState& state, const CountReply& count) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    state.pollMemory.Connected();
    const std::uint32_t cursor = count.wellFormed ? count.count : 0;
    ResetCursor(state, cursor);
    if (cursor == 0) return;
    KeepRecordLocked(state, cursor - 1,
                     RecordExchangeLocked(state, cursor - 1, kPatientReplyWaitMs));
}

// How far the settings of a port just opened got.
enum class Setup { Done, SettingsUnread, Failed };

Setup Configure(SerialPort& port) {
    if (port.ReadSettings().Failed() || port.SetQueueSizes().Failed()) return Setup::SettingsUnread;
    // With time-outs unknown a read may wait for a whole buffer and a write for ever.
    if (port.ApplySettings().Failed() || port.SetTimeouts().Failed()) return Setup::Failed;
    return Setup::Done;
}

}  // namespace

void Connect(Connection& link) {
    LinkState& state = link.state;
    // A poll left from an earlier link must not share the port with this one.
    StopPoll(link);
    ClosePort(state);

    if (state.port.Open(state.portNumber).Failed()) {
        link.view.ShowPortOpenFailure();
        return;
    }
    switch (Configure(state.port)) {
        case Setup::Done:
            break;
        // Silent, but the port is let go: held unconfigured, it would only keep another program
        // from using it while the window shows no link.
        case Setup::SettingsUnread:
            ClosePort(state);
            return;
        case Setup::Failed:
            Disconnect(link);
            return;
    }

    RememberLink(state);
    link.view.ShowButtons(LinkButtons::Connecting);
    // The exchanges wait for a terminal that may never answer: the poll's side makes them, and
    // shows the connected buttons once they are done.
    link.gate.OpenToConnect();
    std::uint32_t id = link.timer.Start();
    state.pollTimerId = id;
    // Buttons with no poll behind them would tell the operator records are coming.
    if (id == 0) {
        Disconnect(link);
        return;
    }
    link.timer.RunSoon();
}

void LinkUp(LinkState& state) {
    // The cursor starts at the count: a reply that is merely slow must not make that 0, which
    // would hand on again every record the terminal holds.
    SelectExchange(state, state.linkedTerminalId, kPatientReplyWaitMs);
    StartAt(state, CountAtConnect(state));
}

bool ReopenPortLocked(LinkState& state) {
    if (state.port.Open(state.linkedPortNumber).Failed() || Configure(state.port) != Setup::Done) {
        ClosePortLocked(state);
        return false;
    }
    return true;
}

void KeepRecordLocked(LinkState& state, std::uint32_t index, const RecordRead& read) {
    state.pollMemory.HandedOn(index, read);
    if (state.pollMemory.SecondReadingDue(index)) {
        state.pollMemory.ReadAgain(index, RecordExchangeLocked(state, index));
    }
}

void RequestClear(Connection& link) {
    if (link.gate.RequestClear()) link.timer.RunSoon();
}

void RequestClock(Connection& link, const ClockTime& utc) {
    if (link.gate.RequestClock(utc)) link.timer.RunSoon();
}

void Disconnect(Connection& link) {
    StopPoll(link);
    ClosePort(link.state);
    link.view.ShowButtons(LinkButtons::Disconnected);
}

}  // namespace px340
