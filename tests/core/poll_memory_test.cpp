// What the poll remembers between ticks, one table for each event it meets.
#include "link/PollMemory.h"

#include <gtest/gtest.h>

#include <string>

namespace px340 {
namespace {

using AfterCount = PollMemory::AfterCount;
using Held = PollMemory::Held;
using Fetch = PollMemory::Fetch;

CountReply Sound(std::uint32_t count) {
    return {count, false, true};
}
CountReply Unsound(std::uint32_t count) {
    return {count, false, false};
}
CountReply Silent() {
    return {0, true, false};
}

// A memory that has handed on the record before the cursor 8, as a tick leaves it.
PollMemory AtEight() {
    PollMemory memory;
    memory.HandedOn(7, "R7 reply");
    return memory;
}

TEST(PollMemory, ACountReadSaysWhatTheTickDoesNext) {
    const struct {
        const char* name;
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
             PollMemory m = AtEight();
             m.PortReopened();
             return m;
         },
         Sound(9), 8, AfterCount::CheckRecordBefore},
        {"in doubt and unsound: nothing",
         [] {
             PollMemory m = AtEight();
             m.PortReopened();
             return m;
         },
         Unsound(9), 8, AfterCount::Nothing},
        {"Connect read no count, sound now: the start",
         [] {
             PollMemory m;
             m.Connected(false);
             return m;
         },
         Sound(26), 0, AfterCount::StartHere},
        {"Connect read no count, still unsound: nothing",
         [] {
             PollMemory m;
             m.Connected(false);
             return m;
         },
         Unsound(26), 0, AfterCount::Nothing},
    };
    for (const auto& c : cases) {
        PollMemory memory = c.before();
        EXPECT_EQ(memory.CountRead(c.reply, c.cursor), c.next) << c.name;
    }
}

TEST(PollMemory, TheRecordBeforeTheCursorTellsAMemoryKeptFromOneReplaced) {
    const struct {
        const char* name;
        bool kept;  // the reply of index 7 was kept when it was handed on
        RecordReply kind;
        std::string reply;
        Held held;
    } cases[] = {
        {"the same reply", true, RecordReply::Line, "R7 reply", Held::Same},
        {"another record", true, RecordReply::Line, "N7 reply", Held::Replaced},
        {"none where one was", true, RecordReply::Unreadable, "G0007?", Held::Replaced},
        {"no reply", true, RecordReply::None, "", Held::Unknown},
        {"nothing kept to compare, a record there: kept from now on", false, RecordReply::Line,
         "N7 reply", Held::Same},
        {"nothing kept to compare, none there", false, RecordReply::Unreadable, "G0007?",
         Held::Replaced},
    };
    for (const auto& c : cases) {
        PollMemory memory = c.kept ? AtEight() : PollMemory{};
        memory.PortReopened();
        EXPECT_EQ(memory.RecordBeforeRead(7, c.kind, c.reply), c.held) << c.name;
        const bool stillInDoubt = c.held == Held::Unknown;
        EXPECT_EQ(memory.MustCheck(8), stillInDoubt) << c.name;
        if (c.held == Held::Same) {
            EXPECT_EQ(memory.LastRecordReply(), c.reply) << c.name;
        }
    }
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
        for (RecordReply reply : c.replies) fetched = memory.RecordRead(4, reply);
        EXPECT_EQ(fetched, c.last) << c.name;
    }
}

TEST(PollMemory, TheTerminalIsSelectedAgainAfterTwoSilentTicksOrAReopenedPort) {
    PollMemory memory = AtEight();
    EXPECT_FALSE(memory.SelectDue());
    memory.CountRead(Silent(), 8);
    EXPECT_FALSE(memory.SelectDue());
    memory.CountRead(Silent(), 8);
    EXPECT_TRUE(memory.SelectDue());
    memory.Selected();
    EXPECT_TRUE(memory.MustCheck(8)) << "back from silence, it may hold another memory";
    memory.CountRead(Sound(8), 8);
    EXPECT_FALSE(memory.SelectDue());

    memory.PortReopened();
    EXPECT_TRUE(memory.SelectDue());
    memory.Selected();
    EXPECT_FALSE(memory.SelectDue());
}

TEST(PollMemory, ClearAndConnectForgetWhatTheyMust) {
    PollMemory memory = AtEight();
    memory.PortReopened();
    memory.Cleared();
    EXPECT_FALSE(memory.SelectDue());
    EXPECT_FALSE(memory.MustCheck(0));
    EXPECT_FALSE(memory.KnowsRecordBefore(8));

    memory = AtEight();
    memory.Connected(true);
    EXPECT_FALSE(memory.KnowsRecordBefore(8)) << "another session's records are not known";
    EXPECT_FALSE(memory.TakeStart(Sound(3))) << "Connect's own count was the start";
}

}  // namespace
}  // namespace px340
