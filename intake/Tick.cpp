#include "intake/Tick.h"

#include <mutex>

#include "link/Connection.h"
#include "link/Exchanges.h"

namespace px340 {

namespace {

using PollMemory = LinkState::PollMemory;

struct CountAtStart {
    std::uint32_t count;
    CursorMark mark;
};

// Opens the port again, briefly retrying, when its device had gone. False while it is not back,
// or when Disconnect asked the tick to stop.
bool PortIsThere(LinkState& state, PollGate& gate) {
    const std::uint64_t startMs = state.clock.NowMs();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(state.exchangeLock);
            if (state.port.IsOpen()) return true;
            if (ReopenPortLocked(state)) {
                state.pollMemory.selectDue = true;
                return true;
            }
        }
        if (gate.StopRequested() || state.clock.NowMs() - startMs >= kReopenPatienceMs) {
            return false;
        }
        state.pause.Milliseconds(kReopenStepMs);
    }
}

bool SelectIsDue(const PollMemory& memory) {
    return memory.selectDue || memory.silentTicks >= kSilentTicksBeforeSelect;
}

// A count below the cursor is taken for an emptied memory only when it came twice in a row,
// well-formed: a cut or noisy reply must never send the cursor back over records handed on.
bool MemoryWasEmptied(PollMemory& memory, const CountReply& reply, std::uint32_t cursor) {
    if (!reply.wellFormed || reply.count >= cursor) {
        memory.lowCountSeen = false;
        return false;
    }
    const bool again = memory.lowCountSeen && memory.lowCount == reply.count;
    memory.lowCountSeen = !again;
    memory.lowCount = reply.count;
    return again;
}

CountAtStart ReadCountAndCursor(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    PollMemory& memory = state.pollMemory;
    if (SelectIsDue(memory)) SelectExchangeLocked(state, state.linkedTerminalId);
    memory.selectDue = false;
    const CountReply reply = CountExchangeLocked(state);
    memory.silentTicks = reply.silent ? memory.silentTicks + 1 : 0;
    if (MemoryWasEmptied(memory, reply, MarkCursor(state).cursor)) ResetCursor(state, 0);
    return {reply.count, MarkCursor(state)};
}

// Counts a whole reply without a first field for `index`; true once it has come on enough ticks
// in a row that the index is to be passed over.
bool PassOver(PollMemory& memory, std::uint32_t index) {
    if (memory.unreadableTicks == 0 || memory.unreadableIndex != index) {
        memory.unreadableIndex = index;
        memory.unreadableTicks = 0;
    }
    if (++memory.unreadableTicks < kTicksBeforePassingOver) return false;
    memory.unreadableTicks = 0;
    return true;
}

enum class Fetched { Line, PassedOver, Stop };

// Stop when the tick must end here: Clear or Connect set the cursor since the count was read, or
// the reply held no first field (the index is asked for again on the next tick).
Fetched FetchRecord(LinkState& state, const CursorMark& mark, std::uint32_t index,
                    ReplyBuffer& buffer) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    if (!EpochIsCurrent(state, mark.epoch)) return Fetched::Stop;
    PollMemory& memory = state.pollMemory;
    switch (RecordExchangeLocked(state, index, buffer)) {
        case RecordReply::Line:
            memory.unreadableTicks = 0;
            return Fetched::Line;
        case RecordReply::Unreadable:
            return PassOver(memory, index) ? Fetched::PassedOver : Fetched::Stop;
        case RecordReply::None:
            break;
    }
    memory.unreadableTicks = 0;
    return Fetched::Stop;
}

// A tick that never reached the index it held a tally for breaks the row.
void ForgetUnreadableUnlessAsked(LinkState& state, std::uint32_t from, std::uint32_t count) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    PollMemory& memory = state.pollMemory;
    if (count <= from || memory.unreadableIndex != from) memory.unreadableTicks = 0;
}

void ForgetUnreadable(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    state.pollMemory.unreadableTicks = 0;
}

}  // namespace

void RunTick(LinkState& state, PollGate& gate, RecordTaker& taker, std::uint64_t nowMs) {
    TickScope tick(gate, nowMs);
    if (!tick.entered()) return;
    taker.CatchUp();
    if (!PortIsThere(state, gate)) {
        ForgetUnreadable(state);
        return;
    }

    CountAtStart start = ReadCountAndCursor(state);
    ForgetUnreadableUnlessAsked(state, start.mark.cursor, start.count);
    for (std::uint32_t index = start.mark.cursor; start.count > index; ++index) {
        if (gate.StopRequested()) return;
        ReplyBuffer buffer;
        switch (FetchRecord(state, start.mark, index, buffer)) {
            case Fetched::Line:
                if (!taker.AppendRecord(buffer.bytes, start.mark.epoch, index)) return;
                break;
            case Fetched::PassedOver:
                if (!RaiseCursor(state, start.mark.epoch, index)) return;
                break;
            case Fetched::Stop:
                return;
        }
    }
}

bool HandOnAndErase(LinkState& state, RecordTaker& taker) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    // A tick between its count and its hand-off must not hand on what Clear hands on here.
    ResetCursor(state, MarkCursor(state).cursor);
    const CursorMark mark = MarkCursor(state);
    // Clear's own requests break a row of unreadable replies, whatever they bring.
    state.pollMemory.unreadableTicks = 0;
    const CountReply before = CountExchangeLocked(state, kPatientReplyWaitMs);
    // Without a count that can be trusted, the records an erase would take are not known.
    if (!before.wellFormed) return false;
    for (std::uint32_t index = mark.cursor; before.count > index; ++index) {
        ReplyBuffer buffer;
        if (RecordExchangeLocked(state, index, buffer) != RecordReply::Line) return false;
        if (!taker.AppendRecord(buffer.bytes, mark.epoch, index)) return false;
    }
    EraseExchangeLocked(state);
    const CountReply after = CountExchangeLocked(state, kPatientReplyWaitMs);
    if (!after.wellFormed || (after.count >= before.count && after.count != 0)) return false;
    ResetCursor(state, 0);
    state.pollMemory = LinkState::PollMemory{};
    return true;
}

}  // namespace px340
