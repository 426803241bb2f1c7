// The program's poll: what its timer does once a period, on the timer's thread.
#pragma once

#include "intake/RecordSink.h"

namespace px340 {

// One tick of the process-wide link, with each record line handed to `sink`.
void RunPollTick(RecordSink& sink);

}  // namespace px340
