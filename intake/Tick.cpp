#include "intake/Tick.h"

#include <mutex>

#include "intake/ClearRun.h"
#include "link/Connection.h"
#include "link/Exchanges.h"
#include "link/Maintenance.h"

namespace px340 {

namespace {

// One tick's work. It holds the line from its start to its end, and lets it go only while it waits
// for the window: so no exchange of another thread comes between its count and its fetching, or
// between Clear's count and its erase, and the port never closes under it.
class Tick {
  public:
    Tick(LinkState& line, PollState& poll, PollGate& gate, RecordTaker& taker)
        : line_(line),
          poll_(poll),
          memory_(poll.memory),
          gate_(gate),
          taker_(taker),
          held_(line.exchangeLock) {}

    void MakeConnectExchanges();
    bool ReopenPortIfGone();
    void SetClockIfAsked();
    void Clear();
    bool FetchNewRecords();

  private:
    // While the tick waits for the window's thread: no lock is held across such a wait.
    class LineLetGo {
      public:
        explicit LineLetGo(std::unique_lock<std::mutex>& held) : held_(held) { held_.unlock(); }
        ~LineLetGo() { held_.lock(); }
        LineLetGo(const LineLetGo&) = delete;
        LineLetGo& operator=(const LineLetGo&) = delete;

      private:
        std::unique_lock<std::mutex>& held_;
    };

    void StartAtConnectsCount(const CountReply& count);
    void SelectIfDue();
    bool CheckTheRecordBeforeTheCursor();
    PollMemory::CheckStep::Kind CheckBelow(std::uint32_t cursor);
    bool FetchRecord(std::uint32_t index);
    bool HandOn(const RecordRead& record, std::uint32_t index);
    void PassBy(const RecordRead& record, std::uint32_t index);
    void ConfirmTheLastRecord();
    bool FetchUpTo(std::uint32_t count);
    bool HandOnUpTo(std::uint32_t count);
    bool ConfirmRecordBefore();
    bool EraseUnlessDisconnecting();
    bool LineUsable() const { return line_.port.IsOpen() && !line_.cutWaits; }
    void ShowCleared();

    LinkState& line_;
    PollState& poll_;
    PollMemory& memory_;
    PollGate& gate_;
    RecordTaker& taker_;
    std::unique_lock<std::mutex> held_;
};

// The cursor starts at the count read, and the record just before it is kept, so that a memory
// replaced before the first record stored since Connect is told like any other. Without a sound
// count (a silent terminal, or readings that never agreed), or without two readings that agree on
// the record before it, it starts at 0: every record stored from now on must reach the log, and
// what the terminal held already cannot be told from what is scanned before it answers. None
// there, read twice, is a memory emptied since its count: all it holds is new.
void Tick::StartAtConnectsCount(const CountReply& count) {
    memory_.Connected();
    poll_.cursor = 0;
    if (!count.wellFormed || count.count == 0) return;
    const std::uint32_t before = count.count - 1;
    const RecordRead agreed = RecordAtConnectLocked(line_, before);
    if (!agreed.whole || agreed.stored.empty()) return;
    memory_.KeptAtConnect(before, agreed);
    poll_.cursor = count.count;
}

void Tick::MakeConnectExchanges() {
    StartAtConnectsCount(ConnectExchangesLocked(line_));
    if (gate_.StopRequested()) return;
    LineLetGo waiting(held_);
    taker_.ShowConnected();
}

// False while the port is not back, or when Disconnect asked the tick to stop.
bool Tick::ReopenPortIfGone() {
    const std::uint64_t startMs = line_.clock.NowMs();
    for (;;) {
        if (line_.port.IsOpen()) return true;
        if (ReopenPortLocked(line_)) {
            memory_.PortReopened();
            return true;
        }
        if (gate_.StopRequested() || line_.cutWaits ||
            line_.clock.NowMs() - startMs >= kReopenPatienceMs) {
            memory_.PortMissing();
            return false;
        }
        line_.pause.Milliseconds(kReopenStepMs);
    }
}

void Tick::SetClockIfAsked() {
    ClockTime utc;
    if (gate_.TakeClock(utc)) SetTerminalClockLocked(line_, utc);
}

void Tick::SelectIfDue() {
    if (!memory_.SelectDue()) return;
    SelectExchangeLocked(line_, line_.linkedTerminalId);
    memory_.Selected();
}

// Checks the memory when it is in doubt; the cursor goes back to 0 only for another memory. False
// while the memory stays in doubt: nothing is fetched until two readings agree.
bool Tick::CheckTheRecordBeforeTheCursor() {
    if (!memory_.MustCheck(poll_.cursor)) return true;
    switch (CheckBelow(poll_.cursor)) {
        case PollMemory::CheckStep::Same:
            return true;
        case PollMemory::CheckStep::Replaced:
            poll_.cursor = 0;
            return true;
        case PollMemory::CheckStep::Read:
        case PollMemory::CheckStep::Unknown:
            break;
    }
    return false;
}

// Reads the records below `cursor` that the check asks for, as often as it asks, and gives its
// verdict. Disconnect waiting ends it before the next reading: the memory stays in doubt.
PollMemory::CheckStep::Kind Tick::CheckBelow(std::uint32_t cursor) {
    PollMemory::CheckStep step = memory_.StartCheck(cursor);
    while (step.kind == PollMemory::CheckStep::Read) {
        if (line_.cutWaits) return PollMemory::CheckStep::Unknown;
        step = memory_.CheckRead(RecordExchangeLocked(line_, step.index));
    }
    return step.kind;
}

// False when the hand-off was refused (the window is gone): the cursor stays.
bool Tick::HandOn(const RecordRead& record, std::uint32_t index) {
    bool taken;
    {
        LineLetGo waiting(held_);
        taken = taker_.AppendRecord(record.line);
    }
    if (taken) PassBy(record, index);
    return taken;
}

// The cursor moves past the record, which is remembered as the one before it.
void Tick::PassBy(const RecordRead& record, std::uint32_t index) {
    poll_.cursor = index + 1;
    memory_.HandedOn(index, record);
}

// The last record handed on is read once more once the tick's hand-offs are done, where the
// reading delays none of them, and stays kept only when the two readings agree: a bit flipped in
// its one reading could later make the memory look replaced.
void Tick::ConfirmTheLastRecord() {
    const std::uint32_t last = poll_.cursor - 1;
    if (poll_.cursor == 0 || !memory_.SecondReadingDue(last) || !LineUsable()) return;
    if (gate_.StopRequested()) return;
    memory_.ReadAgain(last, RecordExchangeLocked(line_, last));
}

// Reads the count once and fetches each record from the cursor up to it. False when a request
// came before the fetching was done: it is carried out first, and the fetching starts again.
bool Tick::FetchNewRecords() {
    SelectIfDue();
    const CountReply count = CountExchangeLocked(line_);
    switch (memory_.CountRead(count, poll_.cursor)) {
        case PollMemory::AfterCount::Nothing:
            return true;
        case PollMemory::AfterCount::CheckRecordBefore:
            if (!CheckTheRecordBeforeTheCursor()) return true;
            break;
        case PollMemory::AfterCount::Fetch:
            break;
    }
    const std::uint32_t from = poll_.cursor;
    const bool done = FetchUpTo(count.count);
    if (poll_.cursor != from) ConfirmTheLastRecord();
    return done;
}

bool Tick::FetchUpTo(std::uint32_t count) {
    for (std::uint32_t index = poll_.cursor; count > index; ++index) {
        if (gate_.StopRequested()) return true;
        if (gate_.RequestsPending()) return false;
        if (!FetchRecord(index)) return true;
    }
    return true;
}

// Fetches the record at `index` and hands it on, or passes it over when it never holds a first
// field, so that it does not hold back every record behind it. False when the fetching stops
// there: the reply held no first field (the index is asked for again later), or the hand-off was
// refused.
bool Tick::FetchRecord(std::uint32_t index) {
    const RecordRead record = RecordExchangeLocked(line_, index);
    switch (memory_.RecordFetched(index, record.kind)) {
        case PollMemory::Fetch::HandOn:
            return HandOn(record, index);
        case PollMemory::Fetch::PassOver:
            PassBy(record, index);
            return true;
        case PollMemory::Fetch::Stop:
            break;
    }
    return false;
}

// Clear hands on what the terminal stored since the last tick; false when a record could not be
// fetched or handed on.
bool Tick::HandOnUpTo(std::uint32_t count) {
    for (std::uint32_t index = poll_.cursor; count > index; ++index) {
        if (gate_.StopRequested()) return false;
        SetClockIfAsked();
        if (!FetchRecord(index)) return false;
    }
    return true;
}

// Just before the count the erase follows, the record before the cursor is checked as after any
// doubt: what it reads then is what tells a refused erase from a done one, so it must be this
// memory's, read twice alike. False when the check could not tell, or found another memory (the
// cursor is then back at 0, with records to hand on first).
bool Tick::ConfirmRecordBefore() {
    const std::uint32_t cursor = poll_.cursor;
    memory_.Doubt();
    if (!CheckTheRecordBeforeTheCursor() || poll_.cursor != cursor) return false;
    if (cursor >= 2 && memory_.KeepsBeforeLastAt(cursor - 2)) {
        memory_.BeforeLastReadAgain(RecordExchangeLocked(line_, cursor - 2));
    }
    return true;
}

// Disconnect raises the flag before it waits for the tick, and no exchange starts once it is up:
// so the erase goes out before Disconnect, or not at all, and Clear knows which.
bool Tick::EraseUnlessDisconnecting() {
    if (line_.cutWaits) return false;
    EraseExchangeLocked(line_);
    return true;
}

void Tick::ShowCleared() {
    poll_.cursor = 0;
    memory_.Cleared();
    LineLetGo waiting(held_);
    taker_.ShowCleared();
}

void Tick::Clear() {
    memory_.ClearStarted();
    SelectIfDue();
    ClearRun run;
    ClearRun::Step step = run.Start(memory_.MustCheck(poll_.cursor));
    for (;;) {
        switch (step.kind) {
            case ClearRun::Step::Check:
                step = run.Checked(CheckTheRecordBeforeTheCursor(), poll_.cursor);
                break;
            case ClearRun::Step::Round:
                if (gate_.StopRequested()) return;
                SetClockIfAsked();
                step = run.RoundStarted(poll_.cursor);
                break;
            case ClearRun::Step::ConfirmRecordBefore:
                step = run.Confirmed(ConfirmRecordBefore(), poll_.cursor);
                break;
            case ClearRun::Step::Count: {
                const CountReply count = CountExchangeLocked(line_, kPatientReplyWaitMs);
                const PollMemory::AfterCount says = memory_.CountSays(count, poll_.cursor);
                step = run.Counted(count, says, poll_.cursor);
                break;
            }
            case ClearRun::Step::HandOnUpTo:
                step = run.HandedOn(HandOnUpTo(step.index));
                break;
            case ClearRun::Step::Erase:
                step = run.Erased(EraseUnlessDisconnecting());
                break;
            case ClearRun::Step::CountAfterErase:
                step = LineUsable()
                           ? run.CountedAfterErase(CountExchangeLocked(line_, kPatientReplyWaitMs))
                           : run.LineLost();
                break;
            case ClearRun::Step::CheckAfterErase:
                step =
                    LineUsable() ? run.CheckedAfterErase(CheckBelow(step.index)) : run.LineLost();
                break;
            case ClearRun::Step::ShowCleared:
                ShowCleared();
                return;
            case ClearRun::Step::Doubt:
                memory_.Doubt();
                return;
            case ClearRun::Step::End:
                return;
        }
    }
}

// Nothing asked can be carried out while the port is not there; the operator sees no change, as
// for an erase the terminal refused.
void DropRequests(PollGate& gate) {
    ClockTime unused;
    if (gate.TakeClear()) gate.ClearEnded();
    gate.TakeClock(unused);
}

}  // namespace

void RunTick(LinkState& line, PollState& poll, PollGate& gate, RecordTaker& taker,
             std::uint64_t nowMs) {
    TickScope scope(gate, nowMs);
    if (!scope.entered()) return;
    if (gate.TakeConnect()) {
        Tick(line, poll, gate, taker).MakeConnectExchanges();
        return;
    }
    taker.CatchUp();
    Tick tick(line, poll, gate, taker);
    bool fetched = false;
    do {
        if (!tick.ReopenPortIfGone()) {
            DropRequests(gate);
            return;
        }
        tick.SetClockIfAsked();
        if (gate.TakeClear()) {
            tick.Clear();
            gate.ClearEnded();
        }
        if (!fetched) fetched = tick.FetchNewRecords();
        if (gate.StopRequested()) return;
    } while (!scope.LeaveUnlessRequested());
}

}  // namespace px340
