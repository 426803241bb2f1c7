#include "intake/PollMemory.h"

namespace px340 {

void PollMemory::Connected() {
    *this = PollMemory{};
}

void PollMemory::PortReopened() {
    selectDue_ = true;
    inDoubt_ = true;
}

void PollMemory::PortMissing() {
    unreadableTicks_ = 0;
}

bool PollMemory::SelectDue() const {
    return selectDue_ || silentTicks_ >= kSilentTicksBeforeSelect;
}

void PollMemory::Selected() {
    if (silentTicks_ >= kSilentTicksBeforeSelect) inDoubt_ = true;
    selectDue_ = false;
}

PollMemory::AfterCount PollMemory::CountRead(const CountReply& reply, std::uint32_t cursor) {
    silentTicks_ = reply.silent ? silentTicks_ + 1 : 0;
    // A tick that does not reach the index a tally is kept for breaks its row.
    if (reply.count <= cursor || unreadableIndex_ != cursor) unreadableTicks_ = 0;
    return CountSays(reply, cursor);
}

PollMemory::AfterCount PollMemory::CountSays(const CountReply& reply, std::uint32_t cursor) {
    // A sound count below the cursor, even once: emptied at the keypad, or another memory.
    if (reply.wellFormed && reply.count < cursor) inDoubt_ = true;
    if (!MustCheck(cursor)) return AfterCount::Fetch;
    // Only a terminal that answers soundly can say what it holds.
    return reply.wellFormed ? AfterCount::CheckRecordBefore : AfterCount::Nothing;
}

bool PollMemory::MustCheck(std::uint32_t cursor) const {
    return cursor > 0 && inDoubt_;
}

PollMemory::CheckStep PollMemory::StartCheck(std::uint32_t cursor) {
    lastDisagreed_ = false;
    if (cursor >= 2 && !last_.At(cursor - 1) && beforeLast_.At(cursor - 2)) {
        return ReadAt(cursor - 2);
    }
    return ReadAt(cursor - 1);
}

PollMemory::CheckStep PollMemory::CheckRead(const RecordRead& read) {
    // A reply cut, damaged or missing says nothing of what is stored.
    if (!read.whole) return Verdict(CheckStep::Unknown);
    if (last_.At(checkIndex_)) return AgainstKept(last_, read);
    if (beforeLast_.At(checkIndex_)) return AgainstKept(beforeLast_, read);
    return NothingKept(read);
}

PollMemory::CheckStep PollMemory::ReadAt(std::uint32_t index) {
    checkIndex_ = index;
    differing_ = false;
    return {CheckStep::Read, index};
}

PollMemory::CheckStep PollMemory::AgainstKept(const Kept& kept, const RecordRead& read) {
    const std::string& stored = read.stored;
    if (stored == kept.stored) {
        // The record before it is as kept: what was kept of the last one came damaged.
        if (lastDisagreed_) last_.stored = lastAsRead_;
        return Verdict(CheckStep::Same);
    }
    if (!differing_) {
        differing_ = true;
        differingStored_ = stored;
        return {CheckStep::Read, checkIndex_};
    }
    if (stored != differingStored_) return Verdict(CheckStep::Unknown);
    return AnotherRecordAgreed(read);
}

PollMemory::CheckStep PollMemory::AnotherRecordAgreed(const RecordRead& read) {
    const std::string& stored = read.stored;
    const bool atLast = !lastDisagreed_ && last_.At(checkIndex_);
    if (atLast && checkIndex_ > 0 && beforeLast_.At(checkIndex_ - 1)) {
        lastDisagreed_ = true;
        lastAsRead_ = stored;
        return ReadAt(checkIndex_ - 1);
    }
    // One reading against two tells nothing: as with nothing kept, a record there is the one the
    // cursor passed, and the two readings are what is kept of it from now on.
    if (atLast && !last_.confirmed && read.kind == RecordReply::Line) {
        last_ = {true, checkIndex_, stored, true};
        return Verdict(CheckStep::Same);
    }
    return Verdict(CheckStep::Replaced);
}

PollMemory::CheckStep PollMemory::NothingKept(const RecordRead& read) {
    if (read.kind == RecordReply::Line) {
        // The cursor passed a record here, and this one is taken for it: from now on it is known.
        last_ = {true, checkIndex_, read.stored, false};
        return Verdict(CheckStep::Same);
    }
    if (!differing_) {
        differing_ = true;
        differingStored_ = read.stored;
        return {CheckStep::Read, checkIndex_};
    }
    return Verdict(read.stored == differingStored_ ? CheckStep::Replaced : CheckStep::Unknown);
}

PollMemory::CheckStep PollMemory::Verdict(CheckStep::Kind kind) {
    differing_ = false;
    lastDisagreed_ = false;
    switch (kind) {
        case CheckStep::Replaced:
            StartedOver();
            break;
        case CheckStep::Same:
            inDoubt_ = false;
            break;
        case CheckStep::Unknown:
            inDoubt_ = true;
            break;
        case CheckStep::Read:
            break;
    }
    return {kind, 0};
}

PollMemory::Fetch PollMemory::RecordFetched(std::uint32_t index, RecordReply kind) {
    if (kind != RecordReply::Unreadable) {
        unreadableTicks_ = 0;
        return kind == RecordReply::Line ? Fetch::HandOn : Fetch::Stop;
    }
    if (unreadableTicks_ == 0 || unreadableIndex_ != index) {
        unreadableIndex_ = index;
        unreadableTicks_ = 0;
    }
    if (++unreadableTicks_ < kTicksBeforePassingOver) return Fetch::Stop;
    unreadableTicks_ = 0;
    return Fetch::PassOver;
}

// A reply saying no record is there is kept as nothing: any later memory that holds nothing there
// either would read as this one, and the records it holds below the cursor would wait.
void PollMemory::HandedOn(std::uint32_t index, const RecordRead& read) {
    beforeLast_ = index > 0 && last_.At(index - 1) ? last_ : Kept{};
    const bool holdsARecord = read.whole && !read.stored.empty();
    last_ = holdsARecord ? Kept{true, index, read.stored, false} : Kept{};
}

bool PollMemory::SecondReadingDue(std::uint32_t index) const {
    return last_.At(index) && !last_.confirmed && !(index > 0 && beforeLast_.At(index - 1));
}

void PollMemory::ReadAgain(std::uint32_t index, const RecordRead& read) {
    if (!last_.At(index)) return;
    if (!read.whole || read.stored != last_.stored) {
        last_ = Kept{};
        return;
    }
    last_.confirmed = true;
}

void PollMemory::StartedOver() {
    last_ = Kept{};
    beforeLast_ = Kept{};
    inDoubt_ = false;
}

void PollMemory::ClearStarted() {
    unreadableTicks_ = 0;
}

void PollMemory::Cleared() {
    *this = PollMemory{};
}

bool PollMemory::KnowsRecordBefore(std::uint32_t cursor) const {
    return cursor == 0 || last_.At(cursor - 1);
}

}  // namespace px340
