#include "intake/ClearRun.h"

namespace px340 {

ClearRun::Step ClearRun::Start(bool mustCheck) {
    phase_ = mustCheck ? Phase::Starting : Phase::Rounds;
    return mustCheck ? Step{Step::Check} : Step{Step::Round};
}

ClearRun::Step ClearRun::Checked(bool trusted, std::uint32_t cursor) {
    if (phase_ == Phase::Starting) {
        // What it hands on before the erase must be what this memory holds. A check that could
        // not tell (a reply cut or damaged, readings that disagree) is made again in the next
        // round, as the next tick would make it: one bad reply does not undo the operator's Clear.
        if (!trusted) return NextRound();
        phase_ = Phase::Rounds;
        return {Step::Round};
    }
    if (trusted && lowCount_ > cursor) return {Step::HandOnUpTo, lowCount_};
    return NextRound();
}

ClearRun::Step ClearRun::RoundStarted(std::uint32_t cursor) {
    if (phase_ == Phase::Starting) return {Step::Check};
    // The next count may be the one that holds, and the erase must follow it at once: the record
    // to compare after the erase is confirmed before it.
    if (counted_ && previous_ == cursor && !ConfirmedAt(cursor)) {
        return {Step::ConfirmRecordBefore, cursor - 1};
    }
    return {Step::Count};
}

ClearRun::Step ClearRun::Confirmed(bool confirmed, std::uint32_t cursor) {
    counted_ = confirmed;
    confirmed_ = confirmed;
    confirmedAt_ = cursor;
    return confirmed ? Step{Step::Count} : NextRound();
}

bool ClearRun::ConfirmedAt(std::uint32_t cursor) const {
    return cursor == 0 || (confirmed_ && confirmedAt_ == cursor);
}

// The erase goes out only right after a count that held still over two reads in a row and
// matches what has been handed on: so only a record stored within that last exchange can be
// erased unseen. A count read once is never acted on alone, whatever reply it was taken from.
ClearRun::Step ClearRun::Counted(const CountReply& count, PollMemory::AfterCount says,
                                 std::uint32_t cursor) {
    const bool holds = count.wellFormed && counted_ && previous_ == count.count;
    counted_ = count.wellFormed;
    previous_ = count.count;
    if (!count.wellFormed) return NextRound();
    if (says == PollMemory::AfterCount::CheckRecordBefore) {
        // Emptied, and maybe filled again, since the last tick, or a count read wrong: the record
        // before the cursor tells. The memory it fetched from is still there only if that record
        // is.
        counted_ = false;
        lowCount_ = count.count;
        return {Step::Check};
    }
    if (count.count > cursor) return {Step::HandOnUpTo, count.count};
    if (!holds || !ConfirmedAt(cursor)) return NextRound();
    held_ = cursor;
    return {Step::Erase};
}

ClearRun::Step ClearRun::HandedOn(bool all) {
    counted_ = all && counted_;
    return NextRound();
}

ClearRun::Step ClearRun::NextRound() {
    lowCount_ = 0;
    if (++round_ >= kClearCountRounds) return {Step::End};
    return {Step::Round};
}

ClearRun::Step ClearRun::Erased(bool sent) {
    if (!sent) return {Step::End};
    phase_ = Phase::Judging;
    attempts_ = 0;
    return {Step::CountAfterErase};
}

// After the erase: two sound counts in a row below what was held (0 among them) are an erase
// done. As many or more is a refused erase, or records stored after a done one, which the records
// handed on tell apart. A count read once, or readings that disagree, decide nothing: the erase
// is not shown, and the memory is checked as after any doubt.
ClearRun::Step ClearRun::CountedAfterErase(const CountReply& count) {
    if (!count.wellFormed) {
        return ++attempts_ < kClearAttemptsAfterErase ? Step{Step::CountAfterErase}
                                                      : Step{Step::Doubt};
    }
    attempts_ = 0;
    if (held_ == 0) return {Step::ShowCleared};
    if (count.count < held_) {
        if (++lowCountsAfterErase_ == 2) return {Step::ShowCleared};
        return {Step::CountAfterErase};
    }
    return Judge();
}

// The records last handed on, read again after the erase: still there as they were only when the
// terminal kept its records.
ClearRun::Step ClearRun::Judge() {
    attempts_ = 0;
    return {Step::CheckAfterErase, held_};
}

ClearRun::Step ClearRun::CheckedAfterErase(PollMemory::CheckStep::Kind verdict) {
    switch (verdict) {
        case PollMemory::CheckStep::Same:
            return {Step::End};
        case PollMemory::CheckStep::Replaced:
            return {Step::ShowCleared};
        case PollMemory::CheckStep::Read:
        case PollMemory::CheckStep::Unknown:
            break;
    }
    return ++attempts_ < kClearAttemptsAfterErase ? Step{Step::CheckAfterErase, held_}
                                                  : Step{Step::Doubt};
}

ClearRun::Step ClearRun::LineLost() {
    return {Step::Doubt};
}

}  // namespace px340
