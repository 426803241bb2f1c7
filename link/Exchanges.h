// The five exchanges: take off the line what earlier ones left on it, write one frame, pause
// 100 ms, read what has arrived, and when that ends inside a reply, read on until the reply's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/Frames.h"
#include "link/ExchangeResults.h"
#include "link/LinkState.h"

namespace px340 {

constexpr unsigned kExchangePauseMs = 100;
// The longest an exchange reads on after the pause for the rest of a reply that has begun: a
// whole 255-byte reply takes 133 ms on the wire at 19200 baud.
constexpr unsigned kRestOfReplyWaitMs = 150;
// A USB serial adapter holds received bytes back for up to its latency timer (16 ms on the
// commonest chips) before it hands them on: a line quiet for twice that and a little more has
// stopped sending, and a reply that has not closed with its end byte has ended there.
constexpr unsigned kLineQuietMs = 35;
// A terminal seen to end its replies with CR may still pause mid-reply (a busy terminal, a
// stalled adapter): its reply ends only at its end byte. Quiet for this long without one, the reply
// is taken as cut.
constexpr unsigned kEndByteGivenUpMs = 100;
// Replies in a row cut that way after which the terminal's replies are taken to end quiet.
constexpr unsigned kCutRepliesBeforeEndingQuiet = 3;
// A reply that has not begun this long after its frame is taken never to come. Until then the
// next exchange waits for it before writing, so that a late reply is never read as its own.
constexpr unsigned kLateReplyStartMs = 750;
// The longest an exchange waits, before it writes, for the line to stop bringing what earlier
// exchanges left on it (a late reply, the tail of a long one): a line that never goes quiet
// cannot hold it for good. The tail of a 1,000-byte reply takes about 400 ms.
constexpr unsigned kLateReplyWaitMs = 750;
// How long Connect, and Clear after its erase, wait beyond the pause for a reply that has not
// begun: a slow adapter or a busy machine must not turn the terminal's count into 0.
constexpr unsigned kPatientReplyWaitMs = 500;

// The common step. The caller holds `state.exchangeLock`. Before the write, whatever earlier
// exchanges left on the line is taken out of it. With `firstByteWaitMs`, a reply of which nothing
// has arrived by the end of the pause is waited for that much longer. A reply ends at its end
// byte, or where the line goes quiet after it. A port whose device has gone is closed here, at
// once; on a closed port nothing is written and no reply comes.
void ExchangeLocked(LinkState& state, ReplyBuffer& buffer, std::size_t bytesToWrite,
                    unsigned firstByteWaitMs = 0);

// Each of these is one exchange; the caller holds `state.exchangeLock` across as many as must not
// be cut.
void SelectExchangeLocked(LinkState& state, std::uint32_t terminalId, unsigned firstByteWaitMs = 0);
CountReply CountExchangeLocked(LinkState& state, unsigned firstByteWaitMs = 0);
void EraseExchangeLocked(LinkState& state);
void SetClockExchangeLocked(LinkState& state, const ClockTime& time);

// Readings of a record whose reply's start is in doubt (an STX after its first byte), at most, in
// one exchange of the caller's: two of them that agree tell the record from noise, which changes.
constexpr std::size_t kReadingsOfAStartInDoubt = 3;

// Fetches the record at `index`: its record line when it holds a first field, and what the
// terminal stored there when the reply came whole. A reply whose start is in doubt is read again
// until one has no STX after its first byte, or two read alike from a start of each
// (AgreeingStart); when none do, the record reads as not answered.
RecordRead RecordExchangeLocked(LinkState& state, std::uint32_t index,
                                unsigned firstByteWaitMs = 0);

}  // namespace px340
