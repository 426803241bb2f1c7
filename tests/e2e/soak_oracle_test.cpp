// The soak's oracle on frames and logs made by hand: a wrong oracle would pass a wrong utility.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/SoakOracle.h"

namespace px340::test {
namespace {

using standin::Millis;
using standin::ReceivedFrame;

const std::string kSelect =
    "\x02"
    "D00\r";
const std::string kErase =
    "\x02"
    "E\r";

ReceivedFrame Count(int count) {
    char reply[16];
    std::snprintf(reply, sizeof reply, "\x02N%04X\r", count);
    return {Millis{0}, "\x02N\r", reply};
}

ReceivedFrame Ask(int index, const std::string& field = "", Millis at = Millis{0}) {
    char frame[16];
    std::snprintf(frame, sizeof frame, "\x02G%04X\r", index);
    std::string reply;
    if (!field.empty()) reply = std::string(frame, 6) + ":" + field + ",2026-12-15 21:40:03,1\r";
    return {at, frame, reply};
}

struct WorkOutCase {
    const char* name;
    std::vector<ReceivedFrame> frames;
    std::vector<std::pair<std::string, std::size_t>> due;  // field, era
    std::size_t retries;
    std::size_t outOfTurn;
};

void PrintTo(const WorkOutCase& c, std::ostream* out) {
    *out << c.name;
}

const WorkOutCase kWorkOutCases[] = {
    {"FromTheCountAtConnect",
     {{Millis{0}, kSelect, ""}, Count(5), Count(7), Ask(5, "A"), Ask(6, "B")},
     {{"A", 0}, {"B", 0}},
     0,
     0},
    {"UnansweredIsAskedAgain",
     {{Millis{0}, kSelect, ""}, Count(5), Ask(5), Ask(5, "A")},
     {{"A", 0}},
     1,
     0},
    {"AskedAgainAfterAFieldIsDueOnce",
     {{Millis{0}, kSelect, ""}, Count(5), Ask(5, "A"), Ask(5, "A")},
     {{"A", 0}},
     1,
     0},
    {"SkippedIndexIsOutOfTurn", {{Millis{0}, kSelect, ""}, Count(5), Ask(7, "C")}, {}, 0, 1},
    {"HeldAtConnectIsOutOfTurn", {{Millis{0}, kSelect, ""}, Count(5), Ask(4, "Z")}, {}, 0, 1},
    {"ClearStartsAnEraFromZero",
     {{Millis{0}, kSelect, ""},
      Count(2),
      Ask(2, "A"),
      {Millis{0}, kErase,
       "\x02"
       "E\x06\r"},
      Ask(0, "B")},
     {{"A", 0}, {"B", 1}},
     0,
     0},
    {"ReconnectStartsAtTheNewCount",
     {{Millis{0}, kSelect, ""},
      Count(3),
      Ask(3, "A"),
      {Millis{0}, kSelect, ""},
      Count(9),
      Ask(9, "B")},
     {{"A", 0}, {"B", 0}},
     0,
     0},
};

class WorkOutCases : public ::testing::TestWithParam<WorkOutCase> {};

TEST_P(WorkOutCases, GivesTheLinesTheCursorRulesMakeDue) {
    const Due due = WorkOut(GetParam().frames);
    std::vector<std::pair<std::string, std::size_t>> lines;
    for (const DueLine& line : due.lines) lines.push_back({line.field, line.era});
    EXPECT_EQ(lines, GetParam().due);
    EXPECT_EQ(due.retries, GetParam().retries);
    EXPECT_EQ(due.outOfTurn.size(), GetParam().outOfTurn);
}

INSTANTIATE_TEST_SUITE_P(SoakOracle, WorkOutCases, ::testing::ValuesIn(kWorkOutCases),
                         [](const ::testing::TestParamInfo<WorkOutCase>& info) {
                             return info.param.name;
                         });

struct LogCase {
    const char* name;
    std::wstring log;
    std::size_t era;
    std::vector<std::string> lines;
    bool sound;
};

void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<Typed> kTyped = {{L"note 1\r\n", 0}, {L"note 2", 1}, {L"note 3", 1}};

const LogCase kLogCases[] = {
    {"TypedLineBetweenRecords", L"A\r\nnote 1\r\nB\r\n", 0, {"A", "B"}, true},
    {"TypedTextRunsOnIntoTheNextRecord", L"База очищена...\r\nnote 2note 3C\r\n", 1, {"C"}, true},
    {"TypedTextInsideALine", L"База очищена...\r\nCnote 2note 3D\r\n", 1, {"CD"}, false},
    {"TypedTextLost", L"База очищена...\r\nnote 2C\r\n", 1, {"C"}, false},
    {"ClearLineMissing", L"note 2note 3C\r\n", 1, {"C"}, false},
    {"TextAfterTheLastLine", L"A\r\nnote 1\r\nB", 0, {"A"}, false},
};

class LogCases : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogCases, TakesOutTypedTextAndClearsLineAndTellsWhatDoesNotFit) {
    const LogReading reading = ReadLog(GetParam().log, GetParam().era, kTyped);
    EXPECT_EQ(reading.lines, GetParam().lines);
    EXPECT_EQ(reading.problems.empty(), GetParam().sound);
}

INSTANTIATE_TEST_SUITE_P(SoakOracle, LogCases, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase>& info) {
                             return info.param.name;
                         });

TEST(SoakOracle, CompareCountsLostRepeatedAndGarbledAndAllowsOnlyTheUnsettledTail) {
    const std::vector<DueLine> due = {
        {"A", 0, Millis{100}, 0}, {"B", 1, Millis{200}, 0}, {"C", 2, Millis{5000}, 0}};
    const std::vector<std::string> sent = {"A", "B", "C"};
    const Millis settled{1000};

    Tally tail = Compare({"A", "B"}, due, sent, settled);
    EXPECT_TRUE(tail.exact);
    EXPECT_EQ(tail.lost, 0u);

    Tally lost = Compare({"A", "C"}, due, sent, settled);
    EXPECT_FALSE(lost.exact);
    EXPECT_EQ(lost.lost, 1u);

    Tally repeated = Compare({"A", "B", "B", "C"}, due, sent, Millis::max());
    EXPECT_FALSE(repeated.exact);
    EXPECT_EQ(repeated.repeated, 1u);

    Tally garbled = Compare({"A", "B\x13", "C"}, due, sent, Millis::max());
    EXPECT_FALSE(garbled.exact);
    EXPECT_EQ(garbled.garbled, 1u);
    EXPECT_EQ(garbled.lost, 1u);

    EXPECT_TRUE(Compare({"A", "B", "C"}, due, sent, Millis::max()).exact);
    EXPECT_FALSE(Compare({"A", "B"}, due, sent, Millis::max()).exact);
}

}  // namespace
}  // namespace px340::test
