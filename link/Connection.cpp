#include "link/Connection.h"

#include <mutex>

#include "link/Exchanges.h"

namespace px340 {

namespace {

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

// Two count readings that agree: one reading never decides, since a bit can flip on the line
// unseen, and a count read wrong would start the cursor past records stored since Connect, or hand
// on again records handed on before.
bool SameCount(const CountReply& one, const CountReply& other) {
    return one.wellFormed && other.wellFormed && one.count == other.count;
}

// Reads the count again after a reply that was cut, damaged or disagreed with the one before,
// within kCountReadingsAtConnect readings. Two silent readings in a row are a terminal that does
// not answer. Without two that agree, the count is not sound.
CountReply CountAtConnectLocked(LinkState& state) {
    CountReply previous = CountExchangeLocked(state, kPatientReplyWaitMs);
    for (unsigned reading = 1; reading < kCountReadingsAtConnect; ++reading) {
        if (!state.port.IsOpen() || state.cutWaits) break;
        const CountReply reply = CountExchangeLocked(state, kPatientReplyWaitMs);
        if (SameCount(previous, reply)) return reply;
        const bool silentTwice = previous.silent && reply.silent;
        previous = reply;
        if (silentTwice) break;
    }
    CountReply unsound = previous;
    unsound.wellFormed = false;
    return unsound;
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

RecordRead RecordAtConnectLocked(LinkState& state, std::uint32_t index) {
    RecordRead previous = RecordExchangeLocked(state, index, kPatientReplyWaitMs);
    for (unsigned reading = 1; reading < kRecordReadingsAtConnect; ++reading) {
        if (!state.port.IsOpen() || state.cutWaits) break;
        const RecordRead read = RecordExchangeLocked(state, index, kPatientReplyWaitMs);
        if (previous.whole && read.whole && previous.stored == read.stored &&
            previous.length == read.length) {
            return read;
        }
        previous = read;
    }
    return RecordRead{};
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
