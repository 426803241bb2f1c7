// What the poll remembers between ticks, one table for each event it meets.
#include "intake/PollMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace px340 {
namespace {

using AfterCount = PollMemory::AfterCount;
using Step = PollMemory::CheckStep;
using Fetch = PollMemory::Fetch;

// The fields are set by position: the count, the silent flag, then the flag that marks the count
// sound. The two flags sit side by side, so swapping them in CountReply would still compile and
// turn Sound and Silent into each other.
CountReply Sound(std::uint32_t count) {
    return {count, false, true};
}
// Carries a count all the same, so a case can show that the number is ignored: Unsound(3) with the
// cursor at 8 raises no doubt, while Sound(3) does.
CountReply Unsound(std::uint32_t count) {
    return {count, false, false};
}
CountReply Silent() {
    return {0, true, false};
}

// A reply that came whole: a record, or (`stored` empty, no first field) none.
RecordRead Whole(const std::string& stored) {
    RecordRead read;
    // An empty slot and a record without a first field share the kind Unreadable; what tells them
    // apart is whether `stored` holds text.
    read.kind = stored.empty() ? RecordReply::Unreadable : RecordReply::Line;
    read.whole = true;
    read.stored = stored;
    return read;
}
// A reply saying no record is there, or one cut as short, `length` bytes long.
RecordRead NoneThere(std::size_t length) {
    RecordRead read = Whole("");
    // Whole("") leaves the length at its default, so two of those agree. Lengths 7 and 3 make two
    // otherwise equal replies disagree, and the verdict becomes Unknown instead of Replaced.
    read.length = length;
    return read;
}
// A whole reply that holds a record without a first field.
RecordRead Fieldless(const std::string& stored) {
    RecordRead read = Whole(stored);
    // Whole() gave the kind Line because the text isn't empty. The text stays, so two such
    // readings still prove that something is stored at the index.
    read.kind = RecordReply::Unreadable;
    return read;
}
// A reply whose first field came but not its tail.
RecordRead Cut() {
    RecordRead read;
    // `whole` is left as RecordRead starts it, so this stands for a cut reply as long as that
    // default is false.
    read.kind = RecordReply::Line;
    return read;
}
RecordRead NoReply() {
    return RecordRead{};
}

// A memory that has handed on the records 6 and 7, as a tick leaves it with the cursor at 8.
PollMemory AtEight() {
    PollMemory memory;
    // Both records are kept from one reading apiece, in index order and with no ReadAgain, and the
    // memory isn't in doubt yet. Cases that need doubt must raise it themselves.
    memory.HandedOn(6, Whole("R6,10:00,1"));
    memory.HandedOn(7, Whole("R7,10:01,2"));
    return memory;
}

TEST(PollMemory, ACountReadSaysWhatTheTickDoesNext) {
    const struct {
        const char* name;
        // A function rather than a ready memory, so that each case builds its own state; lambdas
        // without captures convert to it.
        PollMemory (*before)();
        CountReply reply;
        std::uint32_t cursor;
        AfterCount next;
    } cases[] = {
        {"sound, at or above the cursor: fetch", AtEight, Sound(9), 8, AfterCount::Fetch},
        {"sound, below the cursor, even once: check first", AtEight, Sound(3), 8,
         AfterCount::CheckRecordBefore},
        {"unsound below the cursor: no doubt from it", AtEight, Unsound(3), 8, AfterCount::Fetch},
        {"the record before the cursor not kept yet, no doubt: fetch", [] { return PollMemory{}; },
         Sound(8), 8, AfterCount::Fetch},
        {"nothing kept, a sound count below the cursor: check first", [] { return PollMemory{}; },
         Sound(3), 8, AfterCount::CheckRecordBefore},
        {"nothing below the cursor: fetch", [] { return PollMemory{}; }, Sound(2), 0,
         AfterCount::Fetch},
        {"port opened again: check first",
         [] {
             // The count 9 is above the cursor and would lead to Fetch by itself, so the check
             // comes from the reopened port alone.
             PollMemory m = AtEight();
             m.PortReopened();
             return m;
         },
         Sound(9), 8, AfterCount::CheckRecordBefore},
        {"in doubt and unsound: nothing",
         [] {
             // Same doubt as in the case above, but the reply is unsound. Without doubt an unsound
             // count still leads to Fetch; with it the tick neither fetches nor checks.
             PollMemory m = AtEight();
             m.PortReopened();
             return m;
         },
         Unsound(9), 8, AfterCount::Nothing},
    };
    for (const auto& c : cases) {
        PollMemory memory = c.before();
        EXPECT_EQ(memory.CountRead(c.reply, c.cursor), c.next) << c.name;
    }
}

// The memory is in doubt with the cursor at 8; each reading answers the step before it.
TEST(PollMemory, AnotherMemoryIsToldOnlyByTwoReadingsThatAgree) {
    struct Reading {
        std::uint32_t index;  // that the check asks for
        RecordRead read;
    };
    const struct {
        const char* name;
        PollMemory (*before)();
        // The list must match the check exactly. One reading too few leaves the step at Read and
        // fails the verdict; one too many fails the assertion that another reading is asked for.
        std::vector<Reading> readings;
        Step::Kind verdict;
    } cases[] = {
        {"the record kept", AtEight, {{7, Whole("R7,10:01,2")}}, Step::Same},
        {"one bit flipped in a reading",
         AtEight,
         {{7, Whole("R7,10:01,3")}, {7, Whole("R7,10:01,2")}},
         Step::Same},
        {"another memory",
         AtEight,
         {{7, Whole("N7,11:00,1")},
          {7, Whole("N7,11:00,1")},
          {6, Whole("N6,11:00,1")},
          {6, Whole("N6,11:00,1")}},
         Step::Replaced},
        {"emptied: none there, read twice each",
         AtEight,
         {{7, Whole("")}, {7, Whole("")}, {6, Whole("")}, {6, Whole("")}},
         Step::Replaced},
        {"the copy kept of the last record came with a flipped bit",
         AtEight,
         {{7, Whole("R7,10:01,0")}, {7, Whole("R7,10:01,0")}, {6, Whole("R6,10:00,1")}},
         Step::Same},
        {"two readings that disagree",
         AtEight,
         {{7, Whole("N7,11:00,1")}, {7, Whole("N7,11:00,0")}},
         Step::Unknown},
        {"the record before disagrees with itself",
         AtEight,
         {{7, Whole("N7,11:00,1")},
          {7, Whole("N7,11:00,1")},
          {6, Whole("N6,11:00,1")},
          {6, Whole("N6,11:00,0")}},
         Step::Unknown},
        {"a cut reply", AtEight, {{7, Cut()}}, Step::Unknown},
        {"no reply to the second reading",
         AtEight,
         {{7, Whole("N7,11:00,1")}, {7, NoReply()}},
         Step::Unknown},
        {"only the last record kept, read twice when it was kept",
         [] {
             PollMemory m;
             m.HandedOn(7, Whole("R7,10:01,2"));
             // The second reading backs the kept copy, so two readings stand against two. Here the
             // disagreement counts as another memory, though there is no record 6 to ask about.
             m.ReadAgain(7, Whole("R7,10:01,2"));
             return m;
         },
         {{7, Whole("N7,11:00,1")}, {7, Whole("N7,11:00,1")}},
         Step::Replaced},
        {"only the last record kept, from one reading: two against one tell nothing",
         [] {
             PollMemory m;
             // Without ReadAgain the kept copy rests on one reading and may itself be the damaged
             // one, so two readings that differ from it don't amount to Replaced.
             m.HandedOn(7, Whole("R7,10:01,0"));
             return m;
         },
         {{7, Whole("R7,10:01,2")}, {7, Whole("R7,10:01,2")}},
         Step::Same},
        {"only the last record kept, from one reading, none there twice",
         [] {
             PollMemory m;
             // Also kept from one reading, but a flipped bit can't explain two replies with no
             // record at all, so the verdict differs from the case above.
             m.HandedOn(7, Whole("R7,10:01,2"));
             return m;
         },
         {{7, Whole("")}, {7, Whole("")}},
         Step::Replaced},
        {"the last record came cut: the one before it tells, and the last is read twice",
         [] {
             PollMemory m;
             m.HandedOn(6, Whole("R6,10:00,1"));
             // A cut reply isn't kept, so the check begins at 6. A match there isn't enough: 7
             // must also be shown to exist, since the cursor has passed it.
             m.HandedOn(7, Cut());
             return m;
         },
         {{6, Whole("R6,10:00,1")}, {7, Whole("R7,10:01,2")}, {7, Whole("R7,10:01,2")}},
         Step::Same},
        {"the last record came cut, and the memory was filled again short of the cursor",
         [] {
             PollMemory m;
             m.HandedOn(6, Whole("R6,10:00,1"));
             // Record 6 matches, yet 7 is empty twice. The memory ends short of the cursor at 8,
             // which makes it Replaced in spite of the match.
             m.HandedOn(7, Cut());
             return m;
         },
         {{6, Whole("R6,10:00,1")}, {7, Whole("")}, {7, Whole("")}},
         Step::Replaced},
        {"none there, read when the record before the last was: nothing to tell the memory by",
         [] {
             PollMemory m;
             // An empty reply at 6 gives nothing to compare with, so the check ends after the two
             // readings of 7 and doesn't go on to 6 as it does from AtEight.
             m.HandedOn(6, Whole(""));
             m.HandedOn(7, Whole("R7,10:01,2"));
             return m;
         },
         {{7, Whole("")}, {7, Whole("")}},
         Step::Replaced},
        {"the record before the last kept alone, from one reading: two against one tell nothing",
         [] {
             PollMemory m;
             // The copy of 6 differs from both new readings but rests on one, so it decides
             // nothing. The check moves on to 7, and a record found there twice settles it as
             // Same.
             m.HandedOn(6, Whole("R6,10:00,0"));
             m.HandedOn(7, Cut());
             return m;
         },
         {{6, Whole("R6,10:00,1")},
          {6, Whole("R6,10:00,1")},
          {7, Whole("R7,10:01,2")},
          {7, Whole("R7,10:01,2")}},
         Step::Same},
        {"nothing kept, a record there twice: taken for the one the cursor passed",
         [] { return PollMemory{}; },
         {{7, Whole("N7,11:00,1")}, {7, Whole("N7,11:00,1")}},
         Step::Same},
        {"nothing kept, a record without a first field there twice: the one the cursor passed",
         [] { return PollMemory{}; },
         {{7, Fieldless("N7;11:00;1")}, {7, Fieldless("N7;11:00;1")}},
         Step::Same},
        {"nothing kept, a record read once with a bit flipped",
         [] { return PollMemory{}; },
         {{7, Whole("N7,11:00,1")}, {7, Whole("N7,11:00,0")}},
         Step::Unknown},
        {"nothing kept, none there twice",
         [] { return PollMemory{}; },
         {{7, Whole("")}, {7, Whole("")}},
         Step::Replaced},
        {"nothing kept, two short replies of other lengths: one of them was cut",
         [] { return PollMemory{}; },
         {{7, NoneThere(7)}, {7, NoneThere(3)}},
         Step::Unknown},
        {"nothing kept, none there once, then a record",
         [] { return PollMemory{}; },
         {{7, Whole("")}, {7, Whole("N7,11:00,1")}},
         Step::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PollMemory memory = c.before();
        // Puts the memory in doubt while leaving the kept records in place; without them the check
        // would have nothing to compare the readings with.
        memory.PortReopened();
        Step step = memory.StartCheck(8);
        for (const Reading& reading : c.readings) {
            // Checked before the index, which matters only while a reading is asked for. A failed
            // ASSERT leaves the whole test, so the cases after it don't run.
            ASSERT_EQ(step.kind, Step::Read);
            ASSERT_EQ(step.index, reading.index);
            step = memory.CheckRead(reading.read);
        }
        EXPECT_EQ(step.kind, c.verdict);
        // Same and Replaced both settle the doubt. Unknown must leave it standing, so that the
        // check is made again rather than the poll going on unproven.
        EXPECT_EQ(memory.MustCheck(8), c.verdict == Step::Unknown);
        if (c.verdict == Step::Replaced) {
            // Records of the memory that was replaced must be forgotten, or the next check would
            // compare the new memory with the old one's records.
            EXPECT_FALSE(memory.KnowsRecordBefore(8));
        }
    }
}

TEST(PollMemory, ARecordKeptStaysKeptOnlyWhenASecondReadingAgrees) {
    const struct {
        const char* name;
        RecordRead second;
        bool kept;
        // A second reading that says nothing is made again later.
        bool stillDue;
    } cases[] = {
        {"the same", Whole("R0,10:00,1"), true, false},
        {"a bit flipped in one of them", Whole("R0,10:00,0"), false, false},
        {"the second cut", Cut(), true, true},
    };
    for (const auto& c : cases) {
        PollMemory memory;
        memory.HandedOn(0, Whole("R0,10:00,1"));
        ASSERT_TRUE(memory.SecondReadingDue(0)) << c.name;
        // Two whole readings that differ don't show which is wrong, so the copy is dropped and
        // nothing is left to read again. A cut reply says nothing either way: the copy stays and
        // the second reading remains due.
        memory.ReadAgain(0, c.second);
        EXPECT_EQ(memory.SecondReadingDue(0), c.stillDue) << c.name;
        EXPECT_EQ(memory.KnowsRecordBefore(1), c.kept) << c.name;
    }
    // With the record before it kept, it is read again all the same: two records kept from one
    // reading each, both damaged, would make the memory look replaced.
    PollMemory memory;
    memory.HandedOn(0, Whole("R0,10:00,1"));
    memory.ReadAgain(0, Whole("R0,10:00,1"));
    // Record 0 is confirmed by two readings, but that doesn't carry over to record 1, which has
    // had one.
    memory.HandedOn(1, Whole("R1,10:00,1"));
    EXPECT_TRUE(memory.SecondReadingDue(1));
}

TEST(PollMemory, AKeptCopyFoundDamagedIsReplacedByWhatTwoReadingsAgreedOn) {
    PollMemory memory = AtEight();
    memory.Doubt();
    Step step = memory.StartCheck(8);
    // Record 7 reads ...,0 twice against the kept ...,2, then 6 matches its copy. So the memory is
    // the same one, and the copy of 7 was at fault.
    for (const RecordRead& read : {Whole("R7,10:01,0"), Whole("R7,10:01,0"), Whole("R6,10:00,1")}) {
        step = memory.CheckRead(read);
    }
    ASSERT_EQ(step.kind, Step::Same);
    memory.Doubt();
    step = memory.StartCheck(8);
    // One reading settles it because ...,0 is now the kept text. Had the old ...,2 stayed, this
    // reading would disagree and the check would ask for another.
    EXPECT_EQ(memory.CheckRead(Whole("R7,10:01,0")).kind, Step::Same);
}

TEST(PollMemory, ARecordWithoutAFirstFieldIsPassedOverOnlyAfterFiveWholeRepliesInARow) {
    const struct {
        const char* name;
        std::vector<RecordReply> replies;  // to index 4, on ticks in a row
        Fetch last;
    } cases[] = {
        {"five unreadable", std::vector<RecordReply>(5, RecordReply::Unreadable), Fetch::PassOver},
        {"four unreadable", std::vector<RecordReply>(4, RecordReply::Unreadable), Fetch::Stop},
        {"a reply cut between",
         {RecordReply::Unreadable, RecordReply::Unreadable, RecordReply::None,
          RecordReply::Unreadable, RecordReply::Unreadable, RecordReply::Unreadable},
         Fetch::Stop},
        {"a line", {RecordReply::Line}, Fetch::HandOn},
    };
    for (const auto& c : cases) {
        PollMemory memory = AtEight();
        Fetch fetched = Fetch::Stop;
        // Only the last answer is kept for comparison. In the cut case the replies run two
        // unreadable, one None, three unreadable: five in total but three in a row, so the result
        // is Stop. Counting without a reset would give PassOver.
        for (RecordReply reply : c.replies) fetched = memory.RecordFetched(4, reply);
        EXPECT_EQ(fetched, c.last) << c.name;
    }
}

TEST(PollMemory, TheTerminalIsSelectedAgainAfterTwoTicksWithoutASoundCountOrAReopenedPort) {
    // Silence and a noisy reply must count alike towards the two ticks, even though the noisy one
    // carries a plausible 9.
    for (const CountReply& unsound : {Silent(), Unsound(9)}) {
        SCOPED_TRACE(unsound.silent ? "silent" : "noise on every reply");
        PollMemory memory = AtEight();
        EXPECT_FALSE(memory.SelectDue());
        memory.CountRead(unsound, 8);
        EXPECT_FALSE(memory.SelectDue());
        memory.CountRead(unsound, 8);
        EXPECT_TRUE(memory.SelectDue());
        memory.Selected();
        // Selecting the terminal doesn't lift the doubt; that takes a check of the records.
        EXPECT_TRUE(memory.MustCheck(8)) << "back from the outage, it may hold another memory";
        memory.CountRead(Sound(8), 8);
        EXPECT_FALSE(memory.SelectDue());
    }

    PollMemory memory = AtEight();
    // A reopened port makes the selection due at once, without waiting for two failed ticks.
    memory.PortReopened();
    EXPECT_TRUE(memory.SelectDue());
    memory.Selected();
    EXPECT_FALSE(memory.SelectDue());
}

TEST(PollMemory, ClearAndConnectForgetWhatTheyMust) {
    PollMemory memory = AtEight();
    // Raises both the due selection and the doubt, so the expectations below show that Cleared
    // drops them along with the kept records.
    memory.PortReopened();
    memory.Cleared();
    EXPECT_FALSE(memory.SelectDue());
    EXPECT_FALSE(memory.MustCheck(0));
    EXPECT_FALSE(memory.KnowsRecordBefore(8));

    // Starts afresh because Cleared has emptied the memory; otherwise the expectation after
    // Connected would hold without Connected doing anything.
    memory = AtEight();
    memory.Connected();
    EXPECT_FALSE(memory.KnowsRecordBefore(8)) << "another session's records are not known";
}

}  // namespace
}  // namespace px340
