// One tick of the once-a-second poll, with Clear and Connect's exchanges, which run in ticks too.
#pragma once

#include <cstdint>

#include "intake/PollGate.h"
#include "intake/PollState.h"
#include "link/Frames.h"
#include "link/LinkState.h"

namespace px340 {

// A tick that finds the port gone tries to open it again for this long: right after an adapter
// returns, its driver may refuse an open for a moment.
constexpr unsigned kReopenPatienceMs = 300;
constexpr unsigned kReopenStepMs = 100;

// What a tick hands each record line to: the program's RecordSink, or a test's own. The tick waits
// for each call to return, with the line to the terminal let go meanwhile.
class RecordTaker {
  public:
    virtual ~RecordTaker() = default;
    // The record line next in turn. True once it is taken: the tick then raises its cursor past
    // the record. False when it could not be (the window is gone): the tick ends there.
    virtual bool AppendRecord(const RecordLine& line) = 0;
    // The terminal's records were erased: the log says so, in place of what it held.
    virtual void ShowCleared() = 0;
    // Connect's exchanges are done: the buttons show the link, unless Disconnect came meanwhile.
    virtual void ShowConnected() = 0;
    // At the start of every tick: what an earlier hand-off could not finish is tried again.
    virtual void CatchUp() {}
};

// One call of the poll's timer. The first after Connect makes Connect's exchanges and nothing
// else: it selects the terminal, sets the cursor at its count and keeps the record just before
// it. The others open the port again if its device had gone, carry out what the operator asked
// (Set time, Clear), select the terminal when it may have forgotten the selection, read the count
// once, then fetch each record from the cursor up to that count and hand it on, raising the
// cursor after each hand-off; a request that comes meanwhile is carried out between two
// exchanges, before the fetching goes on. Does nothing while another tick runs, while the poll is
// stopped, or when the last tick started less than the gate's spacing ago and nothing was asked
// since; `nowMs` is a monotonic clock's reading.
void RunTick(LinkState& line, PollState& poll, PollGate& gate, RecordTaker& taker,
             std::uint64_t nowMs);

}  // namespace px340
