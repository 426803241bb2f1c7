// The terminal's clock, set from the PC's.
#pragma once

#include "link/Frames.h"
#include "link/LinkState.h"

namespace px340 {

// The terminal's clock runs four hours ahead of UTC: the whole time moves on, carrying into the
// day, month and year.
ClockTime TerminalClockFromUtc(const ClockTime& utc);

// The caller holds `state.exchangeLock`.
void SetTerminalClockLocked(LinkState& state, const ClockTime& utc);

}  // namespace px340
