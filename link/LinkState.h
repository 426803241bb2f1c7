// The one record of the link, shared by the window's thread and the poll's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "link/PollMemory.h"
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

    // Held for the whole of one exchange, from its write to its read, by whichever thread makes
    // it, so that no exchange takes another's reply. Never held while waiting for the window.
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

    // What the poll carries from one tick to the next, to tell a broken link from a quiet one and
    // a memory it fetched from from another.
    PollMemory pollMemory;

    // Guards `recordCursor` and `cursorEpoch`.
    std::mutex cursorLock;
    // The index of the next record to fetch. Set by Connect's exchanges and by Clear, and raised
    // after each record handed on, all on the poll's thread; read by hand-offs on the window's.
    std::uint32_t recordCursor = 0;
    // Moved on by Connect and Clear each time they set `recordCursor`, so that a hand-off begun
    // before knows it is void and neither hands on nor raises anything.
    std::uint64_t cursorEpoch = 0;

    // The running poll timer's identifier, which Connect and Disconnect cancel: written by Connect
    // and read by both, on the window's thread only.
    std::uint32_t pollTimerId = 0;
};

// The caller holds `state.exchangeLock`.
inline void ClosePortLocked(LinkState& state) {
    if (state.port.IsOpen()) state.port.Close();
    state.replyStillArriving = false;
}

// A snapshot of the cursor, taken by a tick with its count.
struct CursorMark {
    std::uint32_t cursor;
    std::uint64_t epoch;
};

inline CursorMark MarkCursor(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.cursorLock);
    return {state.recordCursor, state.cursorEpoch};
}

inline void ResetCursor(LinkState& state, std::uint32_t cursor) {
    std::lock_guard<std::mutex> lock(state.cursorLock);
    state.recordCursor = cursor;
    ++state.cursorEpoch;
}

// Raises the cursor past `index` unless Connect or Clear set it since `mark` was taken.
inline bool RaiseCursor(LinkState& state, std::uint64_t epoch, std::uint32_t index) {
    std::lock_guard<std::mutex> lock(state.cursorLock);
    if (state.cursorEpoch != epoch) return false;
    state.recordCursor = index + 1;
    return true;
}

inline bool EpochIsCurrent(LinkState& state, std::uint64_t epoch) {
    std::lock_guard<std::mutex> lock(state.cursorLock);
    return state.cursorEpoch == epoch;
}

}  // namespace px340
