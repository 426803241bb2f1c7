#include "intake/Tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FakeLink.h"
#include "link/Exchanges.h"

namespace px340 {
namespace {

using test::CollectingSink;
using test::FakeTerminalPort;
using test::kCountFrame;
using test::Lines;
using test::NoPause;
using test::RecordFrame;

struct Poll {
    FakeTerminalPort port;
    NoPause pause;
    LinkState state{port, pause, pause};
    PollState poll;
    PollGate gate;
    CollectingSink sink;
    std::uint64_t nowMs = 0;

    Poll() {
        port.Open(1);
        gate.Open();
    }
    void Store(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t index = port.records.size();
            port.records.push_back("R" + std::to_string(index) + ",more");
        }
    }
    // The cursor where an earlier tick left it, past the record it handed on last.
    void StartAt(std::uint32_t cursor) {
        poll.cursor = cursor;
        if (cursor == 0) return;
        std::lock_guard<std::mutex> lock(state.exchangeLock);
        poll.memory.HandedOn(cursor - 1, RecordExchangeLocked(state, cursor - 1));
    }
    // One timer callback a period after the last.
    std::vector<std::string> Tick() { return TickAt(nowMs + 1000); }
    std::vector<std::string> TickAt(std::uint64_t ms) {
        std::size_t before = port.Frames().size();
        sink.lines.clear();
        nowMs = ms;
        RunTick(state, poll, gate, sink, nowMs);
        std::vector<std::string> frames = port.Frames();
        return std::vector<std::string>(frames.begin() + before, frames.end());
    }
};

TEST(Tick, CountEqualToTheCursorSendsOnlyTheCountFrame) {
    Poll poll;
    poll.Store(4);
    poll.StartAt(4);
    EXPECT_EQ(poll.Tick(), std::vector<std::string>{kCountFrame});
    EXPECT_TRUE(poll.sink.lines.empty());
    EXPECT_EQ(poll.poll.cursor, 4u);
}

TEST(Tick, FetchesEachIndexFromTheCursorUpToTheCountInOrder) {
    Poll poll;
    poll.Store(8);
    poll.StartAt(5);
    // The last record handed on is read once more after the hand-offs, to be kept for sure.
    EXPECT_EQ(poll.Tick(), (std::vector<std::string>{kCountFrame, RecordFrame(5), RecordFrame(6),
                                                     RecordFrame(7), RecordFrame(7)}));
    EXPECT_EQ(poll.sink.lines, (std::vector<std::string>{"R5\r\n", "R6\r\n", "R7\r\n"}));
    EXPECT_EQ(poll.poll.cursor, 8u);
}

TEST(Tick, CursorRulesAcrossTicks) {
    struct Step {
        std::size_t store;  // records the terminal stores before this tick
        std::vector<std::string> lines;
        std::uint32_t cursor;  // after the tick
    };
    const struct {
        const char* name;
        std::uint32_t cursorAtStart;
        std::size_t heldAtStart;
        std::vector<Step> steps;
    } cases[] = {
        {"connect found 12, then 13", 12, 12, {{0, {}, 12}, {1, {"R12\r\n"}, 13}}},
        {"silent at connect, then 3", 0, 3, {{0, {"R0\r\n", "R1\r\n", "R2\r\n"}, 3}}},
        {"after clear, 1", 0, 0, {{1, {"R0\r\n"}, 1}}},
        // None there before the cursor, read twice: another memory, fetched from 0.
        {"cursor 20 over an emptied memory, then 3, 20 and 21",
         20,
         0,
         {{3, Lines(0, 3), 3}, {17, Lines(3, 20), 20}, {1, {"R20\r\n"}, 21}}},
    };
    for (const auto& c : cases) {
        Poll poll;
        poll.Store(c.heldAtStart);
        poll.StartAt(c.cursorAtStart);
        for (const Step& step : c.steps) {
            poll.Store(step.store);
            poll.Tick();
            EXPECT_EQ(poll.sink.lines, step.lines) << c.name;
            EXPECT_EQ(poll.poll.cursor, step.cursor) << c.name;
        }
    }
}

TEST(Tick, EmptyAndLongestFirstFieldsAreHandedOnWhole) {
    Poll poll;
    poll.port.records = {",x", std::string(247, 'L') + ",y"};
    poll.Tick();
    ASSERT_EQ(poll.sink.lines.size(), 2u);
    EXPECT_EQ(poll.sink.lines[0], "\r\n");
    EXPECT_EQ(poll.sink.lines[1], std::string(247, 'L') + "\r\n");
    EXPECT_EQ(poll.sink.lines[1].size(), 249u);
    EXPECT_EQ(poll.poll.cursor, 2u);
}

TEST(Tick, LongFirstFieldsOnALineAt19200BaudComeWholeAndTheRecordsAfterThemFollow) {
    // Such replies outlast the exchange's pause on the wire.
    for (std::uint64_t tickUs : {std::uint64_t{0}, std::uint64_t{15600}}) {
        Poll poll;
        poll.pause.tickUs = tickUs;
        poll.port.wire = &poll.pause;
        const std::string longest(247, 'L'), longer(230, 'M');
        poll.port.records = {longer + ",2026-12-15 21:40:03,1", "R1,more", longest + ",y",
                             "R3,more"};
        poll.Tick();
        EXPECT_EQ(poll.sink.lines,
                  (std::vector<std::string>{longer + "\r\n", "R1\r\n", longest + "\r\n", "R3\r\n"}))
            << "tick " << tickUs;
        EXPECT_EQ(poll.poll.cursor, 4u) << "tick " << tickUs;
    }
}

TEST(Tick, ReplyWithoutFirstFieldHandsNothingOnAndIsAskedForAgain) {
    Poll poll;
    poll.Store(3);
    poll.port.records[1] = "NOCOMMA";
    // The last record handed on is read once more after the hand-offs, to be known for sure.
    EXPECT_EQ(poll.Tick(), (std::vector<std::string>{kCountFrame, RecordFrame(0), RecordFrame(1),
                                                     RecordFrame(0)}));
    EXPECT_EQ(poll.sink.lines, std::vector<std::string>{"R0\r\n"});
    EXPECT_EQ(poll.poll.cursor, 1u);

    poll.port.records[1] = "R1,fixed";
    EXPECT_EQ(poll.Tick(), (std::vector<std::string>{kCountFrame, RecordFrame(1), RecordFrame(2),
                                                     RecordFrame(2)}));
    EXPECT_EQ(poll.sink.lines, (std::vector<std::string>{"R1\r\n", "R2\r\n"}));
    EXPECT_EQ(poll.poll.cursor, 3u);
}

TEST(Tick, SilentTerminalFetchesNothing) {
    Poll poll;
    poll.Store(3);
    poll.StartAt(1);
    poll.port.silent = true;
    EXPECT_EQ(poll.Tick(), std::vector<std::string>{kCountFrame});
    EXPECT_EQ(poll.poll.cursor, 1u);

    // A terminal that answers the count and then goes quiet mid-burst loses nothing.
    poll.port.silent = false;
    poll.port.script = [&](const std::string& frame, std::string& reply) {
        if (frame == RecordFrame(2)) {
            reply.clear();
            return true;
        }
        return false;
    };
    poll.Tick();
    EXPECT_EQ(poll.sink.lines, std::vector<std::string>{"R1\r\n"});
    EXPECT_EQ(poll.poll.cursor, 2u);
}

TEST(Tick, LateReplyIsDiscardedNotTakenForTheNextExchange) {
    Poll poll;
    poll.Store(2);
    // The count reply misses the read; a record reply must never come out of it.
    bool late = true;
    poll.port.script = [&](const std::string& frame, std::string& reply) {
        if (frame == kCountFrame && late) {
            late = false;
            reply.clear();
            return true;
        }
        return false;
    };
    poll.Tick();
    EXPECT_TRUE(poll.sink.lines.empty());
    // The reply that came too late is still waiting in the port's input when the next tick starts.
    poll.port.script = [&](const std::string& frame, std::string& reply) {
        if (frame == kCountFrame) reply = "\x02N0002\r\x02G0000:STALE,x\r";
        return frame == kCountFrame;
    };
    poll.Tick();
    EXPECT_EQ(poll.sink.lines, (std::vector<std::string>{"R0\r\n", "R1\r\n"}));
}

TEST(Tick, TimerCatchingUpAfterALongTickStartsOneTickNotOneForEachMissedPeriod) {
    Poll poll;
    poll.Store(1);
    // The count, the record and its second reading, as the first record kept.
    EXPECT_EQ(poll.TickAt(20000).size(), 3u);
    // The periods missed during a long tick all fall due within moments of its end.
    for (std::uint64_t ms : {20003, 20005, 20008}) EXPECT_TRUE(poll.TickAt(ms).empty());
    EXPECT_EQ(poll.TickAt(21000), std::vector<std::string>{kCountFrame});
}

// A terminal whose record replies come in three pieces: the first with the frame, the second
// within the exchange's pause, the third only after the exchange has read.
class PiecewiseTerminal : public SerialPort, public Pause, public Clock {
  public:
    std::vector<std::string> records;

    bool IsOpen() const override { return true; }
    PortResult Open(std::uint32_t) override { return {}; }
    PortResult ReadSettings() override { return {}; }
    PortResult SetQueueSizes() override { return {}; }
    PortResult ApplySettings() override { return {}; }
    PortResult SetTimeouts() override { return {}; }
    void DiscardInput() override { input_.clear(); }
    PortResult Write(const char* bytes, std::size_t count) override {
        std::string frame(bytes, count);
        PortResult written;
        written.bytes = count;
        if (frame[1] == 'N') {
            char reply[16];
            std::snprintf(reply, sizeof reply, "\x02N%04X\r",
                          static_cast<unsigned>(records.size()));
            input_ += reply;
            return written;
        }
        std::size_t index = std::stoul(frame.substr(2, 4), nullptr, 16);
        std::string reply = "\x02G" + frame.substr(2, 4) + ":" + records[index] + "\r";
        input_ += reply.substr(0, 10);
        later_.push_back({1, reply.substr(10, 12)});
        later_.push_back({2, reply.substr(22)});
        return written;
    }
    PortResult Read(char* buffer, std::size_t most) override {
        PortResult read;
        read.bytes = std::min(most, input_.size());
        std::memcpy(buffer, input_.data(), read.bytes);
        input_.erase(0, read.bytes);
        return read;
    }
    PortResult CheckLine() override { return {}; }
    void Close() override {}
    // Time passes: the pieces that are due arrive, in the order they were sent.
    void Milliseconds(unsigned ms) override {
        nowMs_ += ms;
        for (auto& piece : later_) {
            if (piece.pausesToGo > 0 && --piece.pausesToGo == 0) input_ += piece.bytes;
        }
    }

    std::uint64_t NowMs() override { return nowMs_; }

  private:
    struct Piece {
        int pausesToGo;
        std::string bytes;
    };
    std::string input_;
    std::vector<Piece> later_;
    std::uint64_t nowMs_ = 0;
};

TEST(Tick, TailOfAReplyCutOffByTheReadIsNotTakenForTheNextRecord) {
    PiecewiseTerminal terminal;
    terminal.records = {"2000000000015,2026-12-15 23:22:26,1",
                        "2000000000022,2026-12-15 23:22:27,2",
                        "2000000000039,2026-12-15 23:22:28,3"};
    LinkState state(terminal, terminal, terminal);
    PollState poll;
    PollGate gate;
    gate.Open();
    CollectingSink sink;
    RunTick(state, poll, gate, sink, 1000);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"2000000000015\r\n", "2000000000022\r\n",
                                                    "2000000000039\r\n"}));
}

TEST(Tick, NothingRunsWhileThePollIsStoppedOrAnotherTickRuns) {
    Poll poll;
    poll.Store(1);
    ASSERT_TRUE(poll.gate.Enter(poll.nowMs + 1000));
    poll.nowMs += 1000;
    EXPECT_TRUE(poll.Tick().empty());
    poll.gate.Leave();

    test::FakeWindowThread window;
    poll.gate.Close(window);
    EXPECT_TRUE(poll.Tick().empty());
}

}  // namespace
}  // namespace px340
