// Clear the terminal's records and set its clock.
#pragma once

#include "link/Frames.h"
#include "link/LinkState.h"

namespace px340 {

// The terminal's clock runs four hours ahead of UTC: the whole time moves on, carrying into the
// day, month and year.
ClockTime TerminalClockFromUtc(const ClockTime& utc);

// Erases the terminal's records and restarts the cursor at 0 as one step on the port, so that no
// exchange of a tick falls between the erase and the reset.
void EraseAndResetCursor(LinkState& state);

void SetTerminalClock(LinkState& state, const ClockTime& utc);

}  // namespace px340
