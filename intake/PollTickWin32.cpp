/*
 * Runs each tick on one lasting poll state and gate, so the cursor carries over between ticks.
 */
#include "intake/PollTickWin32.h"

#include "intake/Tick.h"
#include "link/ProcessLinkWin32.h"
#include "win32/TickCount.h"

namespace px340 {

PollState pollState;
PollGate pollGate;

void RunPollTick(RecordSink& sink) {
    RunTick(linkState, pollState, pollGate, sink, TickCountMs());
}

}  // namespace px340
