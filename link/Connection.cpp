#include "link/Connection.h"

#include <mutex>

#include "link/Exchanges.h"

namespace px340 {

namespace {

constexpr unsigned kCountAttemptsAtConnect = 3;

void StopPoll(Connection& link) {
    // No exchange starts once the flag is up, and the one under way stops waiting for its reply:
    // an erase either went out before this or does not go at all.
    link.state.cutWaits = true;
    link.poll.Stop();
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
CountReply CountAtConnectLocked(LinkState& state) {
    CountReply reply = CountExchangeLocked(state, kPatientReplyWaitMs);
    for (unsigned again = 0; again < kCountAttemptsAtConnect - 1; ++again) {
        if (reply.wellFormed || reply.silent || !state.port.IsOpen() || state.cutWaits) break;
        reply = CountExchangeLocked(state, kPatientReplyWaitMs);
    }
    return reply;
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
    // shows the connected buttons once they are done. Buttons with no poll behind them would tell
    // the operator records are coming.
    if (!link.poll.Start()) Disconnect(link);
}

CountReply ConnectExchangesLocked(LinkState& state) {
    // The cursor starts at the count: a reply that is merely slow must not make that 0, which
    // would hand on again every record the terminal holds.
    SelectExchangeLocked(state, state.linkedTerminalId, kPatientReplyWaitMs);
    return CountAtConnectLocked(state);
}

bool ReopenPortLocked(LinkState& state) {
    if (state.port.Open(state.linkedPortNumber).Failed() || Configure(state.port) != Setup::Done) {
        ClosePortLocked(state);
        return false;
    }
    return true;
}

void Disconnect(Connection& link) {
    StopPoll(link);
    ClosePort(link.state);
    link.view.ShowButtons(LinkButtons::Disconnected);
}

}  // namespace px340
