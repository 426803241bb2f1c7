// The soak's oracle on sessions, frames and logs made by hand: a wrong oracle would pass a wrong
// utility, or fail a right one.
#include <gtest/gtest.h>

#include <algorithm>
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

// What became of Connect's count: answered, so that Connect reads the record before it (twice,
// to keep it); answered, but that record not; not answered at all; answered with what is no
// count.
enum class CountAtConnect { Read, RecordBeforeUnanswered, Unanswered, NoCount };

// A session told step by step, as the terminal and the operator live it: the script keeps the
// terminal's memory and answers each frame as the stand-in would.
class Script {
  public:
    // The event takes its place from frames.size(): it comes after the frames sent so far and
    // before the next one. Its index is the record's place in held_, counted from 0, so the event
    // must be pushed before held_ grows. With H1 and H2 held, A gets index 2.
    Script& Store(const std::string& field) {
        memory.push_back(
            {frames.size(), false, static_cast<std::uint32_t>(held_.size()), field, now_});
        held_.push_back(field);
        return *this;
    }
    // Emptying leaves an event of its own in the journal, with no field. The next Store starts
    // again at index 0, because the index comes from the size of held_.
    Script& EmptyAtTheKeypad() {
        memory.push_back({frames.size(), true, 0, {}, now_});
        held_.clear();
        return *this;
    }
    // Opens a session at the frame about to be sent, then sends what the program would: the
    // select, the count, and the record before the count. With two records held and the count
    // read, that is D00, N, G0001, G0001.
    Script& Connect(CountAtConnect count = CountAtConnect::Read) {
        actions.sessions.push_back({frames.size()});
        Select();
        // Two digits stand where a count has four, and no record is asked for, since nothing told
        // which one is the last.
        if (count == CountAtConnect::NoCount) {
            return Frame("\x02N\r",
                         "\x02"
                         "N00\r");
        }
        Count(count != CountAtConnect::Unanswered);
        // With an empty memory there is no record before the count, and size() - 1 below would
        // wrap round to a huge index.
        if (held_.empty()) return *this;
        // An unanswered count matches neither of these two lines, so such a Connect sends the
        // select and the count and no more.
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
    // Each record from `from` up to `end`, once.
    Script& AskEach(std::size_t from, std::size_t end) {
        for (std::size_t index = from; index < end; ++index) Ask(index);
        return *this;
    }
    Script& AskTimes(std::size_t index, std::size_t times) {
        for (std::size_t i = 0; i < times; ++i) Ask(index);
        return *this;
    }
    // The end is the number of frames so far, so the next frame sent falls outside the session.
    // Needs a Connect before it, since it writes to the last session opened.
    Script& Disconnect() {
        actions.sessions.back().to = frames.size();
        return *this;
    }
    // The count goes out as four hex digits, so 26 records held give N001A. An empty reply stands
    // for a terminal that did not answer, while the request is journalled all the same.
    Script& Count(bool answered = true) {
        char reply[16];
        std::snprintf(reply, sizeof reply, "\x02N%04X\r", static_cast<unsigned>(held_.size()));
        return Frame("\x02N\r", answered ? reply : "");
    }
    // Answers from held_ as it is at this moment. Index 0 with A held gives the head G0000, a
    // colon, A and two more fields; an index at or past the end gives G0000 and a question mark.
    // Moving a Store or an emptying across an Ask therefore changes the reply.
    Script& Ask(std::size_t index, bool answered = true) {
        char frame[16];
        std::snprintf(frame, sizeof frame, "\x02G%04X\r", static_cast<unsigned>(index));
        // The first six bytes, STX, G and four digits, are the request without its CR, and the
        // reply opens with the same head. This holds while the index fits in four hex digits.
        std::string reply = std::string(frame, 6);
        reply += index < held_.size() ? ":" + held_[index] + ",2026-12-15 21:40:03,1\r" : "?\r";
        return Frame(frame, answered ? reply : "");
    }
    // The last reply went out with a bit flipped in its last field's last byte, as the journal
    // keeps it.
    Script& FlipLastReply() {
        std::string& reply = frames.back().reply;
        // The last byte is the CR, so the one before it is changed: the closing 1 of a record
        // becomes 0. The first field stays as it was, and so a reading can disagree with an
        // earlier one although the field handed on is the same.
        reply[reply.size() - 2] ^= 1;
        return *this;
    }
    // Clear's count; then the script asks for what Clear hands on, and Erase ends it.
    Script& PressClear() {
        // Taken before Count adds its frame, so pressed_ is the index of Clear's count frame, by
        // which ShowClearsLine later names this press.
        pressed_ = frames.size();
        return Count();
    }
    Script& Erase(bool refused = false) {
        // Must come before Frame, while frames.size() is still the index the erase frame will get.
        // The reply below is the same either way, so this set is what tells a refused erase from
        // one carried out.
        if (refused) actions.refusedErases.insert(frames.size());
        const std::size_t before = held_.size();
        Frame(
            "\x02"
            "E\r",
            "\x02"
            "E\x06\r");
        // The memory is emptied after the frame is journalled. No keypad event is added for it:
        // WorkOut has to conclude from the erase frame itself that the records went.
        if (!refused) held_.clear();
        // Clear's line follows when the records are gone, which is also so for a refused erase of
        // a memory that held nothing. A refused erase with records held shows no line unless the
        // case adds ShowClearsLine.
        if (held_.empty() || held_.size() < before) ShowClearsLine();
        return *this;
    }
    // The log shows Clear's line for the last press of Clear, whatever the terminal did.
    Script& ShowClearsLine() {
        actions.erasingClears.push_back(pressed_);
        return *this;
    }
    // Every exchange passes through here and takes 100 ms of the script's time: the first frame is
    // stamped 0, the second 100, the third 200. Tests that check askedAt count on this step. A
    // record stored between two frames carries the time of the later one.
    Script& Frame(const std::string& bytes, const std::string& reply) {
        frames.push_back({now_, bytes, reply});
        now_ += Millis{100};
        return *this;
    }
    // Hands the whole journal to the oracle. It changes nothing in the script, so a case can be
    // worked out and then asked for its memory as well.
    Due Work() const { return WorkOut(frames, memory, actions); }

    // Open to the cases on purpose of the table below, where some spoil an entry after the steps
    // are told to see that the oracle notices.
    std::vector<ReceivedFrame> frames;
    std::vector<MemoryEvent> memory;
    OperatorRecord actions;

  private:
    std::vector<std::string> held_;
    Millis now_{0};
    // Index of the count frame of the last PressClear. ShowClearsLine needs a press before it, or
    // it would name frame 0.
    std::size_t pressed_ = 0;
};

// "A B? | C^ D!": the lines due in order, '|' where an era ends; '?' marks a line that may be
// missing, '^' one held at a Connect that may have read no count, '!' one erased unseen.
std::string Told(const Due& due) {
    std::string text;
    for (std::size_t i = 0; i < due.lines.size(); ++i) {
        const DueLine& line = due.lines[i];
        // The bar is put between two lines of different eras, so an era with no lines due in it
        // does not show: a script that ends with an erase gives no trailing bar.
        if (i > 0) text += line.era != due.lines[i - 1].era ? " | " : " ";
        // The marks keep this order, so a line that is both optional and held at Connect reads
        // "H?^" in the expected text.
        text += line.field + (line.optional ? "?" : "") + (line.heldAtConnect ? "^" : "") +
                (line.erasedUnseen ? "!" : "");
    }
    return text;
}

// "A B | C": each era's log, its lines apart; "A |" is an era with an empty log after it.
std::vector<std::vector<std::string>> Eras(const std::string& text) {
    // Starts with one era, so an empty text means one era with an empty log, not no eras.
    std::vector<std::vector<std::string>> eras(1);
    std::size_t from = 0;
    while (from < text.size()) {
        // At the last word find gives npos, which min turns into the length of the text. Then from
        // becomes one past the end and the loop stops.
        const std::size_t space = std::min(text.find(' ', from), text.size());
        const std::string word = text.substr(from, space - from);
        if (word == "|") {
            eras.emplace_back();
        } else if (!word.empty()) {
            eras.back().push_back(word);
        }
        from = space + 1;
    }
    return eras;
}

// What each era's log showed at the end against what was due in it: "clean", "lost 1, repeated
// 2", "out of order", and so on.
std::string Verdict(const Due& due, const std::string& logs, const std::set<std::string>& stored) {
    const std::vector<std::vector<std::string>> eras = Eras(logs);
    Tally total;
    // A log with more or fewer eras than are due is never exact, even if every line in it fits.
    // That is why a log ending in an erase is written "A |" with its empty second era.
    total.exact = eras.size() == due.eras;
    for (std::size_t era = 0; era < eras.size(); ++era) {
        // Each era is compared on its own, so a record logged again after a Clear counts against
        // the later era: "A B | B C" with C due there gives one repeated.
        const Tally tally = Compare(eras[era], LinesOfEra(due, era), stored, Reading::AtTheEnd);
        total.lost += tally.lost;
        total.repeated += tally.repeated;
        total.garbled += tally.garbled;
        total.exact = total.exact && tally.exact;
    }
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (total.lost > 0) add("lost " + std::to_string(total.lost));
    if (total.repeated > 0) add("repeated " + std::to_string(total.repeated));
    if (total.garbled > 0) add("garbled " + std::to_string(total.garbled));
    if (text.empty()) {
        // No count is above zero here, so what is left is either a full match, or the right lines
        // in the wrong order or number of eras.
        add(total.exact ? "clean" : "out of order");
    } else if (total.exact) {
        // Counted faults together with an exact match contradict each other. The words are added
        // so that such a tally matches no expected verdict and the case fails.
        add("yet in order");
    }
    return text;
}

// B comes after Clear's count, the last frame before the erase; C after the erase.
Script StoredInTheLastExchangeBeforeAnErase() {
    return Script()
        .Connect()
        .Store("A")
        .Count()
        .Ask(0)
        .PressClear()
        .Store("B")
        .Erase()
        .Store("C")
        .Count()
        .Ask(0);
}

// B comes before Clear's count, which tells of it.
Script StoredBeforeTheCountBeforeAnErase() {
    // Here B is held when Clear's count is answered, so the reply says 2 and the program could
    // have fetched it. This is the counterpart of the script above, with B moved to before the
    // press.
    return Script().Connect().Store("A").Count().Ask(0).Store("B").PressClear().Erase();
}

// A journal, what it owes, and logs the operator might have seen with what each of them means.
struct OutcomeCase {
    const char* name;
    // Kept by value: a chain of steps ends in a reference to a temporary Script, which is gone
    // once the table is built.
    Script script;
    // In the notation of Told, marks included.
    std::string due;
    // Pairs of a log in the notation of Eras and the text Verdict must give for it. Left empty
    // where the case is about problems alone.
    std::vector<std::pair<std::string, std::string>> verdicts;
    // How many problems the oracle must find in the journal itself, apart from what the logs show.
    std::size_t problems = 0;
};

// GoogleTest finds this by the type of its argument and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

// In the first case H1 and H2 sit at 0 and 1 when Connect reads its count, so what is due starts
// at index 2 with A. Showing H2 counts as repeated, since it was stored but is not due. A line
// that was never stored counts as garbled, and the record it stands for as lost too, so "A B\x13"
// gives both.
const OutcomeCase kOutcomeCases[] = {
    {"FromTheCountAtConnect",
     Script().Store("H1").Store("H2").Connect().Store("A").Store("B").Count().Ask(2).Ask(3),
     "A B",
     {{"A B", "clean"},
      {"B", "lost 1"},
      {"A B B", "repeated 1"},
      {"A B\x13", "lost 1, garbled 1"},
      {"B A", "out of order"},
      {"H2 A B", "repeated 1"}}},
    {"StoredBeforeAnyRequestIsDueStill",
     Script().Connect().Store("A").Store("B").Count().Ask(0),
     "A B",
     {{"A B", "clean"}, {"A", "lost 1"}}},
    {"ARecordNeverAskedForIsDueWhileTheSessionGoesOn",
     Script().Connect().Store("A").Store("B").Count().Ask(1),
     "A B",
     {{"B", "lost 1"}, {"A B", "clean"}}},
    {"StoredWhileTheAdapterWasOutComesAsABacklog",
     Script().Connect().Store("A").Count().Ask(0).Store("B").Store("C").Select().Count().Ask(1),
     "A B C",
     {{"A B C", "clean"}, {"A B", "lost 1"}}},
    {"RecordsReadManyTimesAreHandedOnOnce",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Count()
         .AskTimes(0, 5)
         .AskTimes(1, 3)
         .Ask(1, false)
         .Count()
         .AskTimes(0, 4)
         .AskTimes(1, 4)
         .Select()
         .Count()
         .AskTimes(1, 2)
         .AskTimes(0, 2)
         .AskTimes(1, 2),
     "A B",
     {{"A B", "clean"}, {"A B A B", "repeated 2"}}},
    // The utility stands at 2, and B's second reading disagreed with the first: on a reopen it
    // reads A, two below its place, for it does not know B's.
    {"TheRecordTwoBelowThePlaceReadWhileTheOneBelowIsUnknown",
     Script()
         .Connect()
         .Store("A")
         .Store("B")
         .Count()
         .AskTimes(0, 2)
         .Ask(1)
         .Ask(1)
         .FlipLastReply()
         .Select()
         .Count()
         .AskTimes(0, 2)
         .Store("C")
         .Count()
         .Ask(2),
     "A B C",
     {{"A B C", "clean"}, {"A B A C", "repeated 1"}}},
    {"ARestartedTerminalAnswersNothingUntilSelected",
     Script().Connect().Store("A").Count(false).Ask(0, false).Count(false).Select().Count().Ask(0),
     "A",
     {{"A", "clean"}}},
    {"AConnectWhoseCountWentUnansweredOwesWhatWasHeldFromRecordZero",
     Script()
         .Store("H1")
         .Store("H2")
         .Connect(CountAtConnect::Unanswered)
         .Store("A")
         .Count()
         .Ask(0)
         .Ask(1)
         .Ask(2),
     "H1^ H2^ A",
     {{"H1 H2 A", "clean"}, {"H2 A", "lost 1"}, {"H1 H2 H1 H2 A", "repeated 2"}}},
    {"FromRecordZeroWhatTheKeypadEmptiedFirstIsOwedNowhere",
     Script()
         .Store("H")
         .Connect(CountAtConnect::Unanswered)
         .EmptyAtTheKeypad()
         .Store("A")
         .Count()
         .Ask(0),
     "H?^ A",
     {{"A", "clean"}}},
    {"ACountInDoubtAtConnectLetsWhatWasHeldBeThereOnceOrNot",
     Script().Store("H").Connect(CountAtConnect::NoCount).Store("A").Count().Ask(0).Ask(1),
     "H?^ A",
     {{"H A", "clean"}, {"A", "clean"}, {"H H A", "repeated 1"}, {"H", "lost 1"}}},
    // The second session's Connect got no count: it owes again, from record 0, what the first
    // had handed on.
    {"ASecondSessionFromZeroOwesAgainWhatTheFirstHandedOn",
     Script()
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
         .Ask(2),
     "A B? A^ B^ C",
     {{"A B A B C", "clean"},
      {"A A B C", "clean"},
      {"A B A B B C", "repeated 1"},
      {"A B C", "lost 1"}}},
    // Fetched, and after a reopen fetched again from record 0.
    {"AReplayOfTheSameMemoryIsRepeated",
     Script().Connect().Store("A").Store("B").Count().AskEach(0, 2).Select().Count().AskEach(0, 2),
     "A B",
     {{"A B A B", "repeated 2"}, {"A B", "clean"}}},
    {"AReplayOfWhatAConnectThatReadItsCountHeldIsRepeated",
     Script().Store("H1").Store("H2").Connect().Store("A").Count().Ask(2).Select().Count().AskEach(
         0, 3),
     "A",
     {{"A H1 H2 A", "repeated 3"}, {"A", "clean"}}},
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
     "A B C D E",
     {{"A B C D E", "clean"}, {"A B E", "lost 2"}}},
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
     "A B C",
     {{"A B C", "clean"}}},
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
         .Count()
         .Store("C")
         .Count()
         .Ask(0),
     "A B | C",
     {{"A B | C", "clean"}, {"A | C", "lost 1"}, {"A B | B C", "repeated 1"}}},
    {"ARefusedEraseKeepsTheRecordsAndTheEra",
     Script().Connect().Store("A").PressClear().Ask(0).Erase(true).Store("B").Count().Ask(1),
     "A B",
     {{"A B", "clean"}}},
    // B came in the last exchange before an erase the terminal refused: it is owed still.
    {"ARefusedEraseForgivesNothing",
     Script().Connect().Store("A").Count().Ask(0).PressClear().Store("B").Erase(true).Ask(1),
     "A B",
     {{"A", "lost 1"}, {"A B", "clean"}}},
    // No reply could have told of B.
    {"StoredInTheLastExchangeBeforeAnEraseIsOwedNowhere",
     StoredInTheLastExchangeBeforeAnErase(),
     "A B! | C",
     {{"A | C", "clean"}}},
    {"StoredBeforeTheCountBeforeAnEraseAndErasedUnfetchedIsLost",
     StoredBeforeTheCountBeforeAnErase(),
     "A B",
     {{"A |", "lost 1"}}},
    // C came between Clear's count and a request, D between that request and the erase.
    {"StoredBeforeTheLastFrameBeforeAnEraseAndErasedUnfetchedIsLost",
     Script().Connect().Store("A").Count().Ask(0).PressClear().Store("C").Ask(0).Store("D").Erase(),
     "A C D!",
     {{"A |", "lost 1"}}},
    {"ASessionEndsWithTheLastRecordItWasAnsweredWith",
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
     "A B? E",
     {{"A B E", "clean"}, {"A E", "clean"}, {"E", "lost 1"}}},
    {"ASessionThatFetchedNothingMakesNothingDue",
     Script().Connect().Store("A").Disconnect().Store("B").Connect().Count(),
     "",
     {{"", "clean"}, {"B", "repeated 1"}}},
    {"ARecordAtAnIndexTheMemoryDidNotHaveIsAProblem",
     [] {
         Script script;
         script.Connect().Store("A").Store("B");
         // B was stored at index 1, right after A. Saying 5 leaves a gap that the replay of the
         // memory cannot explain.
         script.memory.back().index = 5;
         return script;
     }(),
     "A B",
     {},
     1},
    {"AnEraseNotRefusedEmptiesTheMemoryInTheReplay",
     [] {
         Script script;
         script.Connect().Store("A").PressClear().Ask(0).Erase(true).Store("B");
         // The script told a refused erase, so B was stored at index 1 behind A. With the refusal
         // struck out, the replay empties the memory at the erase and expects B at 0, which is the
         // one problem.
         script.actions.refusedErases.clear();
         return script;
     }(),
     "A B",
     {},
     1},
    {"AReplyWithARecordNotHeldThereIsAProblem",
     [] {
         Script script = Script().Connect().Store("A").Store("B").Count().Ask(0).Ask(1);
         // Byte 7 is the first of the field, after STX, G, four digits and the colon. The reply
         // for index 1 now carries A, which is held at 0.
         script.frames.back().reply.replace(7, 1, "A");
         return script;
     }(),
     "A B",
     {},
     1},
};

class OutcomeCases : public ::testing::TestWithParam<OutcomeCase> {};

// Works each script out once and holds the result against the text of what is due, then against
// each log of the case, and last against the number of problems.
TEST_P(OutcomeCases, TellWhatWasLostRepeatedOrGarbled) {
    const OutcomeCase& c = GetParam();
    const Due due = c.script.Work();
    EXPECT_EQ(Told(due), c.due);
    for (const auto& [logs, verdict] : c.verdicts)
        EXPECT_EQ(Verdict(due, logs, StoredFields(c.script.memory)), verdict) << logs;
    EXPECT_EQ(due.problems.size(), c.problems) << ::testing::PrintToString(due.problems);
    // Holds for every case in the table, so one in which Clear's line is shown while records
    // remain belongs in kClearCases instead.
    EXPECT_EQ(due.erasesShownUndone, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SoakOracle, OutcomeCases, ::testing::ValuesIn(kOutcomeCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // its table and made of letters, digits and underscores. The other
                             // two tables follow the same rule.
                             return info.param.name;
                         });

// Clear's line against what the terminal did with the erase frame.
struct ClearCase {
    const char* name;
    Script script;
    // How many times Clear's line was shown although the records had not gone.
    std::size_t shownUndone;
};

void PrintTo(const ClearCase& c, std::ostream* out) {
    *out << c.name;
}

// Leaves the script right after Clear's count, so each entry below adds just what became of the
// erase. With a record stored, the press is frame 4; without one it is frame 2.
Script AClearWith(bool stored) {
    Script script;
    script.Connect();
    if (stored) script.Store("A").Count().Ask(0);
    return script.PressClear();
}

// Refusing an erase of an empty memory gives 0 although Erase shows the line, for no record is
// left behind. The unanswered erase is sent through Frame, because Erase would journal a reply and
// empty the memory.
const ClearCase kClearCases[] = {
    {"CarriedOut", AClearWith(true).Erase(), 0},
    {"RefusedAndNotShown", AClearWith(true).Erase(true), 0},
    {"RefusedButShownAsDone", AClearWith(true).Erase(true).ShowClearsLine(), 1},
    {"RefusedWithNothingHeld", AClearWith(false).Erase(true), 0},
    {"UnansweredButShownAsDone",
     AClearWith(true)
         .Frame("\x02"
                "E\r",
                "")
         .ShowClearsLine(),
     1},
    {"ShownWithNoEraseFrame", AClearWith(true).ShowClearsLine(), 1},
};

class ClearCases : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearCases, ShowTheirLineOnlyWhenTheRecordsAreGone) {
    const Due due = GetParam().script.Work();
    EXPECT_EQ(due.erasesShownUndone.size(), GetParam().shownUndone)
        << ::testing::PrintToString(due.erasesShownUndone);
    // A line shown wrongly is reported in erasesShownUndone alone; the journal still fits
    // together, so it must not turn up as a problem as well.
    EXPECT_EQ(due.problems, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SoakOracle, ClearCases, ::testing::ValuesIn(kClearCases),
                         [](const ::testing::TestParamInfo<ClearCase>& info) {
                             return info.param.name;
                         });

TEST(SoakOracle, AskedAtIsTheLastTimeTheReplyCame) {
    const Due due =
        Script().Connect().Store("A").Store("B").Count().Ask(0).Ask(0).Ask(1).Ask(1).Work();
    ASSERT_EQ(due.lines.size(), 2u);
    // Connect takes frames at 0 and 100 ms and the count one at 200. Record 0 is then asked for at
    // 300 and 400, record 1 at 500 and 600, and the later time of each pair stands.
    EXPECT_EQ(due.lines[0].askedAt, Millis{400});
    EXPECT_EQ(due.lines[1].askedAt, Millis{600});
    // A record no reply has brought gets the greatest time there is, so it is later than any
    // settled time a comparison may use.
    EXPECT_EQ(Script().Connect().Store("A").Work().lines.at(0).askedAt, Millis::max());
}

// Four sessions with H held: the unanswered count makes the one from zero, the reply that is no
// count makes the one in doubt. The first and the last did read a count, so neither sum includes
// them, even though the last got no answer for its record.
TEST(SoakOracle, CountsSessionsFromRecordZeroAndInDoubt) {
    const Due due = Script()
                        .Store("H")
                        .Connect()
                        .Disconnect()
                        .Connect(CountAtConnect::Unanswered)
                        .Disconnect()
                        .Connect(CountAtConnect::NoCount)
                        .Disconnect()
                        .Connect(CountAtConnect::RecordBeforeUnanswered)
                        .Work();
    EXPECT_EQ(due.sessionsFromZero, 1u);
    EXPECT_EQ(due.sessionsInDoubt, 1u);
    EXPECT_EQ(due.problems, std::vector<std::string>{});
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
    // H2 has not been asked for, so its time lies past the settled 10000 ms and the running log
    // may still lack it. The same log read at the end has lost it.
    EXPECT_TRUE(Compare({"H1"}, due.lines, stored, Reading::WhileRunning, Millis{10000}).exact);
    EXPECT_EQ(Compare({"H1"}, due.lines, stored, Reading::AtTheEnd).lost, 1u);
    EXPECT_TRUE(Compare({"H1", "H2"}, due.lines, stored, Reading::AtTheEnd).exact);
}

TEST(SoakOracle, CountsTheEmptyingsOfTheKeypadAndOfErases) {
    const Due due =
        Script().Connect().Store("A").EmptyAtTheKeypad().Store("B").PressClear().Erase().Work();
    // A went by the keypad and B by the erase, which makes two emptyings, yet only the erase
    // begins a new era: two eras, not three.
    EXPECT_EQ(due.emptyings, 2u);
    EXPECT_EQ(due.stored, 2u);
    EXPECT_EQ(due.eras, 2u);
}

TEST(SoakOracle, BeforeAnEraseARecordStoredInItsLastExchangeIsForgivenAndOneBeforeIsNot) {
    const Due within = StoredInTheLastExchangeBeforeAnErase().Work();
    const Due before = StoredBeforeTheCountBeforeAnErase().Work();
    EXPECT_EQ(within.erasedInLastExchange, 1u);
    EXPECT_NE(within.lines.at(2).askedAt, Millis::max());
    EXPECT_EQ(before.erasedInLastExchange, 0u);

    const std::set<std::string> stored = {"A", "B"};
    // B is in this era's lines and missing from the log, yet the match is exact, because it was
    // marked as erased unseen.
    const Tally forgiven =
        Compare({"A"}, LinesOfEra(within, 0), stored, Reading::BeforeErase, Millis{0});
    EXPECT_TRUE(forgiven.exact);
    EXPECT_EQ(forgiven.lost, 0u);
    // B was never fetched here either, but Clear's count told of it, so a reading before an erase
    // does not excuse its absence.
    const Tally owed =
        Compare({"A"}, LinesOfEra(before, 0), stored, Reading::BeforeErase, Millis{0});
    EXPECT_FALSE(owed.exact);
    EXPECT_EQ(owed.lost, 1u);
}

struct LogCase {
    const char* name;
    std::wstring log;
    // How many erasing Clears came before this log. From era 1 on, the log has to open with
    // Clear's line; in era 0 there is none to expect.
    std::size_t era;
    std::vector<std::string> lines;
    // True if ReadLog should find no problem. The lines are checked in either case, so unsound
    // logs still say what is to be read from them.
    bool sound;
};

void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.name;
}

// Each text goes with the era it was typed in. The first brings its own line end; the two of era 1
// do not, so they run together and into whatever the program appends next.
const std::vector<Typed> kTyped = {{L"note 1\r\n", 0}, {L"note 2", 1}, {L"note 3", 1}};

// Typed text is taken out wherever it stands, but it may only precede a record in its line: cut
// from the middle it leaves "CD" and a problem. In "TypedTextLost" note 3 is missing, and in the
// last case B has no line end, so it is not counted as a line.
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
    // The third value is when the record was last asked for, which is what the settled time is
    // held against.
    const std::vector<DueLine> due = {{"A", 0, Millis{100}, 0, 0, false},
                                      {"B", 1, Millis{200}, 0, 0, false},
                                      {"C", 2, Millis{5000}, 0, 0, false}};
    const std::set<std::string> stored = {"A", "B", "C"};
    const Millis settled{1000};

    // C was asked for at 5000, after the settled 1000, so it may not have reached the log yet and
    // its absence is no loss.
    Tally tail = Compare({"A", "B"}, due, stored, Reading::WhileRunning, settled);
    EXPECT_TRUE(tail.exact);
    EXPECT_EQ(tail.lost, 0u);

    // B, asked for at 200, is settled and must be there. That C is already shown does no harm,
    // since an unsettled line may be present or missing.
    Tally lost = Compare({"A", "C"}, due, stored, Reading::WhileRunning, settled);
    EXPECT_FALSE(lost.exact);
    EXPECT_EQ(lost.lost, 1u);

    Tally repeated = Compare({"A", "B", "B", "C"}, due, stored, Reading::AtTheEnd);
    EXPECT_FALSE(repeated.exact);
    EXPECT_EQ(repeated.repeated, 1u);

    Tally garbled = Compare({"A", "B\x13", "C"}, due, stored, Reading::AtTheEnd);
    EXPECT_FALSE(garbled.exact);
    EXPECT_EQ(garbled.garbled, 1u);
    // One bad line counts twice, as garbled for what is shown and as lost for B, which is nowhere
    // in the log.
    EXPECT_EQ(garbled.lost, 1u);

    EXPECT_TRUE(Compare({"A", "B", "C"}, due, stored, Reading::AtTheEnd).exact);
    EXPECT_FALSE(Compare({"A", "B"}, due, stored, Reading::AtTheEnd).exact);
    EXPECT_EQ(Compare({"A", "B"}, due, stored, Reading::AtTheEnd).lost, 1u);
    // Nothing is lost, repeated or garbled here, so the order alone must make the match fail.
    EXPECT_FALSE(Compare({"A", "C", "B"}, due, stored, Reading::AtTheEnd).exact);
}

TEST(SoakOracle, CompareAtTheEndWantsEvenTheRecordsNeverAskedFor) {
    const std::vector<DueLine> due = {{"A", 0, Millis{100}, 0, 0, false},
                                      {"B", 1, Millis::max(), 0, 0, false}};
    const std::set<std::string> stored = {"A", "B"};
    // While the program runs, B's greatest time puts it in the unsettled tail. At the end there is
    // no tail, and B is owed.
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
    // Leaves C out, so that B is tried first on its own: fetched at 2000, after the settled 1000,
    // it may be missing from a log read before that.
    const std::vector<DueLine> fetched(due.begin(), due.begin() + 2);
    EXPECT_TRUE(Compare({"A"}, fetched, stored, Reading::BeforeErase, Millis{1000}).exact);
    Tally erased = Compare({"A"}, due, stored, Reading::BeforeErase, Millis{1000});
    EXPECT_FALSE(erased.exact);
    // The one lost is C. B is still excused by its time, whereas a record never fetched gets no
    // such excuse once an erase follows.
    EXPECT_EQ(erased.lost, 1u);
}

TEST(SoakOracle, CompareLetsTheLastRecordOfAnEndedSessionBeThereOrNot) {
    // The true in B's last place makes it optional. All three times are in the past at the end, so
    // that flag alone decides whether B may be missing.
    const std::vector<DueLine> due = {{"A", 0, Millis{100}, 0, 0, false},
                                      {"B", 1, Millis{200}, 0, 0, true},
                                      {"C", 5, Millis{300}, 0, 1, false}};
    const std::set<std::string> stored = {"A", "B", "C"};
    EXPECT_TRUE(Compare({"A", "C"}, due, stored, Reading::AtTheEnd).exact);
    EXPECT_TRUE(Compare({"A", "B", "C"}, due, stored, Reading::AtTheEnd).exact);
    // Optional does not mean anywhere: if B is shown, it must stand between A and C, and by the
    // next check no more than once.
    EXPECT_FALSE(Compare({"A", "C", "B"}, due, stored, Reading::AtTheEnd).exact);
    EXPECT_EQ(Compare({"A", "B", "B", "C"}, due, stored, Reading::AtTheEnd).repeated, 1u);
}

}  // namespace
}  // namespace px340::test
