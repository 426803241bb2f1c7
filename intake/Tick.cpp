#include "intake/Tick.h"

#include <mutex>

#include "link/Connection.h"
#include "link/Exchanges.h"
#include "link/Maintenance.h"

namespace px340 {

namespace {

struct CountAtStart {
    PollMemory::AfterCount next;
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
                state.pollMemory.PortReopened();
                return true;
            }
        }
        if (gate.StopRequested() || state.cutWaits ||
            state.clock.NowMs() - startMs >= kReopenPatienceMs) {
            return false;
        }
        state.pause.Milliseconds(kReopenStepMs);
    }
}

void SelectIfDueLocked(LinkState& state) {
    if (!state.pollMemory.SelectDue()) return;
    SelectExchangeLocked(state, state.linkedTerminalId);
    state.pollMemory.Selected();
}

CountAtStart ReadCountAndCursor(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    SelectIfDueLocked(state);
    const CountReply reply = CountExchangeLocked(state);
    const PollMemory::AfterCount next = state.pollMemory.CountRead(reply, MarkCursor(state).cursor);
    return {next, reply.count, MarkCursor(state)};
}

RecordRead ReadRecord(LinkState& state, std::uint32_t index) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    return RecordExchangeLocked(state, index);
}

// Reads the records below `cursor` that the check asks for, as often as it asks, and gives its
// verdict. Disconnect waiting ends it before the next reading: the memory stays in doubt.
PollMemory::CheckStep::Kind CheckMemoryLocked(LinkState& state, std::uint32_t cursor) {
    PollMemory::CheckStep step = state.pollMemory.StartCheck(cursor);
    while (step.kind == PollMemory::CheckStep::Read) {
        if (state.cutWaits) return PollMemory::CheckStep::Unknown;
        step = state.pollMemory.CheckRead(RecordExchangeLocked(state, step.index));
    }
    return step.kind;
}

// Checks the memory when it is in doubt; the cursor goes back to 0 only for another memory. False
// while the memory stays in doubt: nothing is fetched until two readings agree.
bool MemoryChecked(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    const std::uint32_t cursor = MarkCursor(state).cursor;
    if (!state.pollMemory.MustCheck(cursor)) return true;
    switch (CheckMemoryLocked(state, cursor)) {
        case PollMemory::CheckStep::Same:
            return true;
        case PollMemory::CheckStep::Replaced:
            ResetCursor(state, 0);
            return true;
        case PollMemory::CheckStep::Read:
        case PollMemory::CheckStep::Unknown:
            break;
    }
    return false;
}

void RememberLastRecord(LinkState& state, std::uint32_t index, const RecordRead& record) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    KeepRecordLocked(state, index, record);
}

void DoubtMemory(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    state.pollMemory.Doubt();
}

// Hands the record on and remembers it as the one before the cursor. False when the hand-off
// was refused: the cursor was set since `epoch`, or the window is gone.
bool HandOn(LinkState& state, RecordTaker& taker, const RecordRead& record, std::uint64_t epoch,
            std::uint32_t index) {
    if (!taker.AppendRecord(record.line, epoch, index)) return false;
    RememberLastRecord(state, index, record);
    return true;
}

// Stop when the tick must end here: Clear or Connect set the cursor since the count was read, or
// the reply held no first field (the index is asked for again on the next tick).
PollMemory::Fetch FetchRecord(LinkState& state, const CursorMark& mark, std::uint32_t index,
                              RecordRead& record) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    if (!EpochIsCurrent(state, mark.epoch)) return PollMemory::Fetch::Stop;
    record = RecordExchangeLocked(state, index);
    return state.pollMemory.RecordFetched(index, record.kind);
}

void ForgetUnreadable(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    state.pollMemory.PortMissing();
}

// Reads the count once and fetches each record from the cursor up to it. False when a request
// came before the fetching was done: it is carried out first, and the fetching starts again.
bool FetchNewRecords(LinkState& state, PollGate& gate, RecordTaker& taker) {
    CountAtStart start = ReadCountAndCursor(state);
    switch (start.next) {
        case PollMemory::AfterCount::Nothing:
            return true;
        case PollMemory::AfterCount::CheckRecordBefore:
            if (!MemoryChecked(state)) return true;
            start.mark = MarkCursor(state);
            break;
        case PollMemory::AfterCount::Fetch:
            break;
    }
    for (std::uint32_t index = start.mark.cursor; start.count > index; ++index) {
        if (gate.StopRequested()) return true;
        if (gate.RequestsPending()) return false;
        RecordRead record;
        switch (FetchRecord(state, start.mark, index, record)) {
            case PollMemory::Fetch::HandOn:
                if (!HandOn(state, taker, record, start.mark.epoch, index)) return true;
                break;
            case PollMemory::Fetch::PassOver:
                if (!RaiseCursor(state, start.mark.epoch, index)) return true;
                RememberLastRecord(state, index, record);
                break;
            case PollMemory::Fetch::Stop:
                return true;
        }
    }
    return true;
}

void SetClockIfAsked(LinkState& state, PollGate& gate) {
    ClockTime utc;
    if (gate.TakeClock(utc)) SetTerminalClock(state, utc);
}

// Asks again, a few times, while the reply came cut or damaged, the port is there and Disconnect
// is not waiting.
template <typename Reply, typename Ask, typename Answered>
Reply AskPatiently(LinkState& state, Reply reply, Ask ask, Answered answered) {
    for (unsigned attempt = 0; attempt < kClearAttemptsAfterErase && !answered(reply) &&
                               state.port.IsOpen() && !state.cutWaits;
         ++attempt) {
        reply = ask();
    }
    return reply;
}

// Clear hands on what the terminal stored since the last tick; false when a record could not be
// fetched or handed on.
bool HandOnUpTo(LinkState& state, PollGate& gate, RecordTaker& taker, std::uint32_t count) {
    const CursorMark mark = MarkCursor(state);
    for (std::uint32_t index = mark.cursor; count > index; ++index) {
        if (gate.StopRequested()) return false;
        SetClockIfAsked(state, gate);
        const RecordRead record = ReadRecord(state, index);
        if (record.kind != RecordReply::Line) return false;
        if (!HandOn(state, taker, record, mark.epoch, index)) return false;
    }
    return true;
}

// Whether the record before `cursor` is known as the terminal sent it, so that after the erase it
// can tell a memory that still holds it.
bool KnowsRecordBefore(LinkState& state, std::uint32_t cursor) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    return state.pollMemory.KnowsRecordBefore(cursor);
}

// Reads the record before `cursor` only to compare it after the erase: the one handed on there
// came cut, or Connect could not read it. False when it did not come whole.
bool LearnRecordBefore(LinkState& state, std::uint32_t cursor) {
    const RecordRead record = ReadRecord(state, cursor - 1);
    if (!record.whole) return false;
    RememberLastRecord(state, cursor - 1, record);
    return true;
}

// Disconnect raises the flag before it waits for the tick, and no exchange starts once it is up:
// so the erase goes out before Disconnect, or not at all, and Clear knows which.
bool EraseUnlessDisconnecting(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    if (state.cutWaits) return false;
    EraseExchangeLocked(state);
    return true;
}

enum class Erase { Sent, NotSent, Stopped };

// The erase goes out only right after a count that held still over two reads in a row and
// matches what has been handed on: so only a record stored within that last exchange can be
// erased unseen. A count read once is never acted on alone, whatever reply it was taken from.
Erase EraseOnceTheCountHolds(LinkState& state, PollGate& gate, RecordTaker& taker,
                             std::uint32_t& held) {
    bool counted = false;
    std::uint32_t previous = 0;
    for (unsigned round = 0; round < kClearCountRounds; ++round) {
        if (gate.StopRequested()) return Erase::Stopped;
        SetClockIfAsked(state, gate);
        // The next count may be the one that holds, and the erase must follow it at once: the
        // record to compare after the erase is read before it.
        const std::uint32_t cursorNow = MarkCursor(state).cursor;
        if (counted && previous == cursorNow && !KnowsRecordBefore(state, cursorNow)) {
            counted = LearnRecordBefore(state, cursorNow);
            if (!counted) continue;
        }
        const CountReply count = CountExchange(state, kPatientReplyWaitMs);
        const bool holds = count.wellFormed && counted && previous == count.count;
        counted = count.wellFormed;
        previous = count.count;
        if (!count.wellFormed) continue;
        std::uint32_t cursor = MarkCursor(state).cursor;
        if (count.count < cursor) {
            // Emptied, and maybe filled again, since the last tick, or a count read wrong: the
            // record before the cursor tells. The memory it fetched from is still there only if
            // that record is.
            DoubtMemory(state);
            counted = false;
            if (MemoryChecked(state) && count.count > MarkCursor(state).cursor) {
                HandOnUpTo(state, gate, taker, count.count);
            }
            continue;
        }
        if (count.count > cursor) {
            counted = HandOnUpTo(state, gate, taker, count.count) && counted;
            continue;
        }
        if (!holds || !KnowsRecordBefore(state, cursor)) continue;
        held = cursor;
        return EraseUnlessDisconnecting(state) ? Erase::Sent : Erase::Stopped;
    }
    return Erase::NotSent;
}

CountReply SoundCountAfterErase(LinkState& state) {
    return AskPatiently(
        state, CountReply{}, [&] { return CountExchange(state, kPatientReplyWaitMs); },
        [](const CountReply& count) { return count.wellFormed; });
}

enum class AfterErase { Done, Refused, Unsure };

// The records last handed on, read again after the erase: still there as they were only when the
// terminal kept its records.
AfterErase JudgeByTheRecordsHandedOn(LinkState& state, std::uint32_t held) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    PollMemory::CheckStep::Kind verdict = PollMemory::CheckStep::Unknown;
    for (unsigned attempt = 0;
         attempt < kClearAttemptsAfterErase && verdict == PollMemory::CheckStep::Unknown &&
         state.port.IsOpen() && !state.cutWaits;
         ++attempt) {
        verdict = CheckMemoryLocked(state, held);
    }
    if (verdict == PollMemory::CheckStep::Same) return AfterErase::Refused;
    return verdict == PollMemory::CheckStep::Replaced ? AfterErase::Done : AfterErase::Unsure;
}

// After the erase: two sound counts in a row below what was held (0 among them) are an erase
// done. As many or more is a refused erase, or records stored after a done one, which the records
// handed on tell apart. A count read once, or readings that disagree, decide nothing: the erase
// is not shown, and the memory is checked as after any doubt.
AfterErase JudgeErase(LinkState& state, std::uint32_t held) {
    CountReply count = SoundCountAfterErase(state);
    if (!count.wellFormed) return AfterErase::Unsure;
    if (held == 0) return AfterErase::Done;
    if (count.count < held) {
        count = SoundCountAfterErase(state);
        if (!count.wellFormed) return AfterErase::Unsure;
        if (count.count < held) return AfterErase::Done;
    }
    return JudgeByTheRecordsHandedOn(state, held);
}

void ClearBase(LinkState& state, PollGate& gate, RecordTaker& taker) {
    {
        std::lock_guard<std::mutex> lock(state.exchangeLock);
        state.pollMemory.ClearStarted();
        SelectIfDueLocked(state);
    }
    // What it hands on before the erase must be what this memory holds.
    if (!MemoryChecked(state)) return;
    std::uint32_t held = 0;
    if (EraseOnceTheCountHolds(state, gate, taker, held) != Erase::Sent) return;
    switch (JudgeErase(state, held)) {
        case AfterErase::Refused:
            return;
        case AfterErase::Unsure:
            DoubtMemory(state);
            return;
        case AfterErase::Done:
            break;
    }
    {
        std::lock_guard<std::mutex> lock(state.exchangeLock);
        ResetCursor(state, 0);
        state.pollMemory.Cleared();
    }
    taker.ShowCleared();
}

// Nothing asked can be carried out while the port is not there; the operator sees no change, as
// for an erase the terminal refused.
void DropRequests(PollGate& gate) {
    ClockTime unused;
    if (gate.TakeClear()) gate.ClearEnded();
    gate.TakeClock(unused);
}

}  // namespace

void RunTick(LinkState& state, PollGate& gate, RecordTaker& taker, std::uint64_t nowMs) {
    TickScope tick(gate, nowMs);
    if (!tick.entered()) return;
    if (gate.TakeConnect()) {
        LinkUp(state);
        if (!gate.StopRequested()) taker.ShowConnected();
        return;
    }
    taker.CatchUp();
    bool fetched = false;
    do {
        if (!PortIsThere(state, gate)) {
            ForgetUnreadable(state);
            DropRequests(gate);
            return;
        }
        SetClockIfAsked(state, gate);
        if (gate.TakeClear()) {
            ClearBase(state, gate, taker);
            gate.ClearEnded();
        }
        if (!fetched) fetched = FetchNewRecords(state, gate, taker);
        if (gate.StopRequested()) return;
    } while (!tick.LeaveUnlessRequested());
}

}  // namespace px340
