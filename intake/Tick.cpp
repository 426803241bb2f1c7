#include "intake/Tick.h"

#include <mutex>
#include <string>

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

// A record's line, and its reply as it came.
struct FetchedRecord {
    RecordLine line;
    std::string reply;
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
        if (gate.StopRequested() || state.clock.NowMs() - startMs >= kReopenPatienceMs) {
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
    PollMemory::AfterCount next = state.pollMemory.CountRead(reply, MarkCursor(state).cursor);
    if (next == PollMemory::AfterCount::StartHere) ResetCursor(state, reply.count);
    return {next, reply.count, MarkCursor(state)};
}

RecordReply ReadRecordLocked(LinkState& state, std::uint32_t index, FetchedRecord& record) {
    return RecordExchangeLocked(state, index, record.line, &record.reply);
}

RecordReply ReadRecord(LinkState& state, std::uint32_t index, FetchedRecord& record) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    return ReadRecordLocked(state, index, record);
}

// Reads the record before the cursor and compares it with the one handed on at that index. False
// while the memory stays in doubt: nothing is fetched until a reply tells.
bool MemoryChecked(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    const std::uint32_t cursor = MarkCursor(state).cursor;
    if (!state.pollMemory.MustCheck(cursor)) return true;
    FetchedRecord record;
    const RecordReply kind = ReadRecordLocked(state, cursor - 1, record);
    switch (state.pollMemory.RecordBeforeRead(cursor - 1, kind, record.reply)) {
        case PollMemory::Held::Same:
            return true;
        case PollMemory::Held::Replaced:
            ResetCursor(state, 0);
            return true;
        case PollMemory::Held::Unknown:
            break;
    }
    return false;
}

void RememberLastRecord(LinkState& state, std::uint32_t index, const std::string& reply) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    state.pollMemory.HandedOn(index, reply);
}

void DoubtMemory(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    state.pollMemory.CountBelowCursor();
}

// Hands the record on and remembers it as the one before the cursor. False when the hand-off
// was refused: the cursor was set since `epoch`, or the window is gone.
bool HandOn(LinkState& state, RecordTaker& taker, const FetchedRecord& record, std::uint64_t epoch,
            std::uint32_t index) {
    if (!taker.AppendRecord(record.line, epoch, index)) return false;
    RememberLastRecord(state, index, record.reply);
    return true;
}

// Stop when the tick must end here: Clear or Connect set the cursor since the count was read, or
// the reply held no first field (the index is asked for again on the next tick).
PollMemory::Fetch FetchRecord(LinkState& state, const CursorMark& mark, std::uint32_t index,
                              FetchedRecord& record) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    if (!EpochIsCurrent(state, mark.epoch)) return PollMemory::Fetch::Stop;
    return state.pollMemory.RecordRead(index, ReadRecordLocked(state, index, record));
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
        case PollMemory::AfterCount::StartHere:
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
        FetchedRecord record;
        switch (FetchRecord(state, start.mark, index, record)) {
            case PollMemory::Fetch::HandOn:
                if (!HandOn(state, taker, record, start.mark.epoch, index)) return true;
                break;
            case PollMemory::Fetch::PassOver:
                if (!RaiseCursor(state, start.mark.epoch, index)) return true;
                RememberLastRecord(state, index, record.reply);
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
        FetchedRecord record;
        if (ReadRecord(state, index, record) != RecordReply::Line) return false;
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

// Reads the record before `cursor` only to compare it later: the last one handed on may lie
// before a Connect, or the record may have been passed over. False when no reply came.
bool LearnRecordBefore(LinkState& state, std::uint32_t cursor) {
    FetchedRecord record;
    if (ReadRecord(state, cursor - 1, record) == RecordReply::None) return false;
    RememberLastRecord(state, cursor - 1, record.reply);
    return true;
}

// Disconnect raises the flag, then waits for the exchange under way: so the erase goes out before
// Disconnect, or not at all.
bool EraseUnlessDisconnecting(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    if (state.cutWaits) return false;
    EraseExchangeLocked(state);
    return true;
}

// After a Connect that read no count, the first sound one is the start: what the terminal held
// then is not handed on, here as on a tick.
void TakeStartIfUnknown(LinkState& state, const CountReply& count) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    if (state.pollMemory.TakeStart(count)) ResetCursor(state, count.count);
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
        TakeStartIfUnknown(state, count);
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

// After the erase: a count below what was held (0 among them) is an erase done. As many or more
// is a refused erase, or records stored after a done one: the last record handed on tells them
// apart, still there as it was only when the terminal kept its records.
bool EraseWasDone(LinkState& state, std::uint32_t held) {
    const CountReply after = AskPatiently(
        state, CountReply{}, [&] { return CountExchange(state, kPatientReplyWaitMs); },
        [](const CountReply& count) { return count.wellFormed; });
    if (!after.wellFormed) return false;
    if (held == 0 || after.count < held) return true;
    FetchedRecord record;
    const RecordReply kind = AskPatiently(
        state, RecordReply::None, [&] { return ReadRecord(state, held - 1, record); },
        [](RecordReply read) { return read != RecordReply::None; });
    if (kind == RecordReply::None) return false;
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    return record.reply != state.pollMemory.LastRecordReply();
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
    if (!EraseWasDone(state, held)) return;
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
    gate.TakeClear();
    gate.TakeClock(unused);
}

}  // namespace

void RunTick(LinkState& state, PollGate& gate, RecordTaker& taker, std::uint64_t nowMs) {
    TickScope tick(gate, nowMs);
    if (!tick.entered()) return;
    taker.CatchUp();
    bool fetched = false;
    do {
        if (!PortIsThere(state, gate)) {
            ForgetUnreadable(state);
            DropRequests(gate);
            return;
        }
        SetClockIfAsked(state, gate);
        if (gate.TakeClear()) ClearBase(state, gate, taker);
        if (!fetched) fetched = FetchNewRecords(state, gate, taker);
        if (gate.StopRequested()) return;
    } while (!tick.LeaveUnlessRequested());
}

}  // namespace px340
