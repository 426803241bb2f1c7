// One tick of the once-a-second poll.
#pragma once

#include <cstdint>

#include "link/LinkState.h"
#include "link/PollGate.h"

namespace px340 {

// What a tick hands each record line to: the program's RecordSink, or a test's own.
class RecordTaker {
  public:
    virtual ~RecordTaker() = default;
    // `line` ends in CR LF and a zero. `epoch` is the cursor's epoch when the tick read its count:
    // the taker refuses the line, and returns false, when Connect or Clear has set the cursor
    // since. The tick raises the cursor past a line only once it was taken.
    virtual bool AppendRecord(const char* line, std::uint64_t epoch) = 0;
};

// Reads the count once, then fetches each record from the cursor up to that count and hands it
// on, raising the cursor after each hand-off. Does nothing while another tick runs, while the
// poll is stopped, or when the last tick started less than the gate's spacing ago; `nowMs` is a
// monotonic clock's reading.
void RunTick(LinkState& state, PollGate& gate, RecordTaker& taker, std::uint64_t nowMs);

}  // namespace px340
