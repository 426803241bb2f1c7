#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "WireHelpers.h"
#include "standin/Line.h"

namespace px340::standin {
namespace {

using test::ClockFrame;
using test::DifferingOffsets;
using test::kCountFrame;
using test::kEraseFrame;
using test::RecordFrame;
using test::SelectedLine;
using test::SelectFrame;
using test::WireUntil;

TEST(Behaviour, DelayedReplyIsDueThatMuchLater) {
    SelectedLine bench;
    bench.terminal.Behaviours().delay = Millis{150};
    bench.line.Receive(kCountFrame, Millis{1000});
    EXPECT_EQ(bench.line.NextWakeUp(), Millis{1150});
    EXPECT_EQ(WireUntil(bench.line, Millis{1149}), "");
    EXPECT_EQ(WireUntil(bench.line, Millis{1150}), "\x02N0000\r");
}

TEST(Behaviour, SilentTerminalSendsNothingButStillActs) {
    SelectedLine bench;
    bench.terminal.StoreBurst(2, Millis{0});
    bench.terminal.Behaviours().silent = true;
    // The erase frame is split into two literals because a hex escape takes in every hex digit
    // after it: "\x02E" would be the single byte 0x2E. The erase is carried out although neither
    // frame gets a reply.
    bench.line.Receive(kCountFrame +
                           "\x02"
                           "E\r",
                       Millis{0});
    EXPECT_EQ(bench.line.PendingChunks(), 0u);
    EXPECT_EQ(bench.terminal.RecordCount(), 0u);
}

TEST(Behaviour, PiecesGoOutGapApartAndJoinToTheWholeReply) {
    SelectedLine bench;
    bench.terminal.Behaviours().pieces = 3;
    bench.terminal.Behaviours().pieceGap = Millis{40};
    bench.line.Receive(kCountFrame, Millis{100});
    // Taking everything up to 10000 collects all pieces at once, each with its own due time: 100,
    // 140 and 180. Seven reply bytes are enough to leave none of the three pieces empty.
    const std::vector<ReplyChunk> chunks = bench.line.TakeDueChunks(Millis{10000});
    ASSERT_EQ(chunks.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].due, Millis{100 + 40 * static_cast<int>(i)});
        EXPECT_FALSE(chunks[i].bytes.empty());
        joined += chunks[i].bytes;
    }
    EXPECT_EQ(joined, "\x02N0000\r");
}

TEST(Behaviour, GarbageComesJustBeforeTheReplyAndHoldsNoFrameBytes) {
    SelectedLine bench;
    bench.terminal.Behaviours().garbage = 5;
    const std::string wire = bench.Ask(kCountFrame);
    EXPECT_EQ(wire, GarbageBytes(5) + "\x02N0000\r");
    // The length 3 is given because the set ends in a zero byte, which a plain C string would
    // drop. An STX or CR in the noise could pass for the start or end of a frame.
    EXPECT_EQ(GarbageBytes(100).find_first_of(std::string("\x02\r\0", 3)), std::string::npos);
    // As on a real line, the noise changes from one reply to the next.
    EXPECT_EQ(bench.Ask(kCountFrame), GarbageBytes(5, 1) + "\x02N0000\r");
    for (std::uint32_t variant = 1; variant < 9; ++variant) {
        EXPECT_NE(GarbageBytes(10, variant), GarbageBytes(10, variant - 1)) << variant;
    }
}

TEST(Behaviour, RepliesWithoutCrEndWithTheByteBeforeIt) {
    SelectedLine bench;
    bench.terminal.StoreBurst(1, Millis{0});
    bench.terminal.Behaviours().withoutCr = true;
    EXPECT_EQ(bench.Ask(kCountFrame), "\x02N0001");
    EXPECT_EQ(bench.Ask(RecordFrame("0000")), "\x02G0000:" + bench.terminal.Records()[0]);
}

// The bytes a reply's form is made of, and zero.
bool ShapesAReply(char byte) {
    return std::string("\x02\r\n,\0", 5).find(byte) != std::string::npos;
}

// A record reply is STX, 'G', four index characters, a status byte at offset 6, the record from
// offset 7, and CR. Only offset 6 may vary here, so the reply is cut at 6 and 7 and its parts are
// checked separately.
TEST(Behaviour, ChangingStatusByteDiffersFromReplyToReplyAndTheRecordAfterItDoesNot) {
    SelectedLine bench;
    const std::string record = "4601234567890,2026-12-15 21:40:03,1";
    bench.terminal.StoreRecord(record);
    bench.terminal.Behaviours().changingStatusByte = true;
    std::string previous = bench.Ask(RecordFrame("0000"));
    // Enough replies to go round whatever the bytes cycle through.
    for (int ask = 0; ask < 300; ++ask) {
        const std::string reply = bench.Ask(RecordFrame("0000"));
        ASSERT_EQ(reply.size(), 7 + record.size() + 1) << ask;
        EXPECT_EQ(reply.substr(0, 6), "\x02G0000");
        EXPECT_NE(reply[6], previous[6]) << ask;
        EXPECT_FALSE(ShapesAReply(reply[6])) << ask;
        EXPECT_EQ(reply.substr(7), record + '\r');
        previous = reply;
    }
    EXPECT_EQ(bench.Ask(RecordFrame("0001")), "\x02G0001?\r");
    EXPECT_EQ(bench.Ask(kCountFrame), "\x02N0001\r");
    bench.terminal.Behaviours().changingStatusByte = false;
    EXPECT_EQ(bench.Ask(RecordFrame("0000")), "\x02G0000:" + record + '\r');
}

struct FlipCase {
    const char* name;
    const char* record;
    bool withoutCr;
};

void PrintTo(const FlipCase& c, std::ostream* out) {
    *out << c.name;
}

// The NotInto cases end in a one-byte field whose lowest bit must not be the one flipped: '-' is
// 0x2D and would become 0x2C, a comma, while 0x0C would become CR, 0x0B LF, 0x03 STX and 0x01
// zero. LoneField has no comma, so its whole record counts as the last field.
const FlipCase kFlipCases[] = {
    {"Quantity", "4601234567890,2026-12-15 21:40:03,1", false},
    {"QuantityWithoutCr", "4601234567890,2026-12-15 21:40:03,12", true},
    {"LoneField", "4601234567890", false},
    {"NotIntoAComma", "4601234567890,-", false},
    {"NotIntoACr", "4601234567890,\x0C", false},
    {"NotIntoAnLf", "4601234567890,\x0B", false},
    {"NotIntoAnStx", "4601234567890,\x03", false},
    {"NotIntoAZero", "4601234567890,\x01", false},
};

class FlippedReply : public ::testing::TestWithParam<FlipCase> {};

// The flip is noise the UART cannot see: the frame keeps its form and its first field, and only
// the last field reads wrong, once.
TEST_P(FlippedReply, DiffersByOneBitInTheLastFieldAndTheNextReplyIsClean) {
    SelectedLine bench;
    const std::string record = GetParam().record;
    bench.terminal.StoreRecord(record);
    bench.terminal.Behaviours().withoutCr = GetParam().withoutCr;
    const std::string clean = "\x02G0000:" + record + (GetParam().withoutCr ? "" : "\r");
    bench.terminal.FlipNextRecordReplies();
    EXPECT_EQ(bench.terminal.FlipsPending(), 1u);

    const std::string flipped = bench.Ask(RecordFrame("0000"));
    ASSERT_EQ(flipped.size(), clean.size());
    const std::vector<std::size_t> offsets = DifferingOffsets(flipped, clean);
    ASSERT_EQ(offsets.size(), 1u) << flipped;
    const std::size_t at = offsets[0];
    const std::size_t lastComma = record.rfind(',');
    // The flip must land after the last comma and inside the record. The Quantity record has 35
    // bytes with its last comma at 33, so the offset must be above 40 and below 42, which leaves
    // 41, the '1'. Without a comma the lower bound is 6, the ':' before the record.
    EXPECT_GT(at, lastComma == std::string::npos ? std::size_t{6} : 7 + lastComma);
    EXPECT_LT(at, 7 + record.size());
    EXPECT_EQ(std::bitset<8>(static_cast<unsigned char>(flipped[at] ^ clean[at])).count(), 1u);
    EXPECT_FALSE(ShapesAReply(flipped[at]));
    // A digit must stay a digit, so that the field still reads as a number, only a wrong one: '1'
    // may become '0', '3', '5' or '9', but not 'q'.
    if (std::isdigit(static_cast<unsigned char>(clean[at]))) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(flipped[at]))) << flipped[at];
    }
    EXPECT_EQ(bench.terminal.FlipsPending(), 0u);
    EXPECT_EQ(bench.Ask(RecordFrame("0000")), clean);
}

INSTANTIATE_TEST_SUITE_P(Records, FlippedReply, ::testing::ValuesIn(kFlipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a reply the utility gets, with a last field to flip, takes the flip.
TEST(Behaviour, FlipWaitsForARecordReplyWithALastFieldThatGoesOut) {
    SelectedLine bench;
    // This record ends in a comma, so its last field is empty and has no bit to flip. The flip
    // must outlast this reply, the '?' reply, the count reply and the unsent one before record 1
    // takes it.
    bench.terminal.StoreRecord("4601234567890,");
    bench.terminal.StoreRecord("4601234567891,7");
    bench.terminal.FlipNextRecordReplies();
    EXPECT_EQ(bench.Ask(RecordFrame("0000")), "\x02G0000:4601234567890,\r");
    EXPECT_EQ(bench.Ask(RecordFrame("0002")), "\x02G0002?\r");
    EXPECT_EQ(bench.Ask(kCountFrame), "\x02N0002\r");
    bench.terminal.Behaviours().silent = true;
    EXPECT_EQ(bench.Ask(RecordFrame("0001")), "");
    bench.terminal.Behaviours().silent = false;
    EXPECT_EQ(bench.terminal.FlipsPending(), 1u);
    EXPECT_NE(bench.Ask(RecordFrame("0001")), "\x02G0001:4601234567891,7\r");
    EXPECT_EQ(bench.terminal.FlipsPending(), 0u);
}

// Which of 200 replies came late and noisy, as a row of 0s and 1s.
std::string FaultyReplies(int percent, std::uint32_t seed) {
    SelectedLine bench;
    bench.terminal.Behaviours().delay = Millis{300};
    bench.terminal.Behaviours().garbage = 2;
    bench.terminal.Behaviours().faultPercent = percent;
    bench.terminal.SeedFaults(seed);
    std::string row;
    for (int reply = 0; reply < 200; ++reply) {
        // Requests are a second apart and a faulty reply is due 300 after its request, so looking
        // at 100 and again at 999 tells the two kinds apart before the next request.
        const Millis at{reply * 1000};
        bench.line.Receive(kCountFrame, at);
        const std::string onTime = WireUntil(bench.line, at + Millis{100});
        const std::string late = WireUntil(bench.line, at + Millis{999});
        // A reply is either on time and clean, or late with two noise bytes before its seven own,
        // which makes 9. The size is tested first because compare throws when its start lies past
        // the end.
        EXPECT_TRUE(onTime == "\x02N0000\r" ||
                    (late.size() == 9 && late.compare(2, 7, "\x02N0000\r") == 0))
            << onTime << late;
        row += onTime.empty() ? '1' : '0';
    }
    return row;
}

TEST(Behaviour, SometimesAppliesDelayAndNoiseToAShareOfRepliesChosenFromTheSeed) {
    const std::string row = FaultyReplies(25, 7);
    const auto faulty = std::count(row.begin(), row.end(), '1');
    // A quarter of 200 replies is 50, and the bounds allow 25 either way because the share is
    // drawn by chance from the seed.
    EXPECT_GT(faulty, 25);
    EXPECT_LT(faulty, 75);
    EXPECT_EQ(FaultyReplies(25, 7), row);
    EXPECT_NE(FaultyReplies(25, 8), row);
    EXPECT_EQ(FaultyReplies(0, 7), std::string(200, '0'));
    EXPECT_EQ(FaultyReplies(100, 7), std::string(200, '1'));
}

TEST(Behaviour, NoCommaRecordHasNoCommaAnywhere) {
    SelectedLine bench;
    bench.terminal.ShapeNextRecord(RecordShape::NoComma);
    bench.terminal.StoreGenerated(Millis{0});
    bench.terminal.StoreGenerated(Millis{0});
    EXPECT_EQ(bench.Ask(RecordFrame("0000")).find(','), std::string::npos);
    EXPECT_NE(bench.Ask(RecordFrame("0001")).find(','), std::string::npos);
}

// However it was stored and however often it is asked for, such a record gives the utility no
// ',' to end a first field at.
TEST(Behaviour, NoCommaRecordNeverHoldsAFirstFieldOnAnyRequest) {
    // Each entry stores a record by a different route. The last one needs a full generator period
    // to pass before anything is stored, hence the Advance by the same 10.
    const std::vector<std::function<void(Terminal&)>> stores = {
        [](Terminal& t) { t.StoreGenerated(Millis{0}); },
        [](Terminal& t) { t.StoreScan("4601234567890", Millis{0}); },
        [](Terminal& t) { t.StoreRecord("a,b,,c,"); },
        [](Terminal& t) { t.StoreRecord(","); },
        [](Terminal& t) {
            t.StartGenerator(Millis{10}, Millis{0});
            t.Advance(Millis{10});
        },
    };
    for (std::size_t i = 0; i < stores.size(); ++i) {
        SelectedLine bench;
        bench.terminal.ShapeNextRecord(RecordShape::NoComma);
        stores[i](bench.terminal);
        for (int ask = 0; ask < 3; ++ask) {
            const std::string reply = bench.Ask(RecordFrame("0000"));
            EXPECT_EQ(reply.rfind("\x02G0000:", 0), 0u) << i;
            EXPECT_EQ(reply.find(','), std::string::npos) << i << ": " << reply;
        }
        bench.terminal.Restart();
        // A restart drops the selection. Without selecting again the reply would be empty, and the
        // check for a missing comma would pass without proving anything.
        bench.Ask(SelectFrame("01"));
        EXPECT_EQ(bench.Ask(RecordFrame("0000")).find(','), std::string::npos) << i;
    }
}

TEST(Behaviour, RestartedTerminalAnswersNothingUntilSelectedAndKeepsItsMemory) {
    SelectedLine bench;
    bench.terminal.SetClock({2026, 12, 15, 21, 40, 0}, Millis{0});
    bench.terminal.StoreBurst(2, Millis{0});
    bench.terminal.StartGenerator(Millis{1000}, Millis{0});
    bench.terminal.Restart();
    EXPECT_FALSE(bench.terminal.IsSelected());
    // The erase and clock frames must have no effect, not merely no answer: the count of 3 and the
    // 2026 date below would both be different if either had been obeyed.
    for (const std::string& frame :
         {kCountFrame, RecordFrame("0000"), kEraseFrame, ClockFrame("20270101000000")}) {
        EXPECT_EQ(bench.Ask(frame), "") << frame;
    }
    // The generator runs on through the restart, so its first store at 1000 adds a third record to
    // the two from the burst.
    bench.line.Advance(Millis{1000});
    EXPECT_EQ(bench.Ask(SelectFrame("01")),
              "\x02"
              "D01\r");
    EXPECT_EQ(bench.Ask(kCountFrame), "\x02N0003\r");
    EXPECT_EQ(FormatStamp(bench.terminal.ClockAt(Millis{1000})), "2026-12-15 21:40:01");
}

// The acknowledgement is the same whether or not the records go, so only a count asked for
// afterwards tells the two cases apart.
TEST(Behaviour, RefusedEraseIsAcknowledgedButKeepsTheRecords) {
    SelectedLine bench;
    bench.terminal.StoreBurst(2, Millis{0});
    bench.terminal.Behaviours().refuseErase = true;
    EXPECT_EQ(bench.Ask(kEraseFrame),
              "\x02"
              "E\x06\r");
    EXPECT_EQ(bench.Ask(kCountFrame), "\x02N0002\r");
    bench.terminal.Behaviours().refuseErase = false;
    EXPECT_EQ(bench.Ask(kEraseFrame),
              "\x02"
              "E\x06\r");
    EXPECT_EQ(bench.Ask(kCountFrame), "\x02N0000\r");
}

// Seven bytes come before the record, so a first field of 247 bytes puts its comma at 7 + 247 =
// 254. The original 13 digits stay at the front of the field, and everything from the first comma
// on is left as stored.
TEST(Behaviour, LongRecordHasA247ByteFirstFieldEndingAtOffset254) {
    SelectedLine bench;
    bench.terminal.ShapeNextRecord(RecordShape::LongFirstField);
    bench.terminal.StoreRecord("4601234567890,2026-12-15 21:40:03,1");
    const std::string reply = bench.Ask(RecordFrame("0000"));
    EXPECT_EQ(reply.find(','), 254u);
    EXPECT_EQ(reply.substr(7, 13), "4601234567890");
    EXPECT_EQ(reply.substr(254), ",2026-12-15 21:40:03,1\r");
}

TEST(Behaviour, BurstStoresDistinctGeneratedRecordsAtOnce) {
    SelectedLine bench(42);
    bench.terminal.StoreBurst(500, Millis{0});
    std::set<std::string> firstFields;
    for (const std::string& record : bench.terminal.Records()) {
        firstFields.insert(record.substr(0, record.find(',')));
    }
    // The set drops duplicates, so 500 entries mean 500 different first fields. The count reply is
    // in hexadecimal, where 500 is 01F4.
    EXPECT_EQ(firstFields.size(), 500u);
    EXPECT_EQ(*firstFields.begin(), GeneratedFirstField(42, 1));
    EXPECT_EQ(bench.Ask(kCountFrame), "\x02N01F4\r");
}

TEST(Behaviour, GeneratedRecordLooksLikeAScan) {
    Terminal terminal(1);
    terminal.SetClock({2026, 12, 15, 21, 40, 3}, Millis{0});
    // 2500 after 21:40:03 gives the stamp 21:40:05, since the half second is cut off, not rounded
    // up.
    terminal.StoreGenerated(Millis{2500});
    EXPECT_EQ(terminal.Records().at(0), "2001000000012,2026-12-15 21:40:05,2");
}

// The limit is the highest count that the four hex digits of a count reply can state. A burst
// stops there, and a single store is refused with false.
TEST(Behaviour, MemoryStopsAtFFFFRecords) {
    Terminal terminal(1);
    terminal.StoreBurst(kMaxRecords + 10, Millis{0});
    EXPECT_EQ(terminal.RecordCount(), 0xFFFFu);
    EXPECT_FALSE(terminal.StoreRecord("one,more"));
}

TEST(Generator, StoresAtItsRateAsTheFakeClockAdvances) {
    Line line({1});
    Terminal& terminal = line.FirstTerminal();
    terminal.SetClock({2026, 12, 15, 21, 40, 0}, Millis{0});
    terminal.StartGenerator(Millis{250}, Millis{0});
    EXPECT_EQ(line.NextWakeUp(), Millis{250});
    line.Advance(Millis{249});
    EXPECT_EQ(terminal.RecordCount(), 0u);
    // One jump from 249 to 1000 has to make up every store it passes: 250, 500, 750 and 1000. That
    // gives four records and leaves the next store due at 1250.
    line.Advance(Millis{1000});
    ASSERT_EQ(terminal.RecordCount(), 4u);
    EXPECT_EQ(terminal.Records()[3], GeneratedFirstField(1, 4) + ",2026-12-15 21:40:01,5");
    EXPECT_EQ(line.NextWakeUp(), Millis{1250});
    terminal.StopGenerator();
    line.Advance(Millis{5000});
    EXPECT_EQ(terminal.RecordCount(), 4u);
}

TEST(Generator, TellsTheListenerOfEachStore) {
    Line line({3});
    std::vector<std::size_t> indices;
    line.SetStoredListener([&](const Terminal& t, std::size_t index, const std::string&) {
        EXPECT_EQ(t.Id(), 3);
        indices.push_back(index);
    });
    // The last argument is the batch size: two records every 100 make four calls by 200, with the
    // index counting on from 0.
    line.FirstTerminal().StartGenerator(Millis{100}, Millis{0}, 2);
    line.Advance(Millis{200});
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace px340::standin
