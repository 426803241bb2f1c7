// One tick of the once-a-second poll, and Clear, which hands on what the poll has not yet fetched
// before it erases.
#pragma once

#include <cstdint>

#include "link/Frames.h"
#include "link/LinkState.h"
#include "link/PollGate.h"

namespace px340 {

// A tick that finds the port gone tries to open it again for this long: right after an adapter
// returns, its driver may refuse an open for a moment.
constexpr unsigned kReopenPatienceMs = 300;
constexpr unsigned kReopenStepMs = 100;

// Counts that Clear reads, at most, while it waits for one that holds still: a terminal that keeps
// storing faster than its records can be fetched is never erased.
constexpr unsigned kClearCountRounds = 16;
// Clear's reads of the count after its erase, and of a record that tells an erase done from one
// refused, each asked again this often when the reply came cut or damaged.
constexpr unsigned kClearAttemptsAfterErase = 3;

// What a tick hands each record line to: the program's RecordSink, or a test's own.
class RecordTaker {
  public:
    virtual ~RecordTaker() = default;
    // `line` is the record at `index`. `epoch` is the cursor's epoch when
    // the hand-off began: the taker refuses the line, and returns false, when Connect or Clear has
    // set the cursor since. Otherwise it raises the cursor past `index` (RaiseCursor) in the same
    // step as it takes the line, so that nothing can come between the log and the cursor.
    virtual bool AppendRecord(const RecordLine& line, std::uint64_t epoch, std::uint32_t index) = 0;
    // The terminal's records were erased: the log says so, in place of what it held.
    virtual void ShowCleared() = 0;
    // Connect's exchanges are done: the buttons show the link, unless Disconnect came meanwhile.
    virtual void ShowConnected() = 0;
    // At the start of every tick: what an earlier hand-off could not finish is tried again.
    virtual void CatchUp() {}
};

// One call of the poll's timer. The first after Connect makes Connect's exchanges and nothing
// else. The others open the port again if its device had gone, carries out what the
// operator asked (Set time, Clear), selects the terminal when it may have forgotten the
// selection, reads the count once, then fetches each record from the cursor up to that count and
// hands it on, raising the cursor after each hand-off; a request that comes meanwhile is carried
// out between two exchanges, before the fetching goes on. Does nothing while another tick runs,
// while the poll is stopped, or when the last tick started less than the gate's spacing ago and
// nothing was asked since; `nowMs` is a monotonic clock's reading.
//
// Clear hands on every record up to a count that held still over two reads in a row, erases at
// once after the second, and reads the count again: two counts in a row below what was held, or
// the records last handed on read twice alike as others, are an erase done, and the log says so
// with the cursor at 0; otherwise nothing shows and the cursor stays past what was handed on.
void RunTick(LinkState& state, PollGate& gate, RecordTaker& taker, std::uint64_t nowMs);

}  // namespace px340
