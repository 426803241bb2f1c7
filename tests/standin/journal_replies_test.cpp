// What a test reads back from the line: the reply each frame got, and noise put on the wire.
#include <gtest/gtest.h>

#include <string>

#include "WireHelpers.h"
#include "standin/Line.h"

namespace px340::standin {
namespace {

using namespace std::string_literals;
using test::DifferingOffsets;
using test::kCountFrame;
using test::RecordFrame;
using test::SelectedLine;
using test::SelectFrame;
using test::WireNow;
using test::WireUntil;

TEST(JournalReplies, EachFrameKeepsTheReplyWithoutItsNoise) {
    SelectedLine bench;
    bench.terminal.StoreRecord("4601234567890,2026-12-15 21:40:03,1");
    bench.terminal.Behaviours().garbage = 4;
    bench.line.Receive(kCountFrame + RecordFrame("0000"), Millis{10});
    const std::vector<ReceivedFrame>& frames = bench.line.Frames().Frames();
    // The fixture has already left one frame in the journal, so the count and record frames sent
    // here are numbers 1 and 2.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].reply, "\x02N0001\r");
    EXPECT_EQ(frames[2].reply, "\x02G0000:4601234567890,2026-12-15 21:40:03,1\r");
    // The second argument of GarbageBytes goes 0, 1 with the replies, so the noise before each can
    // be predicted byte for byte.
    EXPECT_EQ(WireUntil(bench.line, Millis{1000}),
              GarbageBytes(4, 0) + frames[1].reply + GarbageBytes(4, 1) + frames[2].reply);
}

// Late, in pieces and after noise, the flipped reply is still the one the journal keeps.
TEST(JournalReplies, AFlippedReplyIsKeptAsItWentOut) {
    SelectedLine bench;
    const std::string clean = "\x02G0000:4601234567890,2026-12-15 21:40:03,1\r";
    bench.terminal.StoreRecord("4601234567890,2026-12-15 21:40:03,1");
    bench.terminal.Behaviours().delay = Millis{50};
    bench.terminal.Behaviours().pieces = 3;
    bench.terminal.Behaviours().garbage = 4;
    // Has to come before Receive: the journal holds the finished reply as soon as Receive returns,
    // before its first byte is due.
    bench.terminal.FlipNextRecordReplies();
    bench.line.Receive(RecordFrame("0000"), Millis{10});
    // This refers into the journal's vector, whose elements may move when a frame is added, so no
    // Receive may come before the last use of `reply`.
    const std::string& reply = bench.line.Frames().Frames().back().reply;
    // The byte before the CR, the record's closing '1', is the one that differs. A reply sent
    // clean would give an empty list and fail.
    EXPECT_EQ(DifferingOffsets(reply, clean), (std::vector<std::size_t>{clean.size() - 2}));
    // Received at 10 ms and delayed by 50 ms, the reply is due at 60 ms, so the wire is still
    // empty at 59 ms.
    EXPECT_EQ(WireUntil(bench.line, Millis{59}), "");
    EXPECT_EQ(WireUntil(bench.line, Millis{1000}), GarbageBytes(4) + reply);
}

struct UnansweredCase {
    const char* name;
    std::string frames;
    bool silent;
};

class JournalUnanswered : public ::testing::TestWithParam<UnansweredCase> {};

TEST_P(JournalUnanswered, FrameKeepsAnEmptyReply) {
    SelectedLine bench;
    bench.terminal.Behaviours().silent = GetParam().silent;
    bench.line.Receive(GetParam().frames, Millis{0});
    // `frames` may hold several frames and the last one counts. With "02" selected, that is the
    // count frame, and the select before it leaves the wire empty too.
    EXPECT_EQ(bench.line.Frames().Frames().back().reply, "");
    EXPECT_EQ(WireNow(bench.line), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalUnanswered,
                         ::testing::Values(UnansweredCase{"Silent", kCountFrame, true},
                                           UnansweredCase{"OtherTerminalSelected",
                                                          SelectFrame("02") + kCountFrame, false},
                                           UnansweredCase{"Malformed", "\x02X\r", false}),
                         [](const ::testing::TestParamInfo<UnansweredCase>& info) {
                             return info.param.name;
                         });

TEST(JournalReplies, OnlyTheSelectedTerminalOfABusAnswers) {
    Line line({0, 5});
    line.Receive(SelectFrame("05") + kCountFrame, Millis{0});
    EXPECT_EQ(line.Frames().Frames().back().reply, "\x02N0000\r");
}

TEST(Inject, NoiseGoesOutAtItsTimeInOrderWithReplies) {
    SelectedLine bench;
    bench.terminal.Behaviours().delay = Millis{50};
    bench.line.Receive(kCountFrame, Millis{100});
    // Goes out ahead of the reply although it comes later: the count received at 100 ms is
    // answered at 150 ms, after these bytes fall due at 120 ms.
    bench.line.Inject(std::string(5000, '\x55'), Millis{120});
    bench.line.Inject("\x7E\x7E"s, Millis{200});
    EXPECT_EQ(WireUntil(bench.line, Millis{119}), "");
    EXPECT_EQ(WireUntil(bench.line, Millis{150}), std::string(5000, '\x55') + "\x02N0000\r");
    EXPECT_EQ(WireUntil(bench.line, Millis{200}), "\x7E\x7E");
    EXPECT_EQ(bench.line.Frames().Frames().back().reply, "\x02N0000\r");
}

}  // namespace
}  // namespace px340::standin
