// Any run of replies, one per frame the link sends, through several ticks of the poll, with Clear
// or Connect between ticks or Clear just before a hand-off, and the adapter pulled out and put
// back: whatever the terminal or the noise on the line sends back, the lines handed on and the
// cursor keep their rules.
//
// The input is a list of chunks as FuzzedDataProvider cuts strings ("\\" then any other byte ends
// a chunk, "\\\\" is one backslash). Each frame the port takes is answered with the next chunk;
// a chunk of just 0x7F and a letter is instead something that happens: 'C' Clear, 'K' Connect,
// 'U' the adapter pulled out and 'P' put back, when the tick in progress has ended; 'T' the next
// tick, whatever comes after; 'c' Clear just before the next hand-off; 'L' a line error with the
// reply to the next frame.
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

// Connect and the poll select terminal 0: the ID field is never changed here.
const std::string kSelectFrame("\002D00\r");
const std::string kCountFrame("\002N\r");
const std::string kEraseFrame("\002E\r");

enum class Action { None, Clear, Connect, ClearBeforeHandOff, Unplug, PlugIn, Tick, LineError };

Action ActionOf(const std::string& chunk) {
    if (chunk.size() != 2 || chunk[0] != kActionMark) return Action::None;
    switch (chunk[1]) {
        case 'C':
            return Action::Clear;
        case 'K':
            return Action::Connect;
        case 'c':
            return Action::ClearBeforeHandOff;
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

// What one read brings of a reply: at most a buffer's worth.
std::string Arrived(const std::string& reply) {
    return reply.substr(0, kReplyBufferSize);
}

// The count the hexadecimal digits after any blanks give, among the at most four bytes at
// offsets 2..5 that arrived; a sign or "0x" is no digit.
std::uint32_t CountIn(const std::string& arrived) {
    std::string text = arrived.size() > 2 ? arrived.substr(2, 4) : std::string();
    std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return 0;
    std::size_t last = text.find_first_not_of("0123456789ABCDEFabcdef", first);
    text = text.substr(first, last == std::string::npos ? std::string::npos : last - first);
    return static_cast<std::uint32_t>(std::strtol(text.c_str(), nullptr, 16));
}

// The bytes from offset 7 up to the first ',' that arrived, none when a zero comes first.
std::optional<std::string> FirstFieldIn(const std::string& arrived) {
    for (std::size_t offset = 7; offset < arrived.size(); ++offset) {
        if (arrived[offset] == '\0') return std::nullopt;
        if (arrived[offset] != ',') continue;
        // An STX or CR before the ',' means noise or pieces of two replies, not a record.
        if (arrived.find_first_of("\x02\r", 1) < offset) return std::nullopt;
        return arrived.substr(7, offset - 7);
    }
    return std::nullopt;
}

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool IsHex(char c) {
    return IsUpperHex(c) || (c >= 'a' && c <= 'f');
}

// A reply as the link gets to read it: what one read brings, and nothing at all of one that came
// with a line error.
struct ReplySeen {
    std::string arrived;
    bool damaged = false;

    ReplySeen() = default;
    ReplySeen(const std::string& reply, bool lineError)
        : arrived(lineError ? std::string() : Arrived(reply)), damaged(lineError) {}

    bool Silent() const { return arrived.empty() && !damaged; }
    bool Ended() const {
        return !arrived.empty() && (arrived.back() == '\r' || arrived.back() == '\n');
    }
    bool Whole() const { return !damaged && (Ended() || arrived.size() == kReplyBufferSize); }
    std::uint32_t Count() const { return CountIn(arrived); }
    bool CountWellFormed() const {
        return arrived.size() >= 6 && Ended() &&
               std::all_of(arrived.begin() + 2, arrived.begin() + 6, IsHex);
    }
    std::optional<std::string> Field() const { return FirstFieldIn(arrived); }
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

// Each step towards passing a record over is reached by the same edges in the poll; a branch for
// each keeps an input that gets one step further in the corpus.
void TallyLandmark(unsigned ticks) {
    static volatile unsigned reached[kTicksBeforePassingOver + 1];
    switch (ticks) {
        case 1:
            ++reached[1];
            break;
        case 2:
            ++reached[2];
            break;
        case 3:
            ++reached[3];
            break;
        case 4:
            ++reached[4];
            break;
        default:
            ++reached[0];
            break;
    }
}

// A record line as handed on: exactly the first field of the reply to its index, nothing cut at a
// zero, nothing from past what arrived.
void CheckRecordLine(const char* line, const std::string& field) {
    const std::size_t length = strnlen(line, kMaxRecordLineLength + 1);
    CHECK(length <= kMaxRecordLineLength);
    CHECK(length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n');
    CHECK(std::string(line, length) == field + "\r\n");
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

// The poll's memory from tick to tick, as the rules put it, kept apart from the link's own.
struct PollModel {
    unsigned silentTicks = 0;
    bool selectDue = false;
    std::optional<std::uint32_t> lowCount;
    std::uint32_t unreadableIndex = 0;
    unsigned unreadableTicks = 0;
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
    }

    bool Done() const { return chunks_.empty(); }

    // Carries out what happens between ticks at the front, if anything does; false when a tick
    // comes next.
    bool Act() {
        const Action action = chunks_.empty() ? Action::None : ActionOf(chunks_.front());
        if (action == Action::None || action == Action::LineError) return false;
        chunks_.pop_front();
        // Lets ticks pass while nothing answers them, as with the adapter out.
        if (action == Action::Tick) return false;
        switch (action) {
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
            default:
                Clear();
                break;
        }
        return true;
    }

    void Tick() {
        const CursorMark start = MarkCursor(state_);
        CHECK(start.cursor == cursor_);
        tick_ = TickSeen{};
        tick_.epoch = start.epoch;
        bool silentlyClosed = false;
        if (polling_) {
            if (!port_.IsOpen()) {
                tick_.live = plugged_;
                // A tick that finds no port breaks a row of unreadable replies.
                if (!plugged_) model_.unreadableTicks = 0;
                if (plugged_) {
                    model_.selectDue = true;
                    handleDead_ = false;
                }
            } else if (handleDead_) {
                // Its first exchange finds the device gone and closes the port: not a byte comes.
                silentlyClosed = true;
            } else {
                tick_.live = true;
            }
        }
        if (tick_.live || silentlyClosed) {
            tick_.selectDue = model_.selectDue || model_.silentTicks >= kSilentTicksBeforeSelect;
            model_.selectDue = false;
        }
        if (silentlyClosed) {
            TickCount(ReplySeen{});
            tick_.over = true;
        }
        step_ = Step::Tick;
        // A second apart, as the timer calls it.
        nowMs_ += 1000;
        RunTick(state_, gate_, *this, nowMs_);
        step_ = Step::Idle;

        CHECK(tick_.catchUps == (polling_ ? 1u : 0u));
        CHECK(!tick_.lineDue);
        if (tick_.live) {
            CHECK(port_.IsOpen());
            CHECK(tick_.countSeen);
            CHECK(tick_.selectSent == tick_.selectDue);
            // Only a reply without a line that is not passed over, or a refused line, ends a tick
            // early.
            if (!tick_.over) CHECK(cursor_ >= tick_.count);
        }
        if (silentlyClosed) CHECK(!port_.IsOpen());
        const CursorMark end = MarkCursor(state_);
        CHECK(end.cursor == cursor_);
        if (!tick_.cleared) CHECK(end.epoch == tick_.epoch);
    }

    void CatchUp() override {
        CHECK(step_ == Step::Tick);
        ++tick_.catchUps;
    }

    bool AppendRecord(const char* line, std::uint64_t epoch, std::uint32_t index) override {
        CHECK(step_ == Step::Tick);
        CHECK(tick_.lineDue);
        tick_.lineDue = false;
        CHECK(epoch == tick_.epoch);
        CHECK(index == tick_.lastIndex);
        CheckRecordLine(line, tick_.lastField);

        if (!chunks_.empty() && ActionOf(chunks_.front()) == Action::ClearBeforeHandOff) {
            chunks_.pop_front();
            tick_.cleared = true;
            Clear();
        }
        // As the log does: a line of a tick that Clear or Connect made void is not taken.
        if (!RaiseCursor(state_, epoch, index)) {
            CHECK(tick_.cleared);
            tick_.over = true;
            return false;
        }
        CHECK(!tick_.cleared);
        HandedOn(index);
        return true;
    }

  private:
    enum class Step { Idle, Tick, Clear, Connect };

    struct TickSeen {
        // The tick gets as far as its count exchange with a port that works.
        bool live = false;
        // The epoch its hand-offs must carry: an emptied memory moves it on once the count is read.
        std::uint64_t epoch = 0;
        bool selectDue = false;
        bool selectSent = false;
        bool countSeen = false;
        std::uint32_t count = 0;
        // Nothing more may go out in this tick.
        bool over = false;
        // A reply to `lastIndex` held a first field: that line is handed on before anything else.
        bool lineDue = false;
        std::uint32_t lastIndex = 0;
        std::string lastField;
        bool cleared = false;
        unsigned catchUps = 0;
    };

    struct ClearSeen {
        std::uint32_t startCursor = 0;
        std::optional<ReplySeen> before;
        bool eraseSent = false;
        std::optional<ReplySeen> after;
        bool over = false;
        bool lineDue = false;
        std::uint32_t lastIndex = 0;
        std::string lastField;
        std::uint32_t handedOn = 0;
    };

    struct ConnectSeen {
        std::size_t frames = 0;
        std::size_t counts = 0;
        std::uint32_t count = 0;
        // The last count reply neither came whole and well-formed nor was silent: Connect asks
        // again, three times at most.
        bool askAgain = false;
    };

    // What Clear hands on goes under the same rules as the poll's lines.
    class ClearTaker : public RecordTaker {
      public:
        explicit ClearTaker(Run& run) : run_(run) {}
        bool AppendRecord(const char* line, std::uint64_t epoch, std::uint32_t index) override {
            return run_.ClearHandsOn(line, epoch, index);
        }

      private:
        Run& run_;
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
        const ReplySeen seen(reply, std::exchange(lineError_, false));
        switch (step_) {
            case Step::Tick:
                TickFrame(frame, seen);
                break;
            case Step::Clear:
                ClearFrame(frame, seen);
                break;
            case Step::Connect:
                ConnectFrame(frame, seen);
                break;
            case Step::Idle:
                Fail("a frame outside any tick, Clear or Connect");
        }
        return true;
    }

    // The cursor set afresh: every index may be handed on again.
    void SetCursor(std::uint32_t cursor) {
        cursor_ = cursor;
        lastHandedOn_.reset();
    }

    // Rising indices, so none twice.
    void HandedOn(std::uint32_t index) {
        CHECK(!lastHandedOn_ || index > *lastHandedOn_);
        lastHandedOn_ = index;
        cursor_ = index + 1;
    }

    void TickCount(const ReplySeen& reply) {
        tick_.countSeen = true;
        tick_.count = reply.Count();
        Landmark<1>(tick_.count);
        if (tick_.count > cursor_) Landmark<2>(cursor_);
        model_.silentTicks = reply.Silent() ? model_.silentTicks + 1 : 0;
        // The same well-formed count below the cursor on two ticks in a row: an emptied memory.
        if (!reply.CountWellFormed() || tick_.count >= cursor_) {
            model_.lowCount.reset();
        } else if (model_.lowCount == tick_.count) {
            model_.lowCount.reset();
            SetCursor(0);
            ++tick_.epoch;
        } else {
            model_.lowCount = tick_.count;
        }
        // A tick that does not ask for the index of the tally breaks its row.
        if (tick_.count <= cursor_ || model_.unreadableIndex != cursor_) {
            model_.unreadableTicks = 0;
        }
    }

    void TickFrame(const std::string& frame, const ReplySeen& reply) {
        CHECK(tick_.live);
        CHECK(!tick_.over);
        CHECK(!tick_.lineDue);
        if (!tick_.countSeen) {
            if (tick_.selectDue && !tick_.selectSent) {
                CHECK(frame == kSelectFrame);
                tick_.selectSent = true;
                return;
            }
            CHECK(frame == kCountFrame);
            TickCount(reply);
            return;
        }
        const std::uint32_t index = RecordIndexOf(frame, MarkCursor(state_).cursor);
        // The tick asks for the index at the cursor, and only for one below its count.
        CHECK(index == cursor_);
        CHECK(index == MarkCursor(state_).cursor);
        CHECK(index < tick_.count);
        if (const std::optional<std::string> field = reply.Field()) {
            model_.unreadableTicks = 0;
            tick_.lineDue = true;
            tick_.lastIndex = index;
            tick_.lastField = *field;
            return;
        }
        if (!reply.Whole()) {
            model_.unreadableTicks = 0;
            tick_.over = true;
            return;
        }
        if (model_.unreadableTicks == 0 || model_.unreadableIndex != index) {
            model_.unreadableIndex = index;
            model_.unreadableTicks = 0;
        }
        TallyLandmark(++model_.unreadableTicks);
        if (model_.unreadableTicks < kTicksBeforePassingOver) {
            tick_.over = true;
            return;
        }
        model_.unreadableTicks = 0;
        // Passed over: nothing handed on, and the next index follows in the same tick.
        cursor_ = index + 1;
    }

    void Clear() {
        const Step outer = std::exchange(step_, Step::Clear);
        const CursorMark start = MarkCursor(state_);
        CHECK(start.cursor == cursor_);
        clear_ = ClearSeen{};
        clear_.startCursor = cursor_;
        // So does a Clear, whatever its own requests bring.
        model_.unreadableTicks = 0;
        const bool erased = HandOnAndErase(state_, clearTaker_);
        step_ = outer;

        CHECK(!clear_.lineDue);
        const CursorMark end = MarkCursor(state_);
        // Whatever tick had read its count before is void from here on.
        CHECK(end.epoch > start.epoch);
        // True only when both counts were well-formed, every record up to the first was handed
        // on before the erase, and the count after it is lower, or 0.
        const bool fell =
            clear_.after && clear_.after->CountWellFormed() &&
            (clear_.after->Count() < clear_.before->Count() || clear_.after->Count() == 0);
        CHECK(erased == fell);
        if (erased) {
            CHECK(end.cursor == 0);
            SetCursor(0);
            model_ = PollModel{};
            return;
        }
        // Past what was handed on, and otherwise where it was.
        CHECK(end.cursor == cursor_);
        if (clear_.handedOn == 0) CHECK(end.cursor == clear_.startCursor);
    }

    void ClearFrame(const std::string& frame, const ReplySeen& reply) {
        CHECK(!clear_.over);
        CHECK(!clear_.lineDue);
        if (!clear_.before) {
            CHECK(frame == kCountFrame);
            clear_.before = reply;
            Landmark<3>(reply.Count());
            // Without a count to trust, nothing is fetched and nothing erased.
            clear_.over = !reply.CountWellFormed();
            return;
        }
        if (clear_.eraseSent) {
            CHECK(frame == kCountFrame);
            clear_.after = reply;
            clear_.over = true;
            return;
        }
        if (frame == kEraseFrame) {
            // Every record up to the count is handed on before anything is erased.
            CHECK(cursor_ >= clear_.before->Count());
            clear_.eraseSent = true;
            return;
        }
        const std::uint32_t index = RecordIndexOf(frame, MarkCursor(state_).cursor);
        CHECK(index == cursor_);
        CHECK(index == MarkCursor(state_).cursor);
        CHECK(index < clear_.before->Count());
        const std::optional<std::string> field = reply.Field();
        if (!field) {
            clear_.over = true;
            return;
        }
        clear_.lineDue = true;
        clear_.lastIndex = index;
        clear_.lastField = *field;
    }

    bool ClearHandsOn(const char* line, std::uint64_t epoch, std::uint32_t index) {
        CHECK(step_ == Step::Clear);
        CHECK(clear_.lineDue);
        clear_.lineDue = false;
        CHECK(index == clear_.lastIndex);
        CheckRecordLine(line, clear_.lastField);
        // Clear holds the exchanges for the whole of its hand-off: nothing can void it.
        CHECK(RaiseCursor(state_, epoch, index));
        HandedOn(index);
        ++clear_.handedOn;
        return true;
    }

    void ConnectAgain() {
        step_ = Step::Connect;
        connect_ = ConnectSeen{};
        Connect(connection_);
        step_ = Step::Idle;
        if (!plugged_) {
            // The port does not open: the poll stays stopped and the cursor where it was.
            CHECK(connect_.frames == 0);
            CHECK(!port_.IsOpen());
            CHECK(MarkCursor(state_).cursor == cursor_);
            polling_ = false;
            return;
        }
        CHECK(connect_.frames >= 2);
        CHECK(!connect_.askAgain || connect_.counts == 3 || !port_.IsOpen());
        polling_ = true;
        handleDead_ = false;
        model_ = PollModel{};
        SetCursor(connect_.count);
        CHECK(MarkCursor(state_).cursor == cursor_);
        Landmark<0>(cursor_);
    }

    void ConnectFrame(const std::string& frame, const ReplySeen& reply) {
        ++connect_.frames;
        if (connect_.frames == 1) {
            CHECK(frame == kSelectFrame);
            return;
        }
        CHECK(connect_.frames == 2 || connect_.askAgain);
        CHECK(frame == kCountFrame);
        ++connect_.counts;
        CHECK(connect_.counts <= 3);
        connect_.count = reply.Count();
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
    ClearTaker clearTaker_{*this};

    std::uint64_t nowMs_ = 0;
    Step step_ = Step::Idle;
    // The next reply comes with a line error.
    bool lineError_ = false;
    bool polling_ = true;
    bool plugged_ = true;
    // The port is open on a handle the adapter took with it.
    bool handleDead_ = false;

    // Where the cursor must be, moved only by the rules.
    std::uint32_t cursor_ = 0;
    PollModel model_;
    // The last index handed on since the cursor was last set afresh.
    std::optional<std::uint32_t> lastHandedOn_;
    TickSeen tick_;
    ClearSeen clear_;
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
