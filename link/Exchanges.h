// The five exchanges: write one frame, pause 100 ms, read what has arrived, and when that ends
// inside a reply, read on until the reply's end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/Frames.h"
#include "link/LinkState.h"

namespace px340 {

constexpr unsigned kExchangePauseMs = 100;
// The longest an exchange reads on after the pause for the rest of a reply that has begun: a
// whole 255-byte reply takes 133 ms on the wire at 19200 baud.
constexpr unsigned kRestOfReplyWaitMs = 150;
// When the previous exchange's reply had still not ended after reading on, the next exchange
// waits up to this long for that reply to end before it writes, so that the tail is not read as
// its own reply.
constexpr unsigned kLateReplyWaitMs = 200;

// The common step. The caller holds `state.exchangeLock`.
void ExchangeLocked(LinkState& state, ReplyBuffer& buffer, std::size_t bytesToWrite);

// Each of these takes `state.exchangeLock` for its one exchange.
void SelectExchange(LinkState& state, std::uint32_t terminalId);
std::uint32_t CountExchange(LinkState& state);
void EraseExchange(LinkState& state);
void SetClockExchange(LinkState& state, const ClockTime& time);

// For a caller that holds `state.exchangeLock` across more than one step (a tick's count and
// its cursor, Clear's erase and its cursor reset).
std::uint32_t CountExchangeLocked(LinkState& state);
void EraseExchangeLocked(LinkState& state);

// Fetches the record at `index` and builds its record line (first field, CR, LF, zero) in place
// at the start of `buffer`. Returns false, with no line, when the reply holds no first field.
bool RecordExchangeLocked(LinkState& state, std::uint32_t index, ReplyBuffer& buffer,
                          std::size_t& lineLength);

}  // namespace px340
