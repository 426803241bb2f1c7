// One tick of the once-a-second poll, and Clear, which hands on what the poll has not yet fetched
// before it erases.
#pragma once

#include <cstdint>

#include "link/LinkState.h"
#include "link/PollGate.h"

namespace px340 {

// A record whose reply comes whole but without a first field this many ticks in a row is passed
// over: asked for once a second for ever, it would hold back every record behind it.
constexpr unsigned kTicksBeforePassingOver = 5;
// A tick that finds the port gone tries to open it again for this long: right after an adapter
// returns, its driver may refuse an open for a moment.
constexpr unsigned kReopenPatienceMs = 300;
constexpr unsigned kReopenStepMs = 100;
// Silent count exchanges in a row after which the terminal is selected again.
constexpr unsigned kSilentTicksBeforeSelect = 2;

// What a tick hands each record line to: the program's RecordSink, or a test's own.
class RecordTaker {
  public:
    virtual ~RecordTaker() = default;
    // `line`, the record at `index`, ends in CR LF and a zero. `epoch` is the cursor's epoch when
    // the tick read its count: the taker refuses the line, and returns false, when Connect or
    // Clear has set the cursor since. Otherwise it raises the cursor past `index` (RaiseCursor)
    // in the same step as it takes the line, so that a Clear finds the cursor past every line
    // the log holds.
    virtual bool AppendRecord(const char* line, std::uint64_t epoch, std::uint32_t index) = 0;
    // At the start of every tick: what an earlier hand-off could not finish is tried again.
    virtual void CatchUp() {}
};

// Opens the port again if its device had gone, selects the terminal when it may have forgotten
// the selection, reads the count once, then fetches each record from the cursor up to that count
// and hands it on, raising the cursor after each hand-off. Does nothing while another tick runs,
// while the poll is stopped, or when the last tick started less than the gate's spacing ago;
// `nowMs` is a monotonic clock's reading.
void RunTick(LinkState& state, PollGate& gate, RecordTaker& taker, std::uint64_t nowMs);

// Clear, on the window's thread, as one step that no tick can enter: hands on every record up to
// the terminal's count, erases, and reads the count again. True when the count fell, or is 0:
// the terminal erased, and the cursor is 0. Otherwise the cursor stays past what was handed on,
// and nothing says the records are gone.
bool HandOnAndErase(LinkState& state, RecordTaker& taker);

}  // namespace px340
