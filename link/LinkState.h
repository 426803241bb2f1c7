// The one record of the link, shared by the window's thread and the poll's.
#pragma once

#include <cstdint>
#include <mutex>

#include "link/SerialPort.h"

namespace px340 {

struct LinkState {
    LinkState(SerialPort& port, Pause& pause, Clock& clock)
        : port(port), pause(pause), clock(clock) {}

    // The open port, or a closed one. Opened and closed by Connect and Disconnect on the window's
    // thread, while no exchange runs; every exchange uses it under `exchangeLock`.
    SerialPort& port;
    Pause& pause;
    Clock& clock;

    // Held for the whole of one exchange, from its write to its read, by whichever thread makes
    // it, so that no exchange takes another's reply. Never held while waiting for the window.
    std::mutex exchangeLock;
    // Set by each exchange, under `exchangeLock`, when its reading ended inside a reply: the
    // reply's tail may still be on its way when the next exchange starts.
    bool replyStillArriving = false;

    // Written by the port and ID fields when they lose the focus, read by Connect: both on the
    // window's thread.
    std::uint32_t portNumber = 1;
    std::uint32_t terminalId = 0;

    // Guards `recordCursor` and `cursorEpoch`.
    std::mutex cursorLock;
    // The index of the next record to fetch. Set by Connect and Clear on the window's thread,
    // raised by the poll on its own thread after each record it has handed on.
    std::uint32_t recordCursor = 0;
    // Moved on by Connect and Clear each time they set `recordCursor`, so that a tick which read
    // its count before knows its fetching is void and neither hands on nor raises anything.
    std::uint64_t cursorEpoch = 0;

    // The running poll timer's identifier, which Connect and Disconnect cancel: written by Connect
    // and read by both, on the window's thread only.
    std::uint32_t pollTimerId = 0;
};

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
