// The line at wire speed, under a virtual clock: the shell's part is only to wake and write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WireHelpers.h"
#include "standin/Line.h"

namespace px340::standin {
namespace {

using test::kCountFrame;
using test::RecordFrame;
using test::SelectedLine;

struct ByteOnWire {
    char byte;
    Micros at;
};

// Runs the line the way a shell does, waking at its next due time but never before `step` has
// passed since the last wake-up, and stamps each byte with the wake-up that wrote it.
std::vector<ByteOnWire> RunShell(Line& line, Micros from, Micros until, Micros step = Micros{0}) {
    std::vector<ByteOnWire> wire;
    Micros now = from;
    while (now <= until) {
        for (const ReplyChunk& chunk : line.TakeDueChunks(now)) {
            for (char byte : chunk.bytes) wire.push_back({byte, now});
        }
        const std::optional<Micros> next = line.NextWakeUp();
        if (!next) break;
        now = std::max(*next, now + step);
    }
    return wire;
}

std::string BytesOf(const std::vector<ByteOnWire>& wire) {
    std::string bytes;
    for (const ByteOnWire& b : wire) bytes += b.byte;
    return bytes;
}

// A selected terminal at 19200 8N1 with the default turnaround, holding a record whose reply
// is `replyLength` bytes long.
struct PacedLine : SelectedLine {
    explicit PacedLine(std::size_t replyLength = 255) {
        line.SetPace(Pace{});
        // STX, 'G', four index digits and ':' before the record, CR after it.
        const std::string rest = ",2026-12-15 21:40:03,1";
        terminal.StoreRecord(std::string(replyLength - 8 - rest.size(), '4') + rest);
    }
};

TEST(Pace, A255ByteReplyTakes133MsFromFirstToLastByte) {
    PacedLine bench;
    bench.line.Receive(RecordFrame("0000"), Millis{1000});
    const std::vector<ByteOnWire> wire = RunShell(bench.line, Millis{1000}, Millis{2000});
    ASSERT_EQ(wire.size(), 255u);
    EXPECT_EQ(wire.front().at, Millis{1002});
    // 254 byte times of 10 bits at 19200 baud: 132.29 ms.
    EXPECT_EQ(wire.back().at - wire.front().at, Micros{132291});
    for (std::size_t i = 1; i < wire.size(); ++i) {
        const Micros apart = wire[i].at - wire[i - 1].at;
        EXPECT_TRUE(apart == Micros{520} || apart == Micros{521}) << i << ": " << apart.count();
    }
    EXPECT_EQ(BytesOf(wire).substr(0, 7), "\x02G0000:");
    EXPECT_EQ(BytesOf(wire).back(), '\r');
}

TEST(Pace, AShellThatWakesLateWritesWhatFellDueAndDoesNotDrift) {
    // Woken once a timer tick at most, as a Windows Sleep(1) may be.
    PacedLine bench;
    bench.line.Receive(RecordFrame("0000"), Millis{0});
    const std::vector<ByteOnWire> wire =
        RunShell(bench.line, Millis{0}, Millis{1000}, Micros{15625});
    ASSERT_EQ(wire.size(), 255u);
    // Each byte goes out at the first wake-up at or after its due time, never a tick later.
    for (std::size_t i = 0; i < wire.size(); ++i) {
        const Micros due = Millis{2} + Pace{}.Offset(i);
        EXPECT_GE(wire[i].at, due) << i;
        EXPECT_LT(wire[i].at, due + Micros{15625}) << i;
    }
}

TEST(Pace, ByteTimeFollowsTheBaudRate) {
    const std::vector<std::pair<long, Micros>> table = {
        {19200, Micros{520}}, {9600, Micros{1041}}, {115200, Micros{86}}, {1200, Micros{8333}}};
    for (const auto& [baud, byteTime] : table) {
        Pace pace;
        pace.baud = baud;
        EXPECT_EQ(pace.Offset(1), byteTime) << baud;
        EXPECT_EQ(pace.Offset(baud / 10), Millis{1000}) << baud;
    }
    EXPECT_EQ(kUnpaced.Offset(255), Micros{0});
}

TEST(Pace, DelayAndTurnaroundComeBeforeTheFirstByte) {
    PacedLine bench;
    Pace slow;
    slow.turnaround = Millis{7};
    bench.line.SetPace(slow);
    bench.terminal.Behaviours().delay = Millis{150};
    bench.line.Receive(kCountFrame, Millis{1000});
    EXPECT_EQ(bench.line.NextWakeUp(), Millis{1157});
    EXPECT_TRUE(bench.line.TakeDueChunks(Millis{1156}).empty());
    const std::vector<ByteOnWire> wire = RunShell(bench.line, Millis{1157}, Millis{2000});
    EXPECT_EQ(BytesOf(wire), "\x02N0001\r");
    EXPECT_EQ(wire.back().at, Millis{1157} + slow.Offset(6));
}

TEST(Pace, PiecesGoAtWireSpeedWithTheGapBetweenThem) {
    PacedLine bench;
    bench.terminal.Behaviours().pieces = 3;
    bench.terminal.Behaviours().pieceGap = Millis{40};
    bench.line.Receive(RecordFrame("0000"), Millis{0});
    const std::vector<ByteOnWire> wire = RunShell(bench.line, Millis{0}, Millis{2000});
    ASSERT_EQ(wire.size(), 255u);
    // 85 bytes a piece: each starts 40 ms after the byte time that follows the last one's end.
    const Micros piece = Pace{}.Offset(85) + Millis{40};
    EXPECT_EQ(wire[0].at, Millis{2});
    EXPECT_EQ(wire[85].at, Millis{2} + piece);
    EXPECT_EQ(wire[170].at, Millis{2} + piece + piece);
    EXPECT_EQ(wire[84].at, Millis{2} + Pace{}.Offset(84));
}

TEST(Pace, NoiseAndRepliesShareOneTransmitter) {
    // Bytes injected while a reply is on the wire wait for its end, as they would behind a UART.
    PacedLine bench(40);
    bench.line.Receive(RecordFrame("0000"), Millis{0});
    bench.line.Inject("\x55\x55", Millis{5});
    const std::vector<ByteOnWire> wire = RunShell(bench.line, Millis{0}, Millis{2000});
    ASSERT_EQ(wire.size(), 42u);
    EXPECT_EQ(BytesOf(wire).substr(39), "\r\x55\x55");
    EXPECT_EQ(wire[40].at, Millis{2} + Pace{}.Offset(40));
}

TEST(Pace, UnpacedLineWritesEachReplyWholeWhenDue) {
    PacedLine bench;
    bench.line.SetPace(kUnpaced);
    bench.line.Receive(RecordFrame("0000"), Millis{1000});
    const std::vector<ReplyChunk> chunks = bench.line.TakeDueChunks(Millis{1000});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].bytes.size(), 255u);
    EXPECT_TRUE(chunks[0].endsTransmission);
}

TEST(Pace, SentTransmissionGathersChunksIntoWholeReplies) {
    PacedLine bench(40);
    bench.line.Receive(kCountFrame, Millis{0});
    bench.line.Receive(RecordFrame("0000"), Millis{0});
    std::vector<std::string> logged;
    SentTransmission sent;
    for (Micros now{0}; now < Millis{100}; now += Micros{700}) {
        for (const ReplyChunk& chunk : bench.line.TakeDueChunks(now)) {
            // The first reply's last byte is lost, as when the far end's queue is full.
            const bool lose = chunk.bytes.find('\r') != std::string::npos && logged.empty();
            if (sent.Add(chunk, chunk.bytes.size() - (lose ? 1 : 0))) {
                logged.push_back((sent.lost ? "lost " : "") + sent.bytes);
            }
        }
    }
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "lost \x02N0001");
    EXPECT_EQ(logged[1].size(), 40u);
}

}  // namespace
}  // namespace px340::standin
