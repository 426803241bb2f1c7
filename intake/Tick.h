// One tick of the once-a-second poll.
#pragma once

#include <cstdint>

#include "link/LinkState.h"
#include "link/PollGate.h"

namespace px340 {

// Where a record line goes: the log, then the clipboard.
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    // `line` ends in CR LF and a zero. `epoch` is the cursor's epoch when the tick read its count:
    // the sink refuses the line, and returns false, when Connect or Clear has set the cursor since.
    virtual bool AppendRecord(const char* line, std::uint64_t epoch) = 0;
};

// Reads the count once, then fetches each record from the cursor up to that count and hands it
// on, raising the cursor after each hand-off. Does nothing while another tick runs, while the
// poll is stopped, or when the last tick started less than the gate's spacing ago; `nowMs` is a
// monotonic clock's reading.
void RunTick(LinkState& state, PollGate& gate, RecordSink& sink, std::uint64_t nowMs);

}  // namespace px340
