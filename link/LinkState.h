// The one record of the line to the terminal, shared by the window's thread and the poll's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "link/SerialPort.h"

namespace px340 {

struct LinkState {
    LinkState(SerialPort& port, Pause& pause, Clock& clock)
        : port(port), pause(pause), clock(clock) {}

    // The open port, or a closed one. Opened and closed by Connect and Disconnect on the window's
    // thread while no tick runs; closed by whichever exchange finds its device gone, and opened
    // again by a later tick, both under `exchangeLock`; every exchange uses it under that lock.
    SerialPort& port;
    Pause& pause;
    Clock& clock;

    // Held by a tick over each run of exchanges that must not be cut (its count and the fetching
    // behind it, a check, Clear from its count to its verdict), and by Connect and Disconnect as
    // they close the port, so that no exchange takes another's reply and the port never closes
    // under one. Never held while waiting for the window.
    std::mutex exchangeLock;
    // Set by each exchange, under `exchangeLock`, when its reading ended inside a reply: the
    // reply's tail may still be on its way when the next exchange starts.
    bool replyStillArriving = false;
    // Set by Disconnect, and by Connect as it stops an earlier poll, on the window's thread while
    // it waits for a running tick to end, and cleared once none runs: no exchange starts, and a
    // wait for a reply ends at once, so that the operator is kept waiting by no more than the
    // exchange's own pause, and no erase frame goes out any more.
    std::atomic<bool> cutWaits{false};
    // Set with `replyStillArriving`: until when a late reply to a frame that got none may still
    // begin.
    std::uint64_t replyOwedUntilMs = 0;
    // Set with it too: this terminal has been seen to end its replies with the end byte.
    bool repliesEndWithEndByte = false;
    // Replies in a row, since the last that ended with its end byte, that went quiet without it.
    unsigned repliesCutInARow = 0;

    // Written by the port and ID fields when they lose the focus, read by Connect: both on the
    // window's thread.
    std::uint32_t portNumber = 1;
    std::uint32_t terminalId = 0;

    // The port and terminal that Connect linked to, which a tick opens and selects again after
    // the link broke: the fields may have changed since. Written by Connect before it opens the
    // poll gate, read by ticks afterwards, both under `exchangeLock`.
    std::uint32_t linkedPortNumber = 1;
    std::uint32_t linkedTerminalId = 0;
};

// The caller holds `state.exchangeLock`.
inline void ClosePortLocked(LinkState& state) {
    if (state.port.IsOpen()) state.port.Close();
    state.replyStillArriving = false;
}

}  // namespace px340
