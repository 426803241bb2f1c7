// Any run of replies, one per frame the link sends, through several ticks of the poll, with Clear
// or Connect between ticks or Clear just before a hand-off: whatever the terminal or the noise on
// the line sends back, the lines handed on and the cursor keep their rules.
//
// The input is a list of chunks as FuzzedDataProvider cuts strings ("\\" then any other byte ends
// a chunk, "\\\\" is one backslash). Each frame the port takes is answered with the next chunk;
// a chunk of just 0x7F and a letter is instead something the operator does: 'C' Clear and 'K'
// Connect when the tick in progress has ended, 'c' Clear just before the next hand-off.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include "intake/Tick.h"
#include "link/Connection.h"
#include "link/Frames.h"
#include "link/Maintenance.h"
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

enum class Action { None, Clear, Connect, ClearBeforeHandOff };

Action ActionOf(const std::string& chunk) {
    if (chunk.size() != 2 || chunk[0] != kActionMark) return Action::None;
    switch (chunk[1]) {
        case 'C':
            return Action::Clear;
        case 'K':
            return Action::Connect;
        case 'c':
            return Action::ClearBeforeHandOff;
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
std::uint32_t CountIn(const std::string& reply) {
    const std::string arrived = Arrived(reply);
    std::string text = arrived.size() > 2 ? arrived.substr(2, 4) : std::string();
    std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return 0;
    std::size_t last = text.find_first_not_of("0123456789ABCDEFabcdef", first);
    text = text.substr(first, last == std::string::npos ? std::string::npos : last - first);
    return static_cast<std::uint32_t>(std::strtol(text.c_str(), nullptr, 16));
}

// The bytes from offset 7 up to the first ',' that arrived, none when a zero comes first.
std::optional<std::string> FirstFieldIn(const std::string& reply) {
    const std::string arrived = Arrived(reply);
    for (std::size_t offset = 7; offset < arrived.size(); ++offset) {
        if (arrived[offset] == '\0') return std::nullopt;
        if (arrived[offset] != ',') continue;
        // An STX or CR before the ',' means noise or pieces of two replies, not a record.
        if (arrived.find_first_of("\x02\r", 1) < offset) return std::nullopt;
        return arrived.substr(7, offset - 7);
    }
    return std::nullopt;
}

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

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

class QuietTimer : public PollTimer {
  public:
    std::uint32_t Start() override { return 1; }
    void Cancel(std::uint32_t) override {}
};

class QuietView : public ConnectionView {
  public:
    void ShowButtons(bool) override {}
    void ShowPortOpenFailure() override {}
};

// Only one thread here: no tick is ever running while Connect stops the poll.
class NoWindow : public WindowWait {
  public:
    void ServeWindowFor(unsigned) override {}
};

class Run : public RecordTaker {
  public:
    explicit Run(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {
        port_.script = [this](const std::string& frame, std::string& reply) {
            return Answer(frame, reply);
        };
        port_.Open(1);
        gate_.Open();
    }

    bool Done() const { return chunks_.empty(); }

    // Carries out the operator's action at the front, if there is one.
    bool Act() {
        const Action action = chunks_.empty() ? Action::None : ActionOf(chunks_.front());
        if (action == Action::None) return false;
        chunks_.pop_front();
        if (action == Action::Connect) {
            Operator([this] { Connect(connection_); });
            Landmark<0>(MarkCursor(state_).cursor);
        } else {
            Operator([this] { EraseAndResetCursor(state_); });
        }
        return true;
    }

    void Tick() {
        const CursorMark start = MarkCursor(state_);
        tick_ = TickSeen{};
        tick_.startCursor = start.cursor;
        tick_.epoch = start.epoch;
        inTick_ = true;
        // A second apart, as the timer calls it.
        nowMs_ += 1000;
        RunTick(state_, gate_, *this, nowMs_);
        inTick_ = false;

        CHECK(tick_.frames >= 1);
        const CursorMark end = MarkCursor(state_);
        if (tick_.resetBeforeHandOff) {
            CHECK(end.cursor == 0);
            return;
        }
        CHECK(end.epoch == tick_.epoch);
        // One step for each line handed on, and none past the count.
        CHECK(end.cursor == tick_.startCursor + tick_.accepted);
        if (tick_.accepted > 0) CHECK(end.cursor <= tick_.count);
        // Only a reply without a first field ends a tick early.
        const std::size_t asked = tick_.frames - 1;
        CHECK(asked == tick_.accepted || asked == tick_.accepted + 1);
        if (asked == tick_.accepted) CHECK(end.cursor >= tick_.count);
    }

    bool AppendRecord(const char* line, std::uint64_t epoch) override {
        CHECK(inTick_);
        CHECK(epoch == tick_.epoch);
        const std::size_t length = strnlen(line, kMaxRecordLineLength + 1);
        CHECK(length <= kMaxRecordLineLength);
        CHECK(length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n');
        // Exactly the first field of the reply to this index: nothing cut at a zero, nothing
        // from past what arrived.
        const std::optional<std::string> field = FirstFieldIn(tick_.lastReply);
        CHECK(field.has_value());
        CHECK(std::string(line, length) == *field + "\r\n");

        if (!chunks_.empty() && ActionOf(chunks_.front()) == Action::ClearBeforeHandOff) {
            chunks_.pop_front();
            Operator([this] { EraseAndResetCursor(state_); });
            tick_.resetBeforeHandOff = true;
        }
        // As the log does: a line of a tick that Clear or Connect made void is not taken.
        if (!EpochIsCurrent(state_, epoch)) return false;
        CHECK(handedOn_.insert(tick_.lastIndex).second);
        ++tick_.accepted;
        return true;
    }

  private:
    struct TickSeen {
        std::uint32_t startCursor = 0;
        std::uint64_t epoch = 0;
        std::uint32_t count = 0;
        std::size_t frames = 0;
        std::uint32_t accepted = 0;
        std::uint32_t lastIndex = 0;
        std::string lastReply;
        bool resetBeforeHandOff = false;
    };

    template <typename Step>
    void Operator(Step step) {
        acting_ = true;
        step();
        acting_ = false;
        // Both set the cursor afresh: every index may be handed on again.
        handedOn_.clear();
    }

    bool Answer(const std::string& frame, std::string& reply) {
        if (!chunks_.empty() && ActionOf(chunks_.front()) == Action::None) {
            reply = std::move(chunks_.front());
            chunks_.pop_front();
        }
        if (inTick_ && !acting_) CheckTickFrame(frame, reply);
        return true;
    }

    void CheckTickFrame(const std::string& frame, const std::string& reply) {
        ++tick_.frames;
        if (tick_.frames == 1) {
            CHECK(frame == std::string("\x02N\r", 3));
            tick_.count = CountIn(reply);
            Landmark<1>(tick_.count);
            if (tick_.count > tick_.startCursor) Landmark<2>(tick_.startCursor);
            return;
        }
        const bool wellFormed = frame.size() == 7 && frame[0] == '\x02' && frame[1] == 'G' &&
                                std::all_of(frame.begin() + 2, frame.begin() + 6, IsUpperHex) &&
                                frame[6] == '\r';
        if (!wellFormed) {
            std::fprintf(stderr,
                         "fuzz_tick: record frame for cursor %08X:", MarkCursor(state_).cursor);
            for (unsigned char byte : frame) std::fprintf(stderr, " %02X", byte);
            std::fprintf(stderr, "\n");
        }
        CHECK(wellFormed);
        const std::uint32_t index =
            static_cast<std::uint32_t>(std::strtoul(frame.substr(2, 4).c_str(), nullptr, 16));
        // The tick asks for the index at the cursor, and only for one below the count.
        CHECK(index == MarkCursor(state_).cursor);
        CHECK(index < tick_.count);
        tick_.lastIndex = index;
        tick_.lastReply = reply;
    }

    std::deque<std::string> chunks_;
    test::FakeTerminalPort port_;
    test::NoPause pause_;
    LinkState state_{port_, pause_, pause_};
    PollGate gate_;
    QuietTimer timer_;
    QuietView view_;
    NoWindow window_;
    Connection connection_{state_, gate_, timer_, view_, window_};

    std::uint64_t nowMs_ = 0;
    bool inTick_ = false;
    bool acting_ = false;
    TickSeen tick_;
    // The indices handed on since the cursor was last set afresh.
    std::set<std::uint32_t> handedOn_;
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
