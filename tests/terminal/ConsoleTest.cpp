#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/ConsoleCommands.h"
#include "terminal/StandinOptions.h"

namespace px340::standin {
namespace {

// Keeps only the output and drops the quit flag, so the check of "quit" calls RunConsoleCommand
// itself.
std::string Type(Line& line, const std::string& command) {
    return RunConsoleCommand(line, command, Millis{0}).output;
}

TEST(Console, StoresEditsAndCountsRecords) {
    Line line({1});
    Terminal& terminal = line.FirstTerminal();
    // Set at the same Millis{0} at which Type runs its commands: no time passes, and record 0 is
    // stamped exactly 21:40:03.
    terminal.SetClock({2026, 12, 15, 21, 40, 3}, Millis{0});
    EXPECT_EQ(Type(line, "add 4601234567890"), "");
    EXPECT_EQ(Type(line, "add a,b,c"), "");
    EXPECT_EQ(Type(line, "nocomma"), "");
    EXPECT_EQ(Type(line, "add x,y"), "");
    EXPECT_EQ(Type(line, "burst 3"), "");
    EXPECT_EQ(Type(line, "count"), "count 6\n");
    EXPECT_EQ(terminal.Records()[0], "4601234567890,2026-12-15 21:40:03,1");
    // Text that already has three fields is stored as typed, with no clock time added.
    EXPECT_EQ(terminal.Records()[1], "a,b,c");
    EXPECT_EQ(terminal.Records()[2], "x;y");
    EXPECT_EQ(Type(line, "erase"), "");
    EXPECT_EQ(Type(line, "count"), "count 0\n");
}

TEST(Console, SwitchesBehaviours) {
    Line line({1});
    // Refers to the terminal's live settings, so the checks below see what each later command
    // changes.
    const Behaviour& behaviour = line.FirstTerminal().Behaviours();
    Type(line, "silent on");
    Type(line, "delay 120");
    Type(line, "pieces 4 25");
    Type(line, "garbage 9");
    EXPECT_TRUE(behaviour.silent);
    EXPECT_EQ(behaviour.delay, Millis{120});
    EXPECT_EQ(behaviour.pieces, 4);
    EXPECT_EQ(behaviour.pieceGap, Millis{25});
    EXPECT_EQ(behaviour.garbage, 9u);
    Type(line, "silent off");
    EXPECT_FALSE(behaviour.silent);
}

TEST(Console, AddressesATerminalByIdAndReportsMistakes) {
    Line line({1, 2});
    Type(line, "@2 burst 2");
    EXPECT_EQ(line.FindTerminal(2)->RecordCount(), 2u);
    EXPECT_EQ(line.FindTerminal(1)->RecordCount(), 0u);
    EXPECT_EQ(Type(line, "@9 count"), "error no such terminal\n");
    EXPECT_EQ(Type(line, "dance"), "error unknown command dance\n");
    EXPECT_EQ(Type(line, "pieces 0 5"), "error usage: pieces N GAP\n");
    EXPECT_TRUE(RunConsoleCommand(line, "quit", Millis{0}).quit);
}

TEST(Console, ListsTheFramesReceived) {
    Line line({1});
    // The hex escape ends at N, which is no hex digit; a letter from A to F there would be taken
    // into it.
    line.Receive("\x02N\r", Millis{42});
    EXPECT_EQ(Type(line, "frames"), "frame 42 02 4E 0D\n");
}

TEST(Options, ReadsEveryOption) {
    const ParsedOptions parsed = ParseOptions(
        {"--id",   "3,4",       "--id",  "200",       "--records",  "10",       "--rate",
         "0.25",   "--batch",   "2",     "--delay",   "90",         "--silent", "--pieces",
         "3",      "--gap",     "15",    "--garbage", "4",          "--device", "/dev/ttyS1",
         "--link", "/tmp/com9", "--log", "/tmp/log",  "--no-stdin", "--quiet"});
    ASSERT_EQ(parsed.error, "");
    const StandinOptions& o = parsed.options;
    // A repeated --id adds to the list instead of replacing it: "3,4" and then "200" give three
    // terminals.
    EXPECT_EQ(o.ids, (std::vector<int>{3, 4, 200}));
    EXPECT_EQ(o.records, 10u);
    // The rate is a period in seconds, fractions allowed: 0.25 becomes 250 ms.
    EXPECT_EQ(o.ratePeriod, Millis{250});
    EXPECT_EQ(o.batch, 2u);
    EXPECT_EQ(o.behaviour.delay, Millis{90});
    EXPECT_TRUE(o.behaviour.silent);
    EXPECT_EQ(o.behaviour.pieces, 3);
    EXPECT_EQ(o.behaviour.pieceGap, Millis{15});
    EXPECT_EQ(o.behaviour.garbage, 4u);
    EXPECT_EQ(o.device, "/dev/ttyS1");
    EXPECT_EQ(o.link, "/tmp/com9");
    EXPECT_EQ(o.log, "/tmp/log");
    EXPECT_FALSE(o.readStdin);
    EXPECT_TRUE(o.quiet);
}

TEST(Options, RejectsNonsense) {
    const std::vector<std::vector<std::string>> bad = {
        {"--id", "256"},   {"--id", "1,1"}, {"--rate", "-1"}, {"--records", "x"},
        {"--pieces", "0"}, {"--bogus"},     {"--link"}};
    for (const auto& arguments : bad) {
        EXPECT_NE(ParseOptions(arguments).error, "") << arguments.front();
    }
    EXPECT_EQ(ParseOptions({}).options.ids, (std::vector<int>{1}));
}

TEST(Options, SetUpLinePutsTerminalsRecordsAndGenerators) {
    StandinOptions options = ParseOptions({"--id", "5,6", "--records", "3", "--rate", "1"}).options;
    Line line;
    SetUpLine(options, line, {2026, 12, 15, 21, 40, 3}, Millis{0});
    ASSERT_EQ(line.TerminalCount(), 2u);
    EXPECT_EQ(line.FindTerminal(6)->RecordCount(), 3u);
    EXPECT_EQ(line.FindTerminal(6)->Records()[0],
              GeneratedFirstField(6, 1) + ",2026-12-15 21:40:03,2");
    // Set up at 0 with a period of 1 second, the generators are first due at 1000 ms.
    EXPECT_EQ(line.NextWakeUp(), Millis{1000});
}

}  // namespace
}  // namespace px340::standin
