// The program's poll: what its timer does once a period, on the timer's thread.
#pragma once

#include "intake/PollGate.h"
#include "intake/PollState.h"
#include "intake/RecordSink.h"

namespace px340 {

// The process-wide poll, over the process-wide line.
extern PollState pollState;
extern PollGate pollGate;

// One tick of the process-wide poll, with each record line handed to `sink`.
void RunPollTick(RecordSink& sink);

}  // namespace px340
