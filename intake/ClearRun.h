// One Clear, from its first count to its verdict on the erase. It makes no exchange itself: the
// tick makes each one the step names and tells the outcome to the method of that event, which
// says what comes next.
//
// Clear hands on every record up to a count that held still over two reads in a row, erases at
// once after the second, and reads the count again: two sound counts in a row below what was
// held, or the records last handed on read twice alike as others, are an erase done, and the log
// says so with the cursor at 0; otherwise nothing shows and the cursor stays past what was handed
// on.
#pragma once

#include <cstdint>

#include "intake/PollMemory.h"
#include "link/ExchangeResults.h"

namespace px340 {

// Counts that Clear reads, at most, while it waits for one that holds still: a terminal that keeps
// storing faster than its records can be fetched is never erased.
constexpr unsigned kClearCountRounds = 16;
// Clear's reads of the count after its erase, and its checks of the records handed on, each made
// again this often when the reply came cut or damaged.
constexpr unsigned kClearAttemptsAfterErase = 3;

class ClearRun {
  public:
    struct Step {
        enum Kind {
            // Check the memory as a tick does (it is in doubt), then call Checked.
            Check,
            // A new round: end the Clear if Disconnect waits, set the clock if asked, then call
            // RoundStarted.
            Round,
            // Check the record at `index`, just before the cursor, as after any doubt: after the
            // erase it is compared with what it reads then; then call Confirmed.
            ConfirmRecordBefore,
            // Read the count, patiently; then call Counted.
            Count,
            // Hand on each record from the cursor up to `index`; then call HandedOn.
            HandOnUpTo,
            // Erase now, unless Disconnect waits; then call Erased.
            Erase,
            // While the line is there, read the count patiently and call CountedAfterErase;
            // otherwise call LineLost.
            CountAfterErase,
            // While the line is there, check the memory with the cursor at `index` (what was held
            // at the erase) and call CheckedAfterErase; otherwise call LineLost.
            CheckAfterErase,
            // The erase was done: the cursor goes to 0, the memory is forgotten, the log says so.
            ShowCleared,
            // No two readings agreed on the erase: nothing shows, and the memory is in doubt.
            Doubt,
            // Clear ends with nothing shown: it could not erase, or the terminal refused.
            End,
        } kind;
        std::uint32_t index = 0;
    };

    // `mustCheck`: the memory is in doubt, so what Clear hands on first would be from a memory
    // that may not be the one fetched from.
    Step Start(bool mustCheck);
    Step Checked(bool trusted, std::uint32_t cursor);
    Step RoundStarted(std::uint32_t cursor);
    // `confirmed`: the check found the memory the one fetched from, the record before `cursor`
    // read twice alike.
    Step Confirmed(bool confirmed, std::uint32_t cursor);
    // `says` is what the count says of the memory (PollMemory::CountSays).
    Step Counted(const CountReply& count, PollMemory::AfterCount says, std::uint32_t cursor);
    Step HandedOn(bool all);
    Step Erased(bool sent);
    Step CountedAfterErase(const CountReply& count);
    Step CheckedAfterErase(PollMemory::CheckStep::Kind verdict);
    Step LineLost();

  private:
    enum class Phase { Starting, Rounds, Judging };
    Step NextRound();
    Step Judge();
    // The record before `cursor` was confirmed in this Clear, or there is none.
    bool ConfirmedAt(std::uint32_t cursor) const;

    Phase phase_ = Phase::Starting;
    unsigned round_ = 0;
    // The last count read was sound, and what it read: the erase follows only a count that holds
    // still over two reads in a row.
    bool counted_ = false;
    std::uint32_t previous_ = 0;
    // The count below the cursor that led to a check: what is handed on once the check is done.
    std::uint32_t lowCount_ = 0;
    // The cursor at which this Clear last confirmed the record before it, if it did: a record
    // confirmed earlier may be another memory's, replaced since without a sign.
    bool confirmed_ = false;
    std::uint32_t confirmedAt_ = 0;
    // The cursor when the erase went out.
    std::uint32_t held_ = 0;
    unsigned attempts_ = 0;
    // Sound counts after the erase below what was held.
    unsigned lowCountsAfterErase_ = 0;
};

}  // namespace px340
