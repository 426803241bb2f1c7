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
    return selectDue_ || unsoundTicks_ >= kUnsoundTicksBeforeSelect;
}

void PollMemory::Selected() {
    if (unsoundTicks_ >= kUnsoundTicksBeforeSelect) inDoubt_ = true;
    selectDue_ = false;
}

PollMemory::AfterCount PollMemory::CountRead(const CountReply& reply, std::uint32_t cursor) {
    // Noise on every reply hides the terminal as well as silence does: the memory may have been
    // emptied and filled again behind it.
    unsoundTicks_ = reply.wellFormed ? 0 : unsoundTicks_ + 1;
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
    checkCursor_ = cursor;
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

PollMemory::CheckStep PollMemory::AgainstKept(Kept& kept, const RecordRead& read) {
    const std::string& stored = read.stored;
    if (stored == kept.stored) {
        // The reading and the one it was kept from agree.
        kept.confirmed = true;
        // The record before it is as kept: what was kept of the last one came damaged, and the two
        // readings that agreed on it are what is kept of it now.
        if (lastDisagreed_) last_ = {true, last_.index, lastAsRead_, true};
        return Verdict(CheckStep::Same);
    }
    if (!differing_) {
        differing_ = true;
        differingRead_ = read;
        return {CheckStep::Read, checkIndex_};
    }
    if (!ReadAlike(read, differingRead_)) return Verdict(CheckStep::Unknown);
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
    // Two kept records, each read again twice alike as another: another memory.
    if (lastDisagreed_) return Verdict(CheckStep::Replaced);
    Kept& kept = atLast ? last_ : beforeLast_;
    if (kept.confirmed || !HoldsRecord(read)) return Verdict(CheckStep::Replaced);
    // One reading against two tells nothing: as with nothing kept, a record there is the one the
    // cursor passed, and the two readings are what is kept of it from now on.
    kept = {true, checkIndex_, stored, true};
    return Verdict(CheckStep::Same);
}

// Two readings that agree decide: a record there, with or without a first field, is taken for the
// one the cursor passed, and from now on it is known; none there is another memory.
PollMemory::CheckStep PollMemory::NothingKept(const RecordRead& read) {
    if (!differing_) {
        differing_ = true;
        differingRead_ = read;
        return {CheckStep::Read, checkIndex_};
    }
    if (!ReadAlike(read, differingRead_)) return Verdict(CheckStep::Unknown);
    if (!HoldsRecord(read)) return Verdict(CheckStep::Replaced);
    last_ = {true, checkIndex_, read.stored, true};
    if (!(checkIndex_ > 0 && beforeLast_.At(checkIndex_ - 1))) beforeLast_ = Kept{};
    return Verdict(CheckStep::Same);
}

PollMemory::CheckStep PollMemory::Verdict(CheckStep::Kind kind) {
    // The record before the last is as it was, but nothing was kept of the last: a memory emptied
    // and filled again short of the cursor holds that one and not the last, which is read next.
    if (kind == CheckStep::Same && checkIndex_ + 2 == checkCursor_ && !last_.At(checkCursor_ - 1)) {
        lastDisagreed_ = false;
        return ReadAt(checkCursor_ - 1);
    }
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
    last_ = HoldsRecord(read) ? Kept{true, index, read.stored, false} : Kept{};
}

void PollMemory::KeptAtConnect(std::uint32_t index, const RecordRead& agreed) {
    *this = PollMemory{};
    if (HoldsRecord(agreed)) last_ = {true, index, agreed.stored, true};
}

bool PollMemory::ReadAlike(const RecordRead& one, const RecordRead& other) {
    return one.stored == other.stored && one.length == other.length;
}

bool PollMemory::HoldsRecord(const RecordRead& read) {
    return read.whole && !read.stored.empty();
}

bool PollMemory::SecondReadingDue(std::uint32_t index) const {
    return last_.At(index) && !last_.confirmed;
}

void PollMemory::ReadAgain(std::uint32_t index, const RecordRead& read) {
    // A reply cut or missing says nothing: the reading is made again after a later hand-off.
    if (!last_.At(index) || !read.whole) return;
    if (read.stored != last_.stored) {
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

void PollMemory::BeforeLastReadAgain(const RecordRead& read) {
    if (!beforeLast_.known) return;
    if (read.whole && read.stored == beforeLast_.stored) {
        beforeLast_.confirmed = true;
    } else {
        beforeLast_ = Kept{};
    }
}

}  // namespace px340
