#include "link/PollMemory.h"

namespace px340 {

void PollMemory::Connected(bool startRead) {
    *this = PollMemory{};
    startKnown_ = startRead;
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
    if (!startKnown_) return TakeStart(reply) ? AfterCount::StartHere : AfterCount::Nothing;
    // A sound count below the cursor, even once: emptied at the keypad, or another memory.
    if (reply.wellFormed && reply.count < cursor) inDoubt_ = true;
    if (!MustCheck(cursor)) return AfterCount::Fetch;
    // Only a terminal that answers soundly can say what it holds.
    if (reply.wellFormed) return AfterCount::CheckRecordBefore;
    return inDoubt_ ? AfterCount::Nothing : AfterCount::Fetch;
}

bool PollMemory::TakeStart(const CountReply& reply) {
    if (startKnown_ || !reply.wellFormed) return false;
    startKnown_ = true;
    return true;
}

bool PollMemory::MustCheck(std::uint32_t cursor) const {
    return cursor > 0 && inDoubt_;
}

PollMemory::Held PollMemory::RecordBeforeRead(std::uint32_t index, RecordReply kind,
                                              const std::string& reply) {
    if (kind == RecordReply::None) return Held::Unknown;
    // With nothing handed on since Connect, the record there is not known, only that there was
    // one: the count at Connect reached past it. From now on it is known.
    const bool compared = lastRecordKnown_ && lastRecordIndex_ == index;
    const bool same = compared ? reply == lastRecordReply_ : kind == RecordReply::Line;
    inDoubt_ = false;
    if (!same) {
        StartedOver();
        return Held::Replaced;
    }
    HandedOn(index, reply);
    return Held::Same;
}

PollMemory::Fetch PollMemory::RecordRead(std::uint32_t index, RecordReply kind) {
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

void PollMemory::HandedOn(std::uint32_t index, const std::string& reply) {
    lastRecordKnown_ = true;
    lastRecordIndex_ = index;
    lastRecordReply_ = reply;
}

void PollMemory::StartedOver() {
    lastRecordKnown_ = false;
    inDoubt_ = false;
}

void PollMemory::ClearStarted() {
    unreadableTicks_ = 0;
}

void PollMemory::Cleared() {
    *this = PollMemory{};
}

bool PollMemory::KnowsRecordBefore(std::uint32_t cursor) const {
    return cursor == 0 || (lastRecordKnown_ && lastRecordIndex_ == cursor - 1);
}

}  // namespace px340
