// The soak's oracle on sessions, frames and logs made by hand: a wrong oracle would pass a wrong
// utility.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/SoakOracle.h"

namespace px340::test {
namespace {

using standin::Millis;
using standin::ReceivedFrame;

// What became of Connect's count: read, so that Connect reads the record before it twice to keep
// it; read, but the record before it not answered, so that nothing is kept; answered too late for
// the utility, which then fetches from record 0; or not answered at all.
enum class CountAtConnect { Read, RecordBeforeUnanswered, TooLate, Unanswered };

// A session told step by step, as the terminal and the operator live it: the script keeps the
// terminal's memory and answers each frame as the stand-in would.
class Script {
  public:
    Script& Store(const std::string& field) {
        memory.push_back(
            {frames.size(), false, static_cast<std::uint32_t>(held_.size()), field, now_});
        held_.push_back(field);
        return *this;
    }
    Script& EmptyAtTheKeypad() {
        memory.push_back({frames.size(), true, 0, {}, now_});
        held_.clear();
        return *this;
    }
    Script& Connect(CountAtConnect count = CountAtConnect::Read) {
        actions.sessions.push_back({frames.size()});
        Select();
        Count(count != CountAtConnect::Unanswered);
        if (held_.empty()) return *this;
        if (count == CountAtConnect::Read) AskTimes(held_.size() - 1, 2);
        if (count == CountAtConnect::RecordBeforeUnanswered) Ask(held_.size() - 1, false);
        return *this;
    }
    // As on a port opened again, or after a terminal's silence.
    Script& Select() {
        return Frame(
            "\x02"
            "D00\r",
            "\x02"
            "D00\r");
    }
    Script& AskTimes(std::size_t index, std::size_t times) {
        for (std::size_t i = 0; i < times; ++i) Ask(index);
        return *this;
    }
    Script& Disconnect() {
        actions.sessions.back().to = frames.size();
        return *this;
    }
    Script& Count(bool answered = true) {
        char reply[16];
        std::snprintf(reply, sizeof reply, "\x02N%04X\r", static_cast<unsigned>(held_.size()));
        return Frame("\x02N\r", answered ? reply : "");
    }
    Script& Ask(std::size_t index, bool answered = true) {
        char frame[16];
        std::snprintf(frame, sizeof frame, "\x02G%04X\r", static_cast<unsigned>(index));
        std::string reply = std::string(frame, 6);
        reply += index < held_.size() ? ":" + held_[index] + ",2026-12-15 21:40:03,1\r" : "?\r";
        return Frame(frame, answered ? reply : "");
    }
    // The last reply went out with a bit flipped in its last field's last byte, as the journal
    // keeps it.
    Script& FlipLastReply() {
        std::string& reply = frames.back().reply;
        reply[reply.size() - 2] ^= 1;
        return *this;
    }
    // Clear's count; then the script asks for what Clear hands on, and Erase ends it.
    Script& PressClear() {
        pressed_ = frames.size();
        return Count();
    }
    Script& Erase(bool refused = false) {
        if (refused) actions.refusedErases.insert(frames.size());
        const std::size_t before = held_.size();
        Frame(
            "\x02"
            "E\r",
            "\x02"
            "E\x06\r");
        if (!refused) held_.clear();
        Count();
        if (held_.empty() || held_.size() < before) actions.erasingClears.push_back(pressed_);
        return *this;
    }
    Script& Frame(const std::string& bytes, const std::string& reply) {
        frames.push_back({now_, bytes, reply});
        now_ += Millis{100};
        return *this;
    }
    Due Work() const { return WorkOut(frames, memory, actions); }

    std::vector<ReceivedFrame> frames;
    std::vector<MemoryEvent> memory;
    OperatorRecord actions;

  private:
    std::vector<std::string> held_;
    Millis now_{0};
    std::size_t pressed_ = 0;
};

struct WorkOutCase {
    const char* name;
    Script script;
    std::vector<std::pair<std::string, std::size_t>> due;  // field, era
    std::vector<std::string> optional;
    std::size_t retries;
    std::size_t outOfTurn;
    std::size_t problems;
};

void PrintTo(const WorkOutCase& c, std::ostream* out) {
    *out << c.name;
}

const WorkOutCase kWorkOutCases[] = {
    {"FromTheCountAtConnect",
     Script().Store("H1").Store("H2").Connect().Store("A").Store("B").Count().Ask(2).Ask(3),
     {{"A", 0}, {"B", 0}},
     {},
     0,
     0,
     0},
    {"StoredBeforeAnyRequestIsDueStill",
     Script().Connect().Store("A").Store("B").Count().Ask(0),
     {{"A", 0}, {"B", 0}},
     {},
     0,
     0,
     0},
    {"StoredWhileTheAdapterWasOutComesAsABacklog",
     Script()
         .Connect()
         .Store("A")
         .Count()
         .Ask(0)
         .Store("B")
         .Store("C")
         .Frame("\x02"
                "D00\r",
                "\x02"
                "D00\r")
         .Count()
         .Ask(1)
         .Ask(2),
     {{"A", 0}, {"B", 0}, {"C", 0}},
     {},
     0,
     0,
     0},
    {"AReplyNotTakenIsAskedAgainAndDueOnce",
     Script().Connect().Store("A").Store("B").Count().AskTimes(0, 2).AskTimes(1, 2).Ask(1, false),
     {{"A", 0}, {"B", 0}},
     {},
     1,
     0,
     0},
    {"ARestartedTerminalAnswersNothingUntilSelected",
     Script()
         .Connect()
         .Store("A")
         .Count(false)
         .Ask(0, false)
         .Count(false)
         .Frame("\x02"
                "D00\r",
                "\x02"
                "D00\r")
         .Count()
         .Ask(0),
     {{"A", 0}},
     {},
     0,
     0,
     0},
    {"HeldAtConnectIsOutOfTurn",
     Script().Store("H1").Store("H2").Store("H3").Connect().Count().Ask(0),
     {},
     {},
     0,
     1,
     0},
    {"ConnectReadsTheRecordBeforeItsCountToKeepIt",
     Script().Store("H1").Store("H2").Connect().Count().Store("A").Count().Ask(2),
     {{"A", 0}},
     {},
     0,
     0,
     0},
    {"SkippedRecordIsOutOfTurn",
     Script().Connect().Store("A").Store("B").Count().Ask(1),
     {{"A", 0}, {"B", 0}},
     {},
     0,
     1,
     0},
    {"TheRecordBeforeThePlaceReadRightAfterACountChecksTheMemory",
     Script().Connect().Store("A").Store("B").Count().Ask(0).Ask(1).Count().Ask(1).Count().Ask(0),
     {{"A", 0}, {"B", 0}},
     {},
     1,
     0,
     0},
    {"HandedOnBeforeAndAskedAgainLaterIsOutOfTurn",
     Script().Connect().Store("A").Store("B").Count().Ask(0).Ask(1).Ask(0),
     {{"A", 0}, {"B", 0}},
     {},
     0,
     1,
     0},
    {"ACheckReadsTheRecordBeforeThePlaceAndTheOneBeforeItUpToTwiceEach",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Store("C")
         .Count()
         .Ask(0)
         .Ask(1)
         .Ask(2)
         .Select()
         .Count()
         .AskTimes(2, 2)
         .AskTimes(1, 2)
         .Store("D")
         .Count()
         .Ask(3),
     {{"A", 0}, {"B", 0}, {"C", 0}, {"D", 0}},
     {},
     2,
     0,
     0},
    {"AfterARefusedEraseClearChecksUpToThreeTimes",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Count()
         .Ask(0)
         .Ask(1)
         .PressClear()
         .Count()
         .Erase(true)
         .AskTimes(1, 2)
         .AskTimes(0, 2)
         .AskTimes(1, 2)
         .AskTimes(0, 2)
         .AskTimes(1, 2)
         .Store("C")
         .Count()
         .Ask(2),
     {{"A", 0}, {"B", 0}, {"C", 0}},
     {},
     6,
     0,
     0},
    {"MoreReadingsInARowThanAnyCheckMakesAreOutOfTurn",
     Script().Connect().Store("A").Store("B").Count().Ask(0).Ask(1).Count().AskTimes(0, 17),
     {{"A", 0}, {"B", 0}},
     {},
     0,
     1,
     0},
    {"AConnectThatReadNoCountOwesWhatWasHeldFromRecordZero",
     Script()
         .Store("H1")
         .Store("H2")
         .Connect(CountAtConnect::Unanswered)
         .Store("A")
         .Count()
         .Ask(0)
         .Ask(1)
         .Ask(2),
     {{"H1", 0}, {"H2", 0}, {"A", 0}},
     {},
     0,
     0,
     0},
    {"AConnectWhoseCountCameTooLateOwesWhatWasHeldFromRecordZero",
     Script()
         .Store("H1")
         .Store("H2")
         .Connect(CountAtConnect::TooLate)
         .Store("A")
         .Count()
         .Ask(0)
         .Ask(1)
         .Ask(2),
     {{"H1", 0}, {"H2", 0}, {"A", 0}},
     {},
     0,
     0,
     0},
    {"FromRecordZeroPassingOverWhatWasHeldIsOutOfTurn",
     Script().Store("H1").Store("H2").Connect(CountAtConnect::Unanswered).Store("A").Count().Ask(2),
     {{"H1", 0}, {"H2", 0}, {"A", 0}},
     {},
     0,
     1,
     0},
    {"FromRecordZeroWhatTheKeypadEmptiedFirstIsOwedNowhere",
     Script()
         .Store("H")
         .Connect(CountAtConnect::Unanswered)
         .EmptyAtTheKeypad()
         .Store("A")
         .Count()
         .Ask(0),
     {{"H", 0}, {"A", 0}},
     {"H"},
     0,
     0,
     0},
    {"ACountOfOneNotReadRightAfterItLeavesItsRecordOwedOrNot",
     Script().Store("H").Connect(CountAtConnect::TooLate).Count().Ask(0).Store("A").Count().Ask(1),
     {{"H", 0}, {"A", 0}},
     {"H"},
     0,
     0,
     0},
    {"ACountOfOneReadRightAfterItIsConnectsOwnReading",
     Script().Store("H").Connect().Store("A").Count().Ask(1),
     {{"A", 0}},
     {},
     0,
     0,
     0},
    {"AReplayOfTheSameMemoryIsOutOfTurn",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Store("C")
         .Count()
         .Ask(0)
         .Ask(1)
         .Ask(2)
         .Select()
         .Count()
         .AskTimes(2, 2)
         .AskTimes(1, 2)
         .Ask(0)
         .Ask(1)
         .Ask(2),
     {{"A", 0}, {"B", 0}, {"C", 0}},
     {},
     3,
     2,
     0},
    // The check's two readings of record 0 look on the wire like its hand-off and its second
    // reading, and the fetch of it that follows like a retry.
    {"AReplacedMemoryIsFetchedFromRecordZero",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Count()
         .Ask(0)
         .Ask(1)
         .EmptyAtTheKeypad()
         .Store("C")
         .Store("D")
         .Store("E")
         .Select()
         .Count()
         .AskTimes(1, 2)
         .AskTimes(0, 2)
         .Ask(0)
         .Ask(1)
         .Ask(2),
     {{"A", 0}, {"B", 0}, {"C", 0}, {"D", 0}, {"E", 0}},
     {},
     1,
     0,
     0},
    {"AfterAKeypadEmptyingFromIndexZero",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Count()
         .Ask(0)
         .Ask(1)
         .EmptyAtTheKeypad()
         .Count()
         .Ask(2)
         .Count()
         .Store("C")
         .Count()
         .Ask(0),
     {{"A", 0}, {"B", 0}, {"C", 0}},
     {},
     0,
     0,
     0},
    {"AnErasingClearHandsOnThenStartsAnEra",
     Script()
         .Store("H")
         .Connect()
         .Store("A")
         .Store("B")
         .Count()
         .Ask(1)
         .PressClear()
         .Ask(2)
         .Erase()
         .Store("C")
         .Count()
         .Ask(0),
     {{"A", 0}, {"B", 0}, {"C", 1}},
     {},
     0,
     0,
     0},
    {"ARefusedEraseKeepsTheRecordsAndTheEra",
     Script().Connect().Store("A").PressClear().Ask(0).Erase(true).Store("B").Count().Ask(1),
     {{"A", 0}, {"B", 0}},
     {},
     0,
     0,
     0},
    {"ASessionEndsWithTheLastRecordItFetched",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Store("C")
         .Count()
         .Ask(0)
         .Ask(1)
         .Disconnect()
         .Store("D")
         .Connect()
         .Store("E")
         .Count()
         .Ask(4),
     {{"A", 0}, {"B", 0}, {"E", 0}},
     {"B"},
     0,
     0,
     0},
    {"ASessionThatFetchedNothingMakesNothingDue",
     Script().Connect().Store("A").Disconnect().Store("B").Connect().Count(),
     {},
     {},
     0,
     0,
     0},
    {"ARecordAtAnIndexTheMemoryDidNotHaveIsAProblem",
     [] {
         Script script;
         script.Connect().Store("A").Store("B");
         script.memory.back().index = 5;
         return script;
     }(),
     {{"A", 0}, {"B", 0}},
     {},
     0,
     0,
     1},
    {"AnEraseNotRefusedEmptiesTheMemoryInTheReplay",
     [] {
         Script script;
         script.Connect().Store("A").PressClear().Ask(0).Erase(true).Store("B");
         script.actions.refusedErases.clear();
         return script;
     }(),
     {{"A", 0}, {"B", 0}},
     {},
     0,
     0,
     1},
};

class WorkOutCases : public ::testing::TestWithParam<WorkOutCase> {};

TEST_P(WorkOutCases, GivesTheRecordsStoredSinceConnectInOrder) {
    const Due due = GetParam().script.Work();
    std::vector<std::pair<std::string, std::size_t>> lines;
    std::vector<std::string> optional;
    for (const DueLine& line : due.lines) {
        lines.push_back({line.field, line.era});
        if (line.optional) optional.push_back(line.field);
    }
    EXPECT_EQ(lines, GetParam().due);
    EXPECT_EQ(optional, GetParam().optional);
    EXPECT_EQ(due.retries, GetParam().retries);
    EXPECT_EQ(due.outOfTurn.size(), GetParam().outOfTurn)
        << ::testing::PrintToString(due.outOfTurn);
    EXPECT_EQ(due.problems.size(), GetParam().problems) << ::testing::PrintToString(due.problems);
}

INSTANTIATE_TEST_SUITE_P(SoakOracle, WorkOutCases, ::testing::ValuesIn(kWorkOutCases),
                         [](const ::testing::TestParamInfo<WorkOutCase>& info) {
                             return info.param.name;
                         });

// Readings the utility makes to keep a record it has no record kept before: Connect's two of the
// record before its count, and the second of a record handed on right after the reply that
// handed it on. None is out of turn, and each is counted as what it is.
struct ReadingCase {
    const char* name;
    Script script;
    std::vector<std::string> due;
    std::size_t connectReads, secondReadings, retries, checks;
};

void PrintTo(const ReadingCase& c, std::ostream* out) {
    *out << c.name;
}

const ReadingCase kReadingCases[] = {
    {"ConnectReadsTheRecordBeforeItsCountTwice",
     Script().Store("H1").Store("H2").Connect().Store("A").Count().Ask(2),
     {"A"},
     2,
     0,
     0,
     0},
    {"ConnectReadsTheOnlyRecordTwice",
     Script().Store("H").Connect().Store("A").Store("B").Count().Ask(1).Ask(2),
     {"A", "B"},
     2,
     0,
     0,
     0},
    {"ConnectsReadingsThatDisagreeKeepNothingSoTheFirstRecordIsReadAgain",
     Script().Store("H").Connect().FlipLastReply().Store("A").Store("B").Count().AskTimes(1, 2).Ask(
         2),
     {"A", "B"},
     2,
     1,
     0,
     0},
    {"AfterAConnectThatKeptNothingTheFirstRecordIsReadAgain",
     Script()
         .Store("H")
         .Connect(CountAtConnect::RecordBeforeUnanswered)
         .Store("A")
         .Store("B")
         .Count()
         .AskTimes(1, 2)
         .Ask(2),
     {"A", "B"},
     0,
     1,
     0,
     0},
    {"TheFirstRecordAfterAConnectToAnEmptyMemoryIsReadAgain",
     Script().Connect().Store("A").Store("B").Count().AskTimes(0, 2).Ask(1),
     {"A", "B"},
     0,
     1,
     0,
     0},
    {"TheFirstRecordAfterAConnectThatReadNoCountIsReadAgain",
     Script()
         .Store("H")
         .Connect(CountAtConnect::Unanswered)
         .Store("A")
         .Count()
         .AskTimes(0, 2)
         .Ask(1),
     {"H", "A"},
     0,
     1,
     0,
     0},
    {"ASecondReadingThatDisagreesHasTheNextRecordReadAgainToo",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Store("C")
         .Count()
         .AskTimes(0, 2)
         .FlipLastReply()
         .AskTimes(1, 2)
         .Ask(2),
     {"A", "B", "C"},
     0,
     2,
     0,
     0},
    {"ARecordAskedAgainWithTheOneBeforeItKeptIsARetry",
     Script().Connect().Store("A").Store("B").Count().AskTimes(0, 2).AskTimes(1, 2),
     {"A", "B"},
     0,
     1,
     1,
     0},
    {"TheFirstRecordAskedAgainOnALaterTickIsARetry",
     Script().Connect().Store("A").Count().AskTimes(0, 2).Count().Ask(0),
     {"A"},
     0,
     1,
     1,
     0},
    {"TheFirstRecordAfterAnEraseIsReadAgain",
     Script()
         .Connect()
         .Store("A")
         .Count()
         .AskTimes(0, 2)
         .PressClear()
         .Erase()
         .Store("B")
         .Store("C")
         .Count()
         .AskTimes(0, 2)
         .Ask(1),
     {"A", "B", "C"},
     0,
     2,
     0,
     0},
    {"TheFirstRecordOfAReplacedMemoryIsReadAgain",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Store("C")
         .Count()
         .AskTimes(0, 2)
         .Ask(1)
         .Ask(2)
         .EmptyAtTheKeypad()
         .Store("D")
         .Store("E")
         .Store("F")
         .Select()
         .Count()
         .AskTimes(2, 2)
         .AskTimes(1, 2)
         .AskTimes(0, 2)
         .Ask(1)
         .Ask(2),
     {"A", "B", "C", "D", "E", "F"},
     0,
     2,
     0,
     4},
    {"ClearReadsTheRecordBeforeItsPlaceTwiceBeforeItsErase",
     Script()
         .Store("H")
         .Connect(CountAtConnect::RecordBeforeUnanswered)
         .PressClear()
         .AskTimes(0, 2)
         .Count()
         .Erase()
         .Store("A")
         .Count()
         .AskTimes(0, 2),
     {"A"},
     0,
     1,
     0,
     2},
};

class ReadingCases : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingCases, AreNoRequestsOutOfTurn) {
    const Due due = GetParam().script.Work();
    std::vector<std::string> lines;
    for (const DueLine& line : due.lines) lines.push_back(line.field);
    EXPECT_EQ(lines, GetParam().due);
    EXPECT_EQ(due.outOfTurn, std::vector<std::string>{});
    EXPECT_EQ(due.problems, std::vector<std::string>{});
    EXPECT_EQ(due.connectReads, GetParam().connectReads);
    EXPECT_EQ(due.secondReadings, GetParam().secondReadings);
    EXPECT_EQ(due.retries, GetParam().retries);
    EXPECT_EQ(due.checks, GetParam().checks);
}

INSTANTIATE_TEST_SUITE_P(SoakOracle, ReadingCases, ::testing::ValuesIn(kReadingCases),
                         [](const ::testing::TestParamInfo<ReadingCase>& info) {
                             return info.param.name;
                         });

TEST(SoakOracle, AskedAtIsTheLastTimeTheReplyCame) {
    const Due due =
        Script().Connect().Store("A").Store("B").Count().Ask(0).Ask(0).Ask(1).Ask(1).Work();
    ASSERT_EQ(due.lines.size(), 2u);
    EXPECT_EQ(due.lines[0].askedAt, Millis{400});
    EXPECT_EQ(due.lines[1].askedAt, Millis{600});
    EXPECT_EQ(Script().Connect().Store("A").Work().lines.at(0).askedAt, Millis::max());
}

TEST(SoakOracle, CountsConnectsOwnReadingsChecksAndSessionsFromRecordZero) {
    const Due due = Script()
                        .Store("H1")
                        .Store("H2")
                        .Connect()
                        .Store("A")
                        .Count()
                        .Ask(2)
                        .Select()
                        .Count()
                        .AskTimes(2, 2)
                        .AskTimes(1, 2)
                        .Disconnect()
                        .Connect(CountAtConnect::Unanswered)
                        .Count()
                        .AskTimes(0, 2)
                        .Work();
    EXPECT_EQ(due.connectReads, 2u);
    EXPECT_EQ(due.checks, 2u);
    EXPECT_EQ(due.retries, 2u);
    EXPECT_EQ(due.secondReadings, 1u);
    EXPECT_EQ(due.sessionsFromZero, 1u);
    EXPECT_EQ(due.outOfTurn, std::vector<std::string>{});
}

TEST(SoakOracle, ARecordHeldAtAConnectThatReadNoCountIsDueOnceAskedFor) {
    const Due due =
        Script().Store("H1").Store("H2").Connect(CountAtConnect::Unanswered).Count().Ask(0).Work();
    ASSERT_EQ(due.lines.size(), 2u);
    EXPECT_TRUE(due.lines[0].heldAtConnect);
    EXPECT_TRUE(due.lines[1].heldAtConnect);
    EXPECT_FALSE(due.lines[0].optional);
    EXPECT_FALSE(due.lines[1].optional);
    const std::set<std::string> stored = {"H1", "H2"};
    EXPECT_TRUE(Compare({"H1"}, due.lines, stored, Reading::WhileRunning, Millis{10000}).exact);
    EXPECT_EQ(Compare({"H1"}, due.lines, stored, Reading::AtTheEnd).lost, 1u);
    EXPECT_TRUE(Compare({"H1", "H2"}, due.lines, stored, Reading::AtTheEnd).exact);
}

TEST(SoakOracle, CountsTheEmptyingsOfTheKeypadAndOfErases) {
    const Due due =
        Script().Connect().Store("A").EmptyAtTheKeypad().Store("B").PressClear().Erase().Work();
    EXPECT_EQ(due.emptyings, 2u);
    EXPECT_EQ(due.stored, 2u);
    EXPECT_EQ(due.eras, 2u);
}

std::vector<bool> ErasedUnseen(const Due& due) {
    std::vector<bool> unseen;
    for (const DueLine& line : due.lines) unseen.push_back(line.erasedUnseen);
    return unseen;
}

TEST(SoakOracle, AnEraseIsForgivenOnlyWhatWasStoredAfterTheCountBeforeIt) {
    // B stored between Clear's last count and its erase: no request could have seen it. C, stored
    // after the erase, is the next due.
    const Due within = Script()
                           .Connect()
                           .Store("A")
                           .Count()
                           .Ask(0)
                           .PressClear()
                           .Store("B")
                           .Erase()
                           .Store("C")
                           .Count()
                           .Ask(0)
                           .Work();
    // B stored before that count, which told of it: the erase took a record it should not have.
    const Due before =
        Script().Connect().Store("A").Count().Ask(0).Store("B").PressClear().Erase().Work();
    EXPECT_EQ(ErasedUnseen(within), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(within.erasedInLastExchange, 1u);
    EXPECT_EQ(within.outOfTurn, std::vector<std::string>{});
    EXPECT_NE(within.lines.at(2).askedAt, Millis::max());
    EXPECT_EQ(ErasedUnseen(before), (std::vector<bool>{false, false}));
    EXPECT_EQ(before.erasedInLastExchange, 0u);

    const std::set<std::string> stored = {"A", "B"};
    const Tally forgiven =
        Compare({"A"}, LinesOfEra(within, 0), stored, Reading::BeforeErase, Millis{0});
    EXPECT_TRUE(forgiven.exact);
    EXPECT_EQ(forgiven.lost, 0u);
    const Tally owed =
        Compare({"A"}, LinesOfEra(before, 0), stored, Reading::BeforeErase, Millis{0});
    EXPECT_FALSE(owed.exact);
    EXPECT_EQ(owed.lost, 1u);
}

TEST(SoakOracle, ARefusedEraseTakesNothingSoNothingIsCountedApart) {
    const Due due = Script()
                        .Connect()
                        .Store("A")
                        .Count()
                        .Ask(0)
                        .PressClear()
                        .Store("B")
                        .Erase(true)
                        .Ask(1)
                        .Work();
    EXPECT_EQ(ErasedUnseen(due), (std::vector<bool>{false, false}));
    EXPECT_EQ(Compare({"A"}, due.lines, {"A", "B"}, Reading::AtTheEnd).lost, 1u);
}

TEST(SoakOracle, AnEraseAfterARecordRequestForgivesOnlyWhatCameAfterTheCountBeforeIt) {
    // The count, then the record before the cursor read again, then the erase: C came between
    // the count and the request, D between the request and the erase, B before the count.
    const Due due = Script()
                        .Connect()
                        .Store("A")
                        .Count()
                        .Ask(0)
                        .Store("B")
                        .PressClear()
                        .Store("C")
                        .Ask(0)
                        .Store("D")
                        .Erase()
                        .Work();
    EXPECT_EQ(ErasedUnseen(due), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(due.erasedInLastExchange, 2u);
}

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
    const std::vector<DueLine> due = {{"A", 0, Millis{100}, 0, 0, false},
                                      {"B", 1, Millis{200}, 0, 0, false},
                                      {"C", 2, Millis{5000}, 0, 0, false}};
    const std::set<std::string> stored = {"A", "B", "C"};
    const Millis settled{1000};

    Tally tail = Compare({"A", "B"}, due, stored, Reading::WhileRunning, settled);
    EXPECT_TRUE(tail.exact);
    EXPECT_EQ(tail.lost, 0u);

    Tally lost = Compare({"A", "C"}, due, stored, Reading::WhileRunning, settled);
    EXPECT_FALSE(lost.exact);
    EXPECT_EQ(lost.lost, 1u);

    Tally repeated = Compare({"A", "B", "B", "C"}, due, stored, Reading::AtTheEnd);
    EXPECT_FALSE(repeated.exact);
    EXPECT_EQ(repeated.repeated, 1u);

    Tally garbled = Compare({"A", "B\x13", "C"}, due, stored, Reading::AtTheEnd);
    EXPECT_FALSE(garbled.exact);
    EXPECT_EQ(garbled.garbled, 1u);
    EXPECT_EQ(garbled.lost, 1u);

    EXPECT_TRUE(Compare({"A", "B", "C"}, due, stored, Reading::AtTheEnd).exact);
    EXPECT_FALSE(Compare({"A", "B"}, due, stored, Reading::AtTheEnd).exact);
    EXPECT_EQ(Compare({"A", "B"}, due, stored, Reading::AtTheEnd).lost, 1u);
    EXPECT_FALSE(Compare({"A", "C", "B"}, due, stored, Reading::AtTheEnd).exact);
}

TEST(SoakOracle, CompareAtTheEndWantsEvenTheRecordsNeverAskedFor) {
    const std::vector<DueLine> due = {{"A", 0, Millis{100}, 0, 0, false},
                                      {"B", 1, Millis::max(), 0, 0, false}};
    const std::set<std::string> stored = {"A", "B"};
    EXPECT_TRUE(Compare({"A"}, due, stored, Reading::WhileRunning, Millis{1000}).exact);
    Tally end = Compare({"A"}, due, stored, Reading::AtTheEnd);
    EXPECT_FALSE(end.exact);
    EXPECT_EQ(end.lost, 1u);
}

TEST(SoakOracle, CompareBeforeAnEraseWantsEveryRecordOfTheEraFetched) {
    // B was fetched by the Clear after the log was read; C was never fetched, and the erase took
    // it.
    const std::vector<DueLine> due = {{"A", 0, Millis{100}, 0, 0, false},
                                      {"B", 1, Millis{2000}, 0, 0, false},
                                      {"C", 2, Millis::max(), 0, 0, false}};
    const std::set<std::string> stored = {"A", "B", "C"};
    const std::vector<DueLine> fetched(due.begin(), due.begin() + 2);
    EXPECT_TRUE(Compare({"A"}, fetched, stored, Reading::BeforeErase, Millis{1000}).exact);
    Tally erased = Compare({"A"}, due, stored, Reading::BeforeErase, Millis{1000});
    EXPECT_FALSE(erased.exact);
    EXPECT_EQ(erased.lost, 1u);
}

TEST(SoakOracle, CompareAllowsALineTwiceOnlyWhenItWasDueTwice) {
    // The second session's Connect read no count: it owed again, from record 0, what the first
    // had handed on.
    const Due due = Script()
                        .Connect()
                        .Store("A")
                        .Store("B")
                        .Count()
                        .Ask(0)
                        .Ask(1)
                        .Disconnect()
                        .Connect(CountAtConnect::Unanswered)
                        .Store("C")
                        .Count()
                        .Ask(0)
                        .Ask(1)
                        .Ask(2)
                        .Work();
    ASSERT_EQ(due.outOfTurn, std::vector<std::string>{});
    const std::set<std::string> stored = {"A", "B", "C"};
    const Tally twice = Compare({"A", "B", "A", "B", "C"}, due.lines, stored, Reading::AtTheEnd);
    EXPECT_TRUE(twice.exact);
    EXPECT_EQ(twice.repeated, 0u);
    const Tally thrice =
        Compare({"A", "B", "A", "B", "B", "C"}, due.lines, stored, Reading::AtTheEnd);
    EXPECT_FALSE(thrice.exact);
    EXPECT_EQ(thrice.repeated, 1u);
    // The first session's B may have gone with its Disconnect; its A was handed on.
    const Tally once = Compare({"A", "B", "C"}, due.lines, stored, Reading::AtTheEnd);
    EXPECT_FALSE(once.exact);
    EXPECT_EQ(once.lost, 1u);
}

TEST(SoakOracle, AReplayOfRecordsNotInAReplacedMemoryIsRepeated) {
    // The check found the memory it fetched from, yet the records came again from record 0.
    const Due due = Script()
                        .Connect()
                        .Store("A")
                        .Store("B")
                        .Count()
                        .Ask(0)
                        .Ask(1)
                        .Select()
                        .Count()
                        .AskTimes(1, 2)
                        .AskTimes(0, 2)
                        .Ask(0)
                        .Ask(1)
                        .Work();
    const std::set<std::string> stored = {"A", "B"};
    const Tally replay = Compare({"A", "B", "A", "B"}, due.lines, stored, Reading::AtTheEnd);
    EXPECT_FALSE(replay.exact);
    EXPECT_EQ(replay.repeated, 2u);
    EXPECT_TRUE(Compare({"A", "B"}, due.lines, stored, Reading::AtTheEnd).exact);
}

TEST(SoakOracle, AReplayOfWhatAConnectThatReadItsCountHeldIsRepeated) {
    // Connect read its count and the record before it; the check after a reopen took the memory
    // for another, and what was held at Connect came from record 0.
    const Due due = Script()
                        .Store("H1")
                        .Store("H2")
                        .Connect()
                        .Store("A")
                        .Count()
                        .Ask(2)
                        .Select()
                        .Count()
                        .AskTimes(2, 2)
                        .AskTimes(1, 2)
                        .Ask(0)
                        .Ask(1)
                        .Ask(2)
                        .Work();
    EXPECT_EQ(due.sessionsFromZero, 0u);
    EXPECT_FALSE(due.outOfTurn.empty());
    const std::set<std::string> stored = {"H1", "H2", "A"};
    const Tally replay = Compare({"A", "H1", "H2", "A"}, due.lines, stored, Reading::AtTheEnd);
    EXPECT_FALSE(replay.exact);
    EXPECT_EQ(replay.repeated, 3u);
    EXPECT_EQ(replay.lost, 0u);
    EXPECT_EQ(replay.garbled, 0u);
}

TEST(SoakOracle, CompareLetsTheLastRecordOfAnEndedSessionBeThereOrNot) {
    const std::vector<DueLine> due = {{"A", 0, Millis{100}, 0, 0, false},
                                      {"B", 1, Millis{200}, 0, 0, true},
                                      {"C", 5, Millis{300}, 0, 1, false}};
    const std::set<std::string> stored = {"A", "B", "C"};
    EXPECT_TRUE(Compare({"A", "C"}, due, stored, Reading::AtTheEnd).exact);
    EXPECT_TRUE(Compare({"A", "B", "C"}, due, stored, Reading::AtTheEnd).exact);
    EXPECT_FALSE(Compare({"A", "C", "B"}, due, stored, Reading::AtTheEnd).exact);
    EXPECT_EQ(Compare({"A", "B", "B", "C"}, due, stored, Reading::AtTheEnd).repeated, 1u);
}

}  // namespace
}  // namespace px340::test
