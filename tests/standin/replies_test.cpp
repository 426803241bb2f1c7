/*
 * Sends request frames to a Line of one or more terminals, at times the test chooses, and compares
 * the bytes that come back. Most tests take a SelectedLine, store records straight into its
 * terminal and Ask for one reply. Those on selection build their own Line, call Receive and read
 * the wire, because a terminal answers a count only after a select frame has named it. The journal
 * test looks at the frames the line has kept instead of the wire.
 */
#include <gtest/gtest.h>

#include <string>

#include "WireHelpers.h"
#include "standin/Line.h"

namespace px340::standin {
namespace {

using namespace std::string_literals;
using test::ClockFrame;
using test::kCountFrame;
using test::kEraseFrame;
using test::RecordFrame;
using test::SelectedLine;
using test::SelectFrame;
using test::WireNow;

// What the utility reads from a record reply: offset 7 up to the first ','.
std::string FirstFieldAsRead(const std::string& reply) {
    // Offset 7 follows STX, 'G', four index digits and ':'. In "\x02G0001?\r" it is the CR, so no
    // comma is found. A reply too short to have an offset 7 also gives npos, so substr never
    // starts past the end.
    const std::size_t comma = reply.find(',', 7);
    return comma == std::string::npos ? "<none>" : reply.substr(7, comma - 7);
}

TEST(CountReply, CarriesTheCountAsUpperHexAtOffsetsTwoToFive) {
    SelectedLine bench;
    // 0x2AF is 687: it has letters and needs a leading zero, so lower case, decimal or unpadded
    // digits would all fail.
    bench.terminal.StoreBurst(0x2AF, Millis{0});
    const std::string reply = bench.Ask(kCountFrame);
    EXPECT_EQ(reply, "\x02N02AF\r");
    EXPECT_EQ(reply.substr(2, 4), "02AF");
}

struct RecordCase {
    const char* name;
    // Generated records stored before `record`, which then sits at that index.
    std::size_t before;
    const char* record;
    const char* index;
    const char* reply;
    const char* firstField;
};

void PrintTo(const RecordCase& c, std::ostream* out) {
    *out << c.index;
}

// In the last case 0x1B generated records fill indices 0 to 26, so the record sits at 27, which is
// 001B in the request.
const RecordCase kRecordCases[] = {
    {"CarriesTheFirstFieldFromOffsetSevenToTheFirstComma", 0, "4601234567890,2026-12-15 21:40:03,1",
     "0000", "\x02G0000:4601234567890,2026-12-15 21:40:03,1\r", "4601234567890"},
    {"ForAMissingIndexHasNoCommaFromOffsetSevenOn", 0, "a,b", "0001", "\x02G0001?\r", "<none>"},
    {"ReadsTheIndexAsHex", 0x1B, "twenty-seventh,x", "001B", "\x02G001B:twenty-seventh,x\r",
     "twenty-seventh"},
};

class RecordReply : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordReply, IsTheRecordAtTheIndexAsked) {
    SelectedLine bench;
    bench.terminal.StoreBurst(GetParam().before, Millis{0});
    bench.terminal.StoreRecord(GetParam().record);
    const std::string reply = bench.Ask(RecordFrame(GetParam().index));
    EXPECT_EQ(reply, GetParam().reply);
    EXPECT_EQ(FirstFieldAsRead(reply), GetParam().firstField);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordReply, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Erase, EmptiesTheMemory) {
    SelectedLine bench;
    bench.terminal.StoreBurst(5, Millis{0});
    // The literal is split because a hex escape takes in every hex digit after it: "\x02E" would
    // be one escape, 0x2E.
    EXPECT_EQ(bench.Ask(kEraseFrame),
              "\x02"
              "E\x06\r");
    EXPECT_EQ(bench.terminal.RecordCount(), 0u);
    EXPECT_EQ(bench.Ask(kCountFrame), "\x02N0000\r");
}

TEST(Selection, OnlyTheSelectedTerminalAnswers) {
    Line line({1, 2});
    line.FindTerminal(1)->StoreBurst(1, Millis{0});
    line.FindTerminal(2)->StoreBurst(2, Millis{0});
    const std::string requests[] = {kCountFrame, SelectFrame("02"), kCountFrame, SelectFrame("01"),
                                    kCountFrame, SelectFrame("07"), kCountFrame};
    // Gets a '|' after each request, so a request without a reply shows as an empty stretch. These
    // are the first count, sent before any select, then the select of 07, which is not on the
    // line, and the count after it: selecting 07 has silenced terminal 1.
    std::string wire;
    for (const std::string& request : requests) {
        line.Receive(request, Millis{0});
        wire += WireNow(line) + '|';
    }
    EXPECT_EQ(wire,
              "|\x02"
              "D02\r|\x02N0002\r|\x02"
              "D01\r|\x02N0001\r|||");
}

TEST(Selection, SixByteSelectFrameReachesIdsFromOneHundred) {
    Line line({7, 200});
    line.FindTerminal(200)->StoreBurst(3, Millis{0});
    line.Receive(SelectFrame("200") + kCountFrame, Millis{0});
    EXPECT_EQ(WireNow(line),
              "\x02"
              "D200\r\x02N0003\r");
    EXPECT_FALSE(line.FindTerminal(7)->IsSelected());
}

TEST(Selection, IgnoresThreeDigitsBelowOneHundredAndIdsAbove255) {
    Line line({7});
    // The count at the end is a second check: had "007" been taken for terminal 7, both a select
    // reply and a count would be on the wire.
    line.Receive(SelectFrame("007") + SelectFrame("256") + kCountFrame, Millis{0});
    EXPECT_EQ(WireNow(line), "");
}

TEST(Malformed, FramesGetNoReplyAndTheTerminalKeepsWorking) {
    SelectedLine bench;
    // Each of these runs from STX to CR but has a wrong body: an unknown letter, a digit after N,
    // lower-case hex, three index digits, a short clock time, a digit after E.
    const std::string junk =
        "\x02X\r\x02N1\r\x02G00a0\r\x02G000\r\x02S2026\r\x02"
        "E0\r"s;
    // Without the s suffix the two NULs would be an empty C string and never reach the line.
    EXPECT_EQ(bench.Ask(junk + "\x00\x00"s + kCountFrame), "\x02N0000\r");
}

TEST(Journal, KeepsEveryFrameWithItsTimeAndTheIndicesAsked) {
    SelectedLine bench;
    // Drops what the fixture's setup has left, so that the numbers below start at this test's
    // first frame.
    bench.line.Frames().Clear();
    bench.line.Receive(RecordFrame("0003") + "\x02?\r", Millis{40});
    bench.line.Receive(RecordFrame("00FF"), Millis{50});
    const std::vector<ReceivedFrame>& frames = bench.line.Frames().Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].bytes, "\x02?\r");
    EXPECT_EQ(frames[2].at, Millis{50});
    // The "?" frame is kept as frame 1 but adds no index. Indices are noted even though no record
    // is stored under them.
    EXPECT_EQ(bench.line.Frames().RecordIndicesAsked(), (std::vector<std::uint32_t>{3, 0xFF}));
    EXPECT_EQ(bench.line.Frames().CountOf('G'), 2u);
}

struct ClockCase {
    const char* name;
    const char* digits;
    bool accepted;
};

void PrintTo(const ClockCase& c, std::ostream* out) {
    *out << c.digits;
}

// 2028 is a leap year and 2026 is not; 2100 divides by 100 but not by 400, so it has no 29
// February.
const ClockCase kClockCases[] = {
    {"Valid", "20261215214003", true},         {"LeapDay", "20280229235959", true},
    {"Hour24", "20261215240000", false},       {"Minute60", "20261215216000", false},
    {"Second60", "20261215214060", false},     {"Day32", "20260132120000", false},
    {"Day0", "20260100120000", false},         {"Feb29CommonYear", "20260229120000", false},
    {"Feb29Century", "21000229120000", false}, {"Month13", "20261315120000", false},
    {"Month0", "20260015120000", false},       {"April31", "20260431120000", false},
};

class ClockSetting : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockSetting, AcceptsOnlyTimesThatExist) {
    SelectedLine bench;
    // Read at the same virtual time as the stamp below, so a refused setting must leave the two
    // equal.
    const CalendarTime before = bench.terminal.ClockAt(Millis{0});
    const std::string reply = bench.Ask(ClockFrame(GetParam().digits));
    EXPECT_EQ(reply, GetParam().accepted ? "\x02S\x06\r" : "\x02S\x15\r");
    const std::string stamp = FormatStamp(bench.terminal.ClockAt(Millis{0}));
    const std::string digits = GetParam().digits;
    // Puts "20261215214003" into the form FormatStamp gives, "2026-12-15 21:40:03".
    const std::string asked = digits.substr(0, 4) + '-' + digits.substr(4, 2) + '-' +
                              digits.substr(6, 2) + ' ' + digits.substr(8, 2) + ':' +
                              digits.substr(10, 2) + ':' + digits.substr(12, 2);
    EXPECT_EQ(stamp, GetParam().accepted ? asked : FormatStamp(before));
}

INSTANTIATE_TEST_SUITE_P(Times, ClockSetting, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace px340::standin
