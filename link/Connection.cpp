#include "link/Connection.h"

#include <mutex>

#include "link/Exchanges.h"

namespace px340 {

namespace {

void StopPoll(Connection& link) {
    link.gate.Close(link.wait);
    link.timer.Cancel(link.state.pollTimerId);
}

void ClosePort(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    if (state.port.IsOpen()) state.port.Close();
}

}  // namespace

void Connect(Connection& link) {
    LinkState& state = link.state;
    // A poll left from an earlier link must not share the port with this one.
    StopPoll(link);
    ClosePort(state);

    if (!state.port.Open(state.portNumber)) {
        link.view.ShowPortOpenFailure();
        return;
    }
    if (!state.port.ReadSettings()) return;
    if (!state.port.SetQueueSizes()) return;
    if (!state.port.ApplySettings()) {
        Disconnect(link);
        return;
    }
    state.port.SetEventMask();
    state.port.SetTimeouts();

    SelectExchange(state, state.terminalId);
    ResetCursor(state, CountExchange(state));
    link.view.ShowButtons(true);

    link.gate.Open();
    std::uint32_t id = link.timer.Start();
    state.pollTimerId = id;
    // Connected buttons with no poll behind them would tell the operator records are coming.
    if (id == 0) Disconnect(link);
}

void Disconnect(Connection& link) {
    StopPoll(link);
    ClosePort(link.state);
    link.view.ShowButtons(false);
}

}  // namespace px340
