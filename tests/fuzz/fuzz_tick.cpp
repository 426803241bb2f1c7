// Any run of replies, one per frame the link sends, through several ticks of the poll, with Clear,
// Set time or Connect between ticks, Clear or Set time asked just before a hand-off, and the
// adapter pulled out and put back: whatever the terminal or the noise on the line sends back,
// every frame is one the rules account for, and the lines handed on, the cursor and what the log
// says keep their rules.
//
// The input is a list of chunks as FuzzedDataProvider cuts strings ("\\" then any other byte ends
// a chunk, "\\\\" is one backslash). Each frame the port takes is answered with the next chunk;
// a chunk of just 0x7F and a letter is instead something that happens: 'C' Clear, 'S' Set time,
// 'K' Connect, 'U' the adapter pulled out and 'P' put back, when the tick in progress has ended
// ('C' and 'S' then run a tick at once, as the timer does for them); 'T' the next tick, whatever
// comes after; 'c' Clear and 's' Set time asked just before the next hand-off, which the same tick
// carries out; 'L' a line error with the reply to the next frame.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "intake/Tick.h"
#include "link/Connection.h"
#include "link/Exchanges.h"
#include "link/Frames.h"
#include "tests/core/FakeLink.h"

namespace px340 {
namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_tick: broken: %s\n", what);
    std::abort();
}

#define CHECK(condition)                    \
    do {                                    \
        if (!(condition)) Fail(#condition); \
    } while (0)

constexpr char kActionMark = 0x7F;
constexpr std::size_t kMaxChunks = 2048;
constexpr int kMaxTicks = 64;
// The tick the timer runs at once for what the operator asked, well inside the gate's spacing.
constexpr std::uint64_t kRunSoonMs = 1;
constexpr std::uint64_t kTimerPeriodMs = 1000;

// Connect and the poll select terminal 0: the ID field is never changed here.
const std::string kSelectFrame("\002D00\r");
const std::string kCountFrame("\002N\r");
const std::string kEraseFrame("\002E\r");
// Set time pressed at this UTC time: the terminal's clock is four hours ahead, into the next
// year, and the frame carries the zero after its CR.
const ClockTime kClockAsked{2026, 12, 31, 22, 15, 30};
const std::string kClockFrame("\002S20270101021530\r\0", 18);

enum class Action {
    None,
    Clear,
    ClockSet,
    Connect,
    ClearBeforeHandOff,
    ClockBeforeHandOff,
    Unplug,
    PlugIn,
    Tick,
    LineError
};

Action ActionOf(const std::string& chunk) {
    if (chunk.size() != 2 || chunk[0] != kActionMark) return Action::None;
    switch (chunk[1]) {
        case 'C':
            return Action::Clear;
        case 'S':
            return Action::ClockSet;
        case 'K':
            return Action::Connect;
        case 'c':
            return Action::ClearBeforeHandOff;
        case 's':
            return Action::ClockBeforeHandOff;
        case 'U':
            return Action::Unplug;
        case 'P':
            return Action::PlugIn;
        case 'T':
            return Action::Tick;
        case 'L':
            return Action::LineError;
        default:
            return Action::None;
    }
}

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Fewer bytes than a count reply's fixed offsets, or a record reply's before its first field, are
// a reply cut short, which the link waits on even once the line goes quiet.
constexpr std::size_t kShortestCountReply = 6;
constexpr std::size_t kShortestRecordReply = 8;
constexpr std::size_t kShortestOtherReply = 1;

std::size_t ShortestWholeReplyTo(const std::string& frame) {
    if (frame == "\002N\r") return kShortestCountReply;
    if (frame.size() > 1 && frame[1] == 'G') return kShortestRecordReply;
    return kShortestOtherReply;
}

// A reply as the link gets to read it: what one read brings, nothing at all of one that came with
// a line error, and ended by its end byte or by the quiet line after it. What it reads as is left
// to the link's own readers, so that the model cannot drift from them.
struct ReplyEnding {
    bool endByteExpected = false;
    unsigned cutInARow = 0;
};

struct ReplySeen {
    ReplyBuffer buffer;

    ReplySeen() = default;
    // `ending` is what the link has learnt of this terminal: once a reply ended with its end
    // byte, one that goes quiet without it is cut, and only after a run of such replies do the
    // next ones end quiet again.
    ReplySeen(const std::string& reply, bool lineError, std::size_t shortestWhole,
              ReplyEnding& ending) {
        bool& endByteExpected = ending.endByteExpected;
        buffer.arrived = std::min(reply.size(), kReplyBufferSize);
        std::memcpy(buffer.bytes, reply.data(), buffer.arrived);
        // A full buffer stops the read before the line can be seen to go quiet.
        const bool quiet = buffer.arrived >= shortestWhole && buffer.arrived < kReplyBufferSize &&
                           !ReplyEndsWithEndByte(buffer);
        buffer.lineWentQuiet = quiet && !endByteExpected;
        if (buffer.arrived > 0 && ReplyEndsWithEndByte(buffer)) {
            endByteExpected = true;
            ending.cutInARow = 0;
        }
        if (quiet && endByteExpected && ++ending.cutInARow >= kCutRepliesBeforeEndingQuiet) {
            endByteExpected = false;
            ending.cutInARow = 0;
        }
        buffer.damaged = lineError;
        if (lineError) {
            buffer.arrived = 0;
            buffer.lineWentQuiet = false;
        }
    }

    std::string Arrived() const { return std::string(buffer.bytes, buffer.arrived); }
    bool Silent() const { return buffer.arrived == 0 && !buffer.damaged; }
    std::uint32_t Count() const { return ReadCountReply(buffer).count; }
    bool CountWellFormed() const { return ReadCountReply(buffer).wellFormed; }
    FirstField Field() const { return FindFirstField(buffer); }
    RecordReply Kind() const {
        const FirstField field = Field();
        if (field.found) return RecordReply::Line;
        // A reply whose start is in doubt says nothing of the record.
        return ReplyIsWhole(buffer) && !field.ambiguous ? RecordReply::Unreadable
                                                        : RecordReply::None;
    }
    // Only a whole reply says what the terminal stored at the index; one that holds no record at
    // all is never whole.
    bool Whole() const { return Kind() != RecordReply::None && ReplyIsWhole(buffer); }
    // What the terminal stored there, when the reply came whole: its bytes from the first field's
    // offset on, counted from the reply's own start (noise ahead of it is no part of it), without
    // the CR and LF that end it.
    std::optional<std::string> Stored() const {
        if (!Whole()) return std::nullopt;
        const FirstField field = Field();
        const char* first = field.found ? field.begin : buffer.bytes + kFirstFieldOffset;
        std::string stored = first < buffer.bytes + buffer.arrived
                                 ? std::string(first, buffer.bytes + buffer.arrived)
                                 : std::string();
        while (!stored.empty() && (stored.back() == kFrameEnd || stored.back() == '\n')) {
            stored.pop_back();
        }
        return stored;
    }
    std::string FieldText() const {
        const FirstField field = Field();
        return std::string(field.begin, field.length);
    }
};

// strtol is not instrumented, so a count far out, or a cursor that Connect set far out,
// is no new coverage by itself and its input would not stay in the corpus. A branch per range,
// in an instance of its own for each place, gives these states edges of their own.
template <int Place>
void Landmark(std::uint32_t value) {
    static volatile unsigned reached[5];
    if (value == 0) {
        ++reached[0];
    } else if (value <= 0xFF) {
        ++reached[1];
    } else if (value <= 0xFFFF) {
        ++reached[2];
    } else if (value < 0xFFFF0000u) {
        ++reached[3];
    } else {
        ++reached[4];
    }
}

// Each step of a row (towards passing a record over, through Clear's rounds, its asking again
// after the erase) is reached by the same edges in the poll; a branch of its own for each step,
// up to `Last`, keeps an input that gets one step further in the corpus.
template <int Place, unsigned Last>
void StepLandmark(unsigned step) {
    static volatile unsigned reached;
    if constexpr (Last > 0) {
        if (step == Last) {
            ++reached;
            return;
        }
        StepLandmark<Place, Last - 1>(step);
    }
}

// A record line as handed on: exactly the first field of the reply to its index, nothing cut at a
// zero, nothing from past what arrived.
void CheckRecordLine(const RecordLine& line, const std::string& field) {
    const std::size_t length = strnlen(line.text, sizeof line.text);
    CHECK(length < sizeof line.text);
    CHECK(length == line.length);
    CHECK(std::string(line.text, length) == field + "\r\n");
}

std::uint32_t RecordIndexOf(const std::string& frame, std::uint32_t cursor) {
    const bool wellFormed = frame.size() == 7 && frame[0] == '\x02' && frame[1] == 'G' &&
                            std::all_of(frame.begin() + 2, frame.begin() + 6, IsUpperHex) &&
                            frame[6] == '\r';
    if (!wellFormed) {
        std::fprintf(stderr, "fuzz_tick: record frame for cursor %08X:", cursor);
        for (unsigned char byte : frame) std::fprintf(stderr, " %02X", byte);
        std::fprintf(stderr, "\n");
    }
    CHECK(wellFormed);
    return static_cast<std::uint32_t>(std::strtoul(frame.substr(2, 4).c_str(), nullptr, 16));
}

// Only one thread here: no tick is ever running while Connect stops the poll.
class NoWindow : public WindowThread {
  public:
    bool Run(const std::function<void()>& task) override {
        task();
        return true;
    }
    void ServeFor(unsigned) override {}
};

// A record as the terminal stored it, at its index.
struct KeptRecord {
    std::uint32_t index = 0;
    std::string stored;
    // Two readings agreed on it, so that one reading against two can no longer outweigh it.
    bool confirmed = false;
};

// The poll's memory from tick to tick, as the rules put it, kept apart from the link's own.
struct PollModel {
    // The memory may not be the one the records below the cursor came from.
    bool inDoubt = false;
    unsigned silentTicks = 0;
    bool selectDue = false;
    std::uint32_t unreadableIndex = 0;
    unsigned unreadableTicks = 0;
    // The last two records handed on (or passed over, or read at Connect, by a check or before
    // an erase), each only when its reply came whole; one kept with none kept just below it only
    // when a second reading agreed.
    std::optional<KeptRecord> last;
    std::optional<KeptRecord> beforeLast;

    const KeptRecord* KeptAt(std::uint32_t index) const {
        if (last && last->index == index) return &*last;
        if (beforeLast && beforeLast->index == index) return &*beforeLast;
        return nullptr;
    }

    // The record at `index` joins the ones kept: the last one stays, as the one before, only when
    // it lies just below; a record whose reply came cut is not known at all.
    void Keep(std::uint32_t index, const std::optional<std::string>& stored) {
        const bool neighbour = index > 0 && last && last->index == index - 1;
        beforeLast = neighbour ? last : std::nullopt;
        last = stored ? std::optional<KeptRecord>(KeptRecord{index, *stored}) : std::nullopt;
    }

    // A record kept alone came in one reading, and a bit flipped in it would later make the
    // memory look replaced: it is read at once a second time.
    bool SecondReadingDue(std::uint32_t index) const {
        return last && last->index == index && !last->confirmed &&
               !(index > 0 && beforeLast && beforeLast->index == index - 1);
    }

    // Two readings that disagree, or a second one cut, leave nothing known there.
    void SecondReading(const std::optional<std::string>& stored) {
        if (!stored || *stored != last->stored) {
            last.reset();
            return;
        }
        last->confirmed = true;
    }

    void Forget() {
        last.reset();
        beforeLast.reset();
    }
};

// The check of a memory in doubt, one reading at a time. Another memory is told only by two
// whole readings that agree with each other and not with what was kept; and since what was kept
// of the last record came in one reading too, when the one before it is kept as well, that one
// must disagree the same way. A record kept alone was read twice when it was kept, and only so
// outweighs two readings: against one a check took in a single reading, two agreeing readings of
// a record are taken, as where nothing is kept, for the record the cursor passed. Where nothing
// is kept, a record there is taken for that one, and only none there, read twice alike, is
// another memory.
class CheckModel {
  public:
    enum class Verdict { ReadAgain, Same, Replaced, Unknown };
    // A check never asks for more: twice the last record kept, twice the one before it.
    static constexpr unsigned kMostReads = 4;

    // The record read first: the last one kept below the cursor.
    void Start(const PollModel& memory, std::uint32_t cursor) {
        *this = CheckModel{};
        const bool lastCut = cursor >= 2 && !memory.KeptAt(cursor - 1);
        const KeptRecord* before = lastCut ? memory.KeptAt(cursor - 2) : nullptr;
        index_ = before ? cursor - 2 : cursor - 1;
    }

    std::uint32_t Index() const { return index_; }

    // The reply to the record asked for; with the verdict, the memory is as the check leaves it.
    Verdict Read(PollModel& memory, const ReplySeen& reply) {
        CHECK(++reads_ <= kMostReads);
        StepLandmark<4, kMostReads>(reads_);
        const Verdict verdict = Judge(memory, reply);
        StepLandmark<5, 4>(static_cast<unsigned>(verdict) + 1);
        switch (verdict) {
            case Verdict::ReadAgain:
                break;
            case Verdict::Same:
                memory.inDoubt = false;
                break;
            case Verdict::Replaced:
                memory.Forget();
                memory.inDoubt = false;
                break;
            case Verdict::Unknown:
                memory.inDoubt = true;
                break;
        }
        return verdict;
    }

  private:
    Verdict Judge(PollModel& memory, const ReplySeen& reply) {
        // A cut, damaged or missing reply says nothing of what is stored.
        const std::optional<std::string> stored = reply.Stored();
        if (!stored) return Verdict::Unknown;
        if (const KeptRecord* kept = memory.KeptAt(index_)) {
            return AgainstKept(memory, *kept, *stored, reply.Kind());
        }
        if (reply.Kind() == RecordReply::Line) {
            memory.last = KeptRecord{index_, *stored};
            return Verdict::Same;
        }
        if (!Differs(*stored)) return Verdict::ReadAgain;
        return *stored == *differing_ ? Verdict::Replaced : Verdict::Unknown;
    }

    Verdict AgainstKept(PollModel& memory, const KeptRecord& kept, const std::string& stored,
                        RecordReply kind) {
        if (stored == kept.stored) {
            // The one before agrees: it was the last one's reading that came wrong.
            if (lastAsRead_) memory.last->stored = *lastAsRead_;
            return Verdict::Same;
        }
        if (!Differs(stored)) return Verdict::ReadAgain;
        if (stored != *differing_) return Verdict::Unknown;
        const bool atLast = !lastAsRead_ && memory.last && memory.last->index == index_;
        if (atLast && index_ > 0 && memory.KeptAt(index_ - 1)) {
            lastAsRead_ = stored;
            differing_.reset();
            --index_;
            return Verdict::ReadAgain;
        }
        if (atLast && !memory.last->confirmed && kind == RecordReply::Line) {
            memory.last = KeptRecord{index_, stored, true};
            return Verdict::Same;
        }
        return Verdict::Replaced;
    }

    // False for the first reading that differs, which is kept for the next to agree with.
    bool Differs(const std::string& stored) {
        if (differing_) return true;
        differing_ = stored;
        return false;
    }

    std::uint32_t index_ = 0;
    unsigned reads_ = 0;
    std::optional<std::string> differing_;
    // What two readings agreed the last record holds, while the one before it is read.
    std::optional<std::string> lastAsRead_;
};

// Where a tick is, by the rules: which frame may come next. A tick goes round its passes while
// something asked waits: Set time, then Clear, then the fetching, until a fetch has ended.
enum class Stage {
    PassStart,
    ClearSelect,
    ClearCheck,
    ClearCount,
    ClearLowCheck,
    ClearHandOn,
    ClearErase,
    CountAfterErase,
    SecondCountAfterErase,
    CheckAfterErase,
    ClearEnd,
    FetchStart,
    FetchCount,
    FetchCheck,
    FetchRecord,
    PassEnd,
    Over
};

class Run : public RecordTaker {
  public:
    explicit Run(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {
        port_.lineErrorOn = [this](const std::string&) { return TakeLineError(); };
        port_.script = [this](const std::string& frame, std::string& reply) {
            return Answer(frame, reply);
        };
        port_.Open(1);
        gate_.Open();
        epoch_ = MarkCursor(state_).epoch;
    }

    bool Done() const { return chunks_.empty(); }

    // Carries out what happens between ticks at the front, if anything does; false when a tick
    // comes next.
    bool Act() {
        const Action action = chunks_.empty() ? Action::None : ActionOf(chunks_.front());
        if (action == Action::None || action == Action::LineError) return false;
        chunks_.pop_front();
        switch (action) {
            // Lets ticks pass while nothing answers them, as with the adapter out.
            case Action::Tick:
                return false;
            case Action::Connect:
                ConnectAgain();
                break;
            case Action::Unplug:
                port_.Unplug();
                plugged_ = false;
                // The handle open now never works again, even once the adapter is back.
                if (port_.IsOpen()) handleDead_ = true;
                break;
            case Action::PlugIn:
                port_.PlugIn();
                plugged_ = true;
                break;
            // Between ticks, the next hand-off is no nearer than the tick the request brings.
            case Action::Clear:
            case Action::ClearBeforeHandOff:
                AskAndRunSoon(clearAsked_, gate_.RequestClear());
                break;
            default:
                AskAndRunSoon(clockAsked_, gate_.RequestClock(kClockAsked));
                break;
        }
        return true;
    }

    void Tick(std::uint64_t afterMs = kTimerPeriodMs) {
        const CursorMark start = MarkCursor(state_);
        CHECK(start.cursor == cursor_);
        CHECK(start.epoch == epoch_);
        tick_ = TickSeen{};
        clear_ = ClearSeen{};
        const bool silentlyClosed = FindPort();
        if (silentlyClosed) CarryOutUnheard();
        if (!tick_.live) tick_.stage = Stage::Over;
        step_ = Step::Tick;
        nowMs_ += afterMs;
        RunTick(state_, gate_, *this, nowMs_);
        step_ = Step::Idle;
        CheckTickEnd(silentlyClosed);
    }

    void CatchUp() override {
        CHECK(step_ == Step::Tick);
        ++tick_.catchUps;
    }

    bool AppendRecord(const RecordLine& line, std::uint64_t epoch, std::uint32_t index) override {
        CHECK(step_ == Step::Tick);
        CHECK(line_.due);
        line_.due = false;
        CHECK(epoch == epoch_);
        CHECK(index == line_.index);
        CheckRecordLine(line, line_.field);
        AskBeforeHandOff();
        // As the log does; with one thread, nothing sets the cursor between a reply and its
        // hand-off.
        CHECK(RaiseCursor(state_, epoch, index));
        HandedOn(index);
        KeepRecord(index, line_.stored);
        return true;
    }

    void ShowCleared() override {
        CHECK(step_ == Step::Tick);
        CHECK(tick_.stage == Stage::ClearEnd);
        CHECK(clear_.done);
        CHECK(!clear_.shown);
        clear_.shown = true;
        const CursorMark mark = MarkCursor(state_);
        CHECK(mark.cursor == 0);
        CHECK(mark.epoch == epoch_);
    }

    void ShowConnected() override {
        CHECK(step_ == Step::Connect);
        CHECK(!connect_.shown);
        connect_.shown = true;
    }

  private:
    enum class Step { Idle, Tick, Connect };

    struct TickSeen {
        // The tick gets as far as its exchanges with a port that works.
        bool live = false;
        Stage stage = Stage::PassStart;
        // A fetch has ended, at its count or at a reply that ends it: no other follows.
        bool fetched = false;
        // Of the fetch under way.
        bool selectDue = false;
        bool selectSent = false;
        bool countSeen = false;
        std::uint32_t count = 0;
        unsigned catchUps = 0;
    };

    struct ClearSeen {
        unsigned round = 0;
        // The record before the cursor was read in this round, so its count comes next.
        bool learned = false;
        // As Clear keeps them: the count of the last round, and whether it may confirm the next.
        bool counted = false;
        std::uint32_t previous = 0;
        // As the rules put it: the last well-formed count of this Clear.
        std::optional<std::uint32_t> lastWellFormed;
        std::uint32_t target = 0;
        std::uint32_t held = 0;
        // Of the sound count after the erase under way, or of the checks against the records
        // handed on.
        unsigned attempts = 0;
        bool done = false;
        bool shown = false;
        // What it hands on before the erase must come from the memory the cursor stands in.
        bool checkDue = false;
    };

    // A reply held a first field: its line is handed on before any other frame goes out.
    struct LineDue {
        bool due = false;
        std::uint32_t index = 0;
        std::string field;
        std::optional<std::string> stored;
    };

    struct ConnectSeen {
        std::size_t frames = 0;
        std::size_t counts = 0;
        std::uint32_t count = 0;
        bool wellFormed = false;
        // The last count reply neither came whole and well-formed nor was silent: Connect asks
        // again, three times at most.
        bool askAgain = false;
        // The record before the count, read once the count is known, and what it stored; and
        // what its second reading stored, since nothing is kept before it.
        bool recordRead = false;
        std::optional<std::string> stored;
        bool readAgain = false;
        std::optional<std::string> storedAgain;
        // The tick that made the exchanges had the connected buttons shown.
        bool shown = false;

        bool CountsOver() const { return counts > 0 && (!askAgain || counts == 3); }
    };

    bool TakeLineError() {
        if (chunks_.empty() || ActionOf(chunks_.front()) != Action::LineError) return false;
        chunks_.pop_front();
        lineError_ = true;
        return true;
    }

    bool Answer(const std::string& frame, std::string& reply) {
        if (!chunks_.empty() && ActionOf(chunks_.front()) == Action::None) {
            reply = std::move(chunks_.front());
            chunks_.pop_front();
        }
        const ReplySeen seen(reply, std::exchange(lineError_, false), ShortestWholeReplyTo(frame),
                             ending_);
        switch (step_) {
            case Step::Tick:
                TickFrame(frame, seen);
                break;
            case Step::Connect:
                ConnectFrame(frame, seen);
                break;
            case Step::Idle:
                Fail("a frame outside any tick or Connect");
        }
        return true;
    }

    // Pressed between ticks: the timer runs a tick at once for it, when the poll took it.
    void AskAndRunSoon(bool& asked, bool taken) {
        CHECK(taken == polling_);
        if (!taken) return;
        asked = true;
        Tick(kRunSoonMs);
    }

    // 'c' and 's' at the front: asked just before this hand-off, while the tick runs.
    void AskBeforeHandOff() {
        for (; !chunks_.empty(); chunks_.pop_front()) {
            const Action action = ActionOf(chunks_.front());
            if (action == Action::ClearBeforeHandOff) {
                CHECK(gate_.RequestClear());
                // Pressed again while a Clear runs, it is the same Clear.
                clearAsked_ = clearAsked_ || !ClearRunning();
            } else if (action == Action::ClockBeforeHandOff) {
                CHECK(gate_.RequestClock(kClockAsked));
                clockAsked_ = true;
            } else {
                return;
            }
        }
    }

    // Whether the port the tick finds is open on a handle the adapter took with it: its first
    // exchange closes it, and not a byte goes out.
    bool FindPort() {
        if (!polling_) return false;
        if (handleDead_ && port_.IsOpen()) return true;
        tick_.live = true;
        if (port_.IsOpen()) return false;
        tick_.live = plugged_;
        if (plugged_) {
            // Behind a port opened again may be another terminal, or another memory.
            model_.selectDue = true;
            model_.inDoubt = true;
            handleDead_ = false;
            return false;
        }
        // A tick that finds no port breaks a row of unreadable replies, and drops what was asked.
        model_.unreadableTicks = 0;
        clearAsked_ = clockAsked_ = false;
        return false;
    }

    // What was asked is taken, and Clear, the count and all else go unheard.
    void CarryOutUnheard() {
        clockAsked_ = false;
        if (std::exchange(clearAsked_, false)) model_.unreadableTicks = 0;
        SelectIfDue();
        TickCount(ReplySeen{});
    }

    void CheckTickEnd(bool silentlyClosed) {
        CHECK(tick_.catchUps == (polling_ ? 1u : 0u));
        CHECK(!line_.due);
        CHECK(!secondReading_);
        if (tick_.live) {
            CHECK(port_.IsOpen());
            Settle();
            // Every pass the rules call for was made, the last fetch among them.
            CHECK(tick_.stage == Stage::Over);
            CHECK(tick_.countSeen);
        }
        if (silentlyClosed) CHECK(!port_.IsOpen());
        // Carried out, or dropped with the port.
        CHECK(!clearAsked_ && !clockAsked_);
        CHECK(!gate_.RequestsPending());
        const CursorMark end = MarkCursor(state_);
        CHECK(end.cursor == cursor_);
        CHECK(end.epoch == epoch_);
        CheckMemoryAgrees();
    }

    // What the link's memory says of itself, as the model has it: so a check that went another
    // way shows at the tick it went, not only at the frames it leads to later.
    void CheckMemoryAgrees() {
        CHECK(state_.pollMemory.MustCheck(cursor_) == MustCheck());
        CHECK(state_.pollMemory.KnowsRecordBefore(cursor_) == KnowsRecordBefore());
    }

    // The cursor set afresh, by Connect, a memory found replaced or an erase done: only then may
    // an index be handed on again.
    void SetCursor(std::uint32_t cursor) {
        cursor_ = cursor;
        ++epoch_;
        lastHandedOn_.reset();
    }

    // Another memory: everything it holds is new. Only a check's two agreeing readings say so.
    void StartOver() { SetCursor(0); }

    // Rising indices, so none twice.
    void HandedOn(std::uint32_t index) {
        CHECK(!lastHandedOn_ || index > *lastHandedOn_);
        lastHandedOn_ = index;
        cursor_ = index + 1;
    }

    bool Asked() const { return clearAsked_ || clockAsked_; }

    bool ClearRunning() const {
        return tick_.stage >= Stage::ClearSelect && tick_.stage <= Stage::ClearEnd;
    }

    // The points at which the tick carries out a Set time asked meanwhile.
    bool AtClockPoint() const {
        return tick_.stage == Stage::PassStart ||
               (tick_.stage == Stage::ClearCount && !clear_.learned) ||
               tick_.stage == Stage::ClearHandOn;
    }

    // Moves the tick past the points at which no frame goes out.
    void Settle() {
        while (SettleOnce()) {
        }
    }

    bool SettleOnce() {
        switch (tick_.stage) {
            case Stage::PassStart:
                return !clockAsked_ && StartPass();
            case Stage::ClearCount:
                return clear_.round == kClearCountRounds && Conclude(Outcome::NotDone);
            case Stage::ClearHandOn:
                return cursor_ >= clear_.target && NextRound();
            case Stage::ClearEnd:
                return EndClear();
            case Stage::FetchStart:
                return StartFetch();
            case Stage::FetchRecord:
                // A request that came meanwhile stops the fetch, which starts again afterwards.
                return (cursor_ >= tick_.count || Asked()) && EndFetch(cursor_ >= tick_.count);
            case Stage::PassEnd:
                tick_.stage = Asked() ? Stage::PassStart : Stage::Over;
                return tick_.stage == Stage::PassStart;
            default:
                return false;
        }
    }

    // Whether the terminal is selected first: one that may have forgotten its selection would
    // answer nothing else. Selected after silence, it may have come back with another memory.
    bool SelectIfDue() {
        const bool afterSilence = model_.silentTicks >= kSilentTicksBeforeSelect;
        const bool due = model_.selectDue || afterSilence;
        model_.selectDue = false;
        if (afterSilence) model_.inDoubt = true;
        return due;
    }

    // Nothing is fetched or erased from a memory that may not be the one the cursor stands in
    // before the record before the cursor has said so.
    bool MustCheck() const { return cursor_ > 0 && model_.inDoubt; }

    bool StartPass() {
        if (std::exchange(clearAsked_, false)) {
            // Clear's own requests break a row of unreadable replies, whatever they bring.
            model_.unreadableTicks = 0;
            clear_ = ClearSeen{};
            const bool selectDue = SelectIfDue();
            clear_.checkDue = MustCheck();
            if (selectDue) {
                tick_.stage = Stage::ClearSelect;
            } else {
                AfterClearSelect();
            }
            return true;
        }
        tick_.stage = tick_.fetched ? Stage::PassEnd : Stage::FetchStart;
        return true;
    }

    void AfterClearSelect() {
        if (!clear_.checkDue) {
            tick_.stage = Stage::ClearCount;
            return;
        }
        StartCheck(cursor_);
        tick_.stage = Stage::ClearCheck;
    }

    bool StartFetch() {
        tick_.selectDue = SelectIfDue();
        tick_.selectSent = false;
        tick_.stage = Stage::FetchCount;
        return true;
    }

    bool EndFetch(bool ended) {
        tick_.fetched = ended;
        tick_.stage = Stage::PassEnd;
        return true;
    }

    bool NextRound() {
        clear_.learned = false;
        StepLandmark<0, kClearCountRounds>(++clear_.round);
        tick_.stage = Stage::ClearCount;
        return true;
    }

    // How a Clear ends: the erase done and shown, nothing shown, or nothing shown and the memory
    // in doubt, since no two readings agreed on what the erase did.
    enum class Outcome { Done, NotDone, Unsure };

    bool Conclude(Outcome outcome) {
        clear_.done = outcome == Outcome::Done;
        if (clear_.done) {
            SetCursor(0);
            model_ = PollModel{};
        }
        if (outcome == Outcome::Unsure) model_.inDoubt = true;
        tick_.stage = Stage::ClearEnd;
        return true;
    }

    // The log says cleared exactly when the erase was done.
    bool EndClear() {
        CHECK(clear_.shown == clear_.done);
        tick_.stage = tick_.fetched ? Stage::PassEnd : Stage::FetchStart;
        return true;
    }

    void TickFrame(const std::string& frame, const ReplySeen& reply) {
        CHECK(tick_.live);
        CHECK(!line_.due);
        const bool eraseMayFollow = std::exchange(eraseMayFollow_, false);
        if (secondReading_) return SecondReadingFrame(frame, reply);
        Settle();
        if (clockAsked_ && AtClockPoint()) {
            CHECK(frame == kClockFrame);
            clockAsked_ = false;
            return;
        }
        if (tick_.stage == Stage::FetchCount) return FetchCountFrame(frame, reply);
        if (tick_.stage == Stage::FetchCheck) return FetchCheckFrame(CheckFrame(frame, reply));
        if (tick_.stage == Stage::FetchRecord) return FetchRecordFrame(frame, reply);
        ClearFrame(frame, reply, eraseMayFollow);
    }

    void ClearFrame(const std::string& frame, const ReplySeen& reply, bool eraseMayFollow) {
        switch (tick_.stage) {
            case Stage::ClearSelect:
                CHECK(frame == kSelectFrame);
                return AfterClearSelect();
            case Stage::ClearCheck:
                return ClearCheckFrame(CheckFrame(frame, reply));
            case Stage::ClearCount:
                if (RecordBeforeIsDue()) return RecordBeforeFrame(frame, reply);
                return ClearCounted(frame, reply);
            case Stage::ClearLowCheck:
                return ClearLowCheckFrame(CheckFrame(frame, reply));
            case Stage::ClearHandOn:
                return ClearHandOnFrame(frame, reply);
            case Stage::ClearErase:
                CHECK(frame == kEraseFrame);
                if (!eraseMayFollow) Fail("an erase not right after a count that confirms it");
                return Erased();
            case Stage::CountAfterErase:
                return CountedAfterErase(frame, reply);
            case Stage::SecondCountAfterErase:
                return CountedAgainAfterErase(frame, reply);
            case Stage::CheckAfterErase:
                return CheckAfterEraseFrame(CheckFrame(frame, reply));
            default:
                Fail("a frame after the tick's last by the rules");
        }
    }

    std::uint32_t RecordIndexAtCursor(const std::string& frame) {
        const std::uint32_t index = RecordIndexOf(frame, MarkCursor(state_).cursor);
        CHECK(index == cursor_);
        CHECK(index == MarkCursor(state_).cursor);
        return index;
    }

    void ExpectLine(std::uint32_t index, const ReplySeen& reply) {
        line_.due = true;
        line_.index = index;
        line_.field = reply.FieldText();
        line_.stored = reply.Stored();
    }

    // Wherever a record is kept: its second reading, when one is due, is the very next frame.
    void KeepRecord(std::uint32_t index, const std::optional<std::string>& stored) {
        model_.Keep(index, stored);
        if (model_.SecondReadingDue(index)) secondReading_ = index;
    }

    void SecondReadingFrame(const std::string& frame, const ReplySeen& reply) {
        CHECK(RecordIndexOf(frame, cursor_) == *secondReading_);
        secondReading_.reset();
        model_.SecondReading(reply.Stored());
    }

    // Whether the record before the cursor is known as the terminal stored it, so that an erase
    // may go out: only then can its outcome be told by what still stands there.
    bool KnowsRecordBefore() const {
        return cursor_ == 0 || (model_.last && model_.last->index == cursor_ - 1);
    }

    // Nothing but the records the check asks for goes out until it has its verdict.
    void StartCheck(std::uint32_t cursor) {
        CHECK(cursor > 0);
        check_.Start(model_, cursor);
    }

    CheckModel::Verdict CheckFrame(const std::string& frame, const ReplySeen& reply) {
        CHECK(RecordIndexOf(frame, cursor_) == check_.Index());
        return check_.Read(model_, reply);
    }

    // Before anything is handed on or erased; with no verdict, Clear ends without an erase.
    void ClearCheckFrame(CheckModel::Verdict verdict) {
        switch (verdict) {
            case CheckModel::Verdict::ReadAgain:
                return;
            case CheckModel::Verdict::Unknown:
                return void(Conclude(Outcome::NotDone));
            case CheckModel::Verdict::Replaced:
                StartOver();
                break;
            case CheckModel::Verdict::Same:
                break;
        }
        tick_.stage = Stage::ClearCount;
    }

    // After a count below the cursor: only another memory has records to hand on below it.
    void ClearLowCheckFrame(CheckModel::Verdict verdict) {
        if (verdict == CheckModel::Verdict::ReadAgain) return;
        if (verdict == CheckModel::Verdict::Replaced) StartOver();
        if (verdict == CheckModel::Verdict::Replaced && clear_.target > cursor_) {
            tick_.stage = Stage::ClearHandOn;
            return;
        }
        NextRound();
    }

    // Only a well-formed count equal to the last one before it and to the cursor lets the erase
    // go out, and only as the very next frame.
    void NoteWhetherEraseMayFollow(const ReplySeen& reply) {
        if (!reply.CountWellFormed()) return;
        const std::uint32_t count = reply.Count();
        eraseMayFollow_ = clear_.lastWellFormed == count && count == cursor_;
        clear_.lastWellFormed = count;
    }

    void ClearCounted(const std::string& frame, const ReplySeen& reply) {
        CHECK(frame == kCountFrame);
        const bool learned = std::exchange(clear_.learned, false);
        const bool wellFormed = reply.CountWellFormed();
        const std::uint32_t count = reply.Count();
        Landmark<3>(count);
        const bool holds = wellFormed && clear_.counted && clear_.previous == count;
        clear_.counted = wellFormed;
        clear_.previous = count;
        NoteWhetherEraseMayFollow(reply);
        if (wellFormed && count < cursor_) {
            // Only the check tells an emptied memory from a count read wrong.
            model_.inDoubt = true;
            clear_.counted = false;
            clear_.target = count;
            StartCheck(cursor_);
            tick_.stage = Stage::ClearLowCheck;
        } else if (!wellFormed) {
            NextRound();
        } else if (count > cursor_) {
            clear_.target = count;
            tick_.stage = Stage::ClearHandOn;
        } else if (!holds) {
            NextRound();
        } else {
            // The erase must follow this count at once: what it will be compared with was read
            // before it. Read in this round and lost to its second reading, it is read again in
            // the next.
            if (!KnowsRecordBefore()) {
                if (!learned) Fail("a count that holds with the record before it unread");
                NextRound();
                return;
            }
            tick_.stage = Stage::ClearErase;
        }
    }

    void ClearHandOnFrame(const std::string& frame, const ReplySeen& reply) {
        const std::uint32_t index = RecordIndexAtCursor(frame);
        CHECK(index < clear_.target);
        if (reply.Kind() == RecordReply::Line) {
            ExpectLine(index, reply);
            return;
        }
        // A record that could not be handed on: the count before it confirms nothing.
        clear_.counted = false;
        NextRound();
    }

    // The next count may be the one that holds, and nothing may come between it and the erase;
    // once a round, as its second reading may leave it unknown.
    bool RecordBeforeIsDue() const {
        return clear_.counted && clear_.previous == cursor_ && !KnowsRecordBefore() &&
               !clear_.learned;
    }

    void RecordBeforeFrame(const std::string& frame, const ReplySeen& reply) {
        CHECK(cursor_ > 0);
        CHECK(RecordIndexOf(frame, cursor_) == cursor_ - 1);
        if (!reply.Whole()) {
            // With nothing to compare after an erase, the count before confirms nothing.
            clear_.counted = false;
            NextRound();
            return;
        }
        KeepRecord(cursor_ - 1, reply.Stored());
        clear_.learned = true;
    }

    void Erased() {
        // Every record up to the count was handed on, and the one before the cursor is known.
        CHECK(KnowsRecordBefore());
        clear_.held = cursor_;
        clear_.attempts = 0;
        tick_.stage = Stage::CountAfterErase;
    }

    // A sound count is asked for up to three times; without one, nothing tells what the erase
    // did.
    template <int Place>
    bool SoundCountAfterErase(const std::string& frame, const ReplySeen& reply) {
        CHECK(frame == kCountFrame);
        StepLandmark<Place, kClearAttemptsAfterErase>(++clear_.attempts);
        if (reply.CountWellFormed()) return true;
        if (clear_.attempts == kClearAttemptsAfterErase) Conclude(Outcome::Unsure);
        return false;
    }

    void CountedAfterErase(const std::string& frame, const ReplySeen& reply) {
        if (!SoundCountAfterErase<1>(frame, reply)) return;
        const std::uint32_t count = reply.Count();
        Landmark<4>(count);
        if (clear_.held == 0) return void(Conclude(Outcome::Done));
        // One low count may be a count read wrong: only a second one in a row is an erase done.
        if (count < clear_.held) {
            clear_.attempts = 0;
            tick_.stage = Stage::SecondCountAfterErase;
            return;
        }
        StartCheckAfterErase();
    }

    void CountedAgainAfterErase(const std::string& frame, const ReplySeen& reply) {
        if (!SoundCountAfterErase<2>(frame, reply)) return;
        const std::uint32_t count = reply.Count();
        Landmark<5>(count);
        if (count < clear_.held) return void(Conclude(Outcome::Done));
        StartCheckAfterErase();
    }

    // As many records or more: the records handed on tell a done erase, whose places new records
    // took, from a refused one, which still holds them.
    void StartCheckAfterErase() {
        CHECK(cursor_ == clear_.held);
        CHECK(KnowsRecordBefore());
        clear_.attempts = 0;
        StartCheck(clear_.held);
        tick_.stage = Stage::CheckAfterErase;
    }

    // Up to three checks while none has a verdict.
    void CheckAfterEraseFrame(CheckModel::Verdict verdict) {
        switch (verdict) {
            case CheckModel::Verdict::ReadAgain:
                return;
            case CheckModel::Verdict::Same:
                return void(Conclude(Outcome::NotDone));
            case CheckModel::Verdict::Replaced:
                return void(Conclude(Outcome::Done));
            case CheckModel::Verdict::Unknown:
                break;
        }
        StepLandmark<6, kClearAttemptsAfterErase>(++clear_.attempts);
        if (clear_.attempts == kClearAttemptsAfterErase) return void(Conclude(Outcome::Unsure));
        StartCheck(clear_.held);
    }

    // What the fetch does after its count: nothing, check the memory first, or fetch.
    Stage TickCount(const ReplySeen& reply) {
        tick_.countSeen = true;
        tick_.count = reply.Count();
        const bool wellFormed = reply.CountWellFormed();
        Landmark<1>(tick_.count);
        if (tick_.count > cursor_) Landmark<2>(cursor_);
        model_.silentTicks = reply.Silent() ? model_.silentTicks + 1 : 0;
        // A fetch that does not ask for the index of the tally breaks its row.
        if (tick_.count <= cursor_ || model_.unreadableIndex != cursor_) {
            model_.unreadableTicks = 0;
        }
        // Even once: emptied at the keypad, or another memory, or a glitch; only the check can
        // tell.
        if (wellFormed && tick_.count < cursor_) model_.inDoubt = true;
        if (!MustCheck()) return Stage::FetchRecord;
        // Only a terminal that answers soundly can say what it holds.
        return wellFormed ? Stage::FetchCheck : Stage::PassEnd;
    }

    void FetchCountFrame(const std::string& frame, const ReplySeen& reply) {
        if (tick_.selectDue && !tick_.selectSent) {
            CHECK(frame == kSelectFrame);
            tick_.selectSent = true;
            return;
        }
        CHECK(frame == kCountFrame);
        const Stage next = TickCount(reply);
        if (next == Stage::PassEnd) {
            EndFetch(true);
            return;
        }
        if (next == Stage::FetchCheck) StartCheck(cursor_);
        tick_.stage = next;
    }

    // Without a verdict nothing is fetched on this tick; another memory is fetched from 0.
    void FetchCheckFrame(CheckModel::Verdict verdict) {
        switch (verdict) {
            case CheckModel::Verdict::ReadAgain:
                return;
            case CheckModel::Verdict::Unknown:
                return void(EndFetch(true));
            case CheckModel::Verdict::Replaced:
                StartOver();
                break;
            case CheckModel::Verdict::Same:
                break;
        }
        tick_.stage = Stage::FetchRecord;
    }

    void FetchRecordFrame(const std::string& frame, const ReplySeen& reply) {
        // The fetch asks for the index at the cursor, and only for one below its count.
        const std::uint32_t index = RecordIndexAtCursor(frame);
        CHECK(index < tick_.count);
        switch (reply.Kind()) {
            case RecordReply::Line:
                model_.unreadableTicks = 0;
                ExpectLine(index, reply);
                return;
            case RecordReply::None:
                model_.unreadableTicks = 0;
                EndFetch(true);
                return;
            case RecordReply::Unreadable:
                break;
        }
        if (!PassesOver(index)) {
            EndFetch(true);
            return;
        }
        // Passed over: nothing handed on, and the next index follows in the same fetch.
        cursor_ = index + 1;
        KeepRecord(index, reply.Stored());
    }

    bool PassesOver(std::uint32_t index) {
        if (model_.unreadableTicks == 0 || model_.unreadableIndex != index) {
            model_.unreadableIndex = index;
            model_.unreadableTicks = 0;
        }
        StepLandmark<3, kTicksBeforePassingOver>(++model_.unreadableTicks);
        if (model_.unreadableTicks < kTicksBeforePassingOver) return false;
        model_.unreadableTicks = 0;
        return true;
    }

    void ConnectAgain() {
        step_ = Step::Connect;
        connect_ = ConnectSeen{};
        Connect(connection_);
        // The timer's first call makes Connect's exchanges and nothing else.
        nowMs_ += kRunSoonMs;
        RunTick(state_, gate_, *this, nowMs_);
        step_ = Step::Idle;
        if (!plugged_) {
            // The port does not open: the poll stays stopped and the cursor where it was.
            CHECK(!connect_.shown);
            CHECK(connect_.frames == 0);
            CHECK(!port_.IsOpen());
            CHECK(MarkCursor(state_).cursor == cursor_);
            polling_ = false;
            return;
        }
        CHECK(connect_.shown);
        CHECK(connect_.frames >= 2);
        CHECK(!connect_.askAgain || connect_.counts == 3 || !port_.IsOpen());
        CHECK(connect_.recordRead == RecordBeforeCountDue() || !port_.IsOpen());
        polling_ = true;
        handleDead_ = false;
        model_ = PollModel{};
        // Without a sound count, every record stored from now on must reach the log: the fetch
        // starts at 0.
        SetCursor(connect_.wellFormed ? connect_.count : 0);
        if (connect_.recordRead) {
            model_.Keep(cursor_ - 1, connect_.stored);
            const bool readAgain = model_.SecondReadingDue(cursor_ - 1);
            CHECK(connect_.readAgain == readAgain || !port_.IsOpen());
            if (readAgain) model_.SecondReading(connect_.storedAgain);
        }
        CHECK(MarkCursor(state_).cursor == cursor_);
        CheckMemoryAgrees();
        Landmark<0>(cursor_);
    }

    // A memory replaced before the first record stored since Connect is told only by the record
    // before the count, kept from Connect on.
    bool RecordBeforeCountDue() const {
        return connect_.CountsOver() && connect_.wellFormed && connect_.count > 0;
    }

    void ConnectFrame(const std::string& frame, const ReplySeen& reply) {
        ++connect_.frames;
        if (connect_.frames == 1) {
            CHECK(frame == kSelectFrame);
            return;
        }
        if (connect_.CountsOver()) {
            CHECK(RecordBeforeCountDue());
            CHECK(RecordIndexOf(frame, cursor_) == connect_.count - 1);
            if (connect_.recordRead) {
                // Read again only after it came whole, and only once.
                CHECK(connect_.stored);
                CHECK(!connect_.readAgain);
                connect_.readAgain = true;
                connect_.storedAgain = reply.Stored();
                return;
            }
            connect_.recordRead = true;
            connect_.stored = reply.Stored();
            return;
        }
        CHECK(connect_.frames == 2 || connect_.askAgain);
        CHECK(frame == kCountFrame);
        ++connect_.counts;
        CHECK(connect_.counts <= 3);
        connect_.count = reply.Count();
        connect_.wellFormed = reply.CountWellFormed();
        connect_.askAgain = !reply.CountWellFormed() && !reply.Silent();
    }

    std::deque<std::string> chunks_;
    test::FakeTerminalPort port_;
    test::NoPause pause_;
    LinkState state_{port_, pause_, pause_};
    PollGate gate_;
    test::NullTimer timer_;
    test::NullView view_;
    NoWindow window_;
    Connection connection_{state_, gate_, timer_, view_, window_};

    std::uint64_t nowMs_ = 0;
    Step step_ = Step::Idle;
    // The next reply comes with a line error.
    bool lineError_ = false;
    // As the link's own: whether this terminal's replies have been seen to end with their end
    // byte, and how many since went quiet without it.
    ReplyEnding ending_;
    bool polling_ = true;
    bool plugged_ = true;
    // The port is open on a handle the adapter took with it.
    bool handleDead_ = false;
    // Asked of the poll and not yet carried out.
    bool clearAsked_ = false;
    bool clockAsked_ = false;
    // The frame just answered was a count that allows the erase.
    bool eraseMayFollow_ = false;
    // The index of a record just kept alone, whose second reading is the next frame.
    std::optional<std::uint32_t> secondReading_;

    // Where the cursor must be, moved only by the rules, and the epoch each setting moves on.
    std::uint32_t cursor_ = 0;
    std::uint64_t epoch_ = 0;
    PollModel model_;
    // The last index handed on since the cursor was last set afresh.
    std::optional<std::uint32_t> lastHandedOn_;
    TickSeen tick_;
    ClearSeen clear_;
    CheckModel check_;
    LineDue line_;
    ConnectSeen connect_;
};

}  // namespace
}  // namespace px340

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace px340;
    FuzzedDataProvider input(data, size);
    std::deque<std::string> chunks;
    while (input.remaining_bytes() > 0 && chunks.size() < kMaxChunks) {
        // Longer than the buffer, so that replies which fill it are among them.
        chunks.push_back(input.ConsumeRandomLengthString(kReplyBufferSize + 45));
    }
    Run run(std::move(chunks));
    for (int ticks = 0; ticks < kMaxTicks && !run.Done();) {
        if (run.Act()) continue;
        run.Tick();
        ++ticks;
    }
    // And once more with a terminal that has gone quiet.
    run.Tick();
    return 0;
}
