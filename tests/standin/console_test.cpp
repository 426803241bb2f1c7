#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "WireHelpers.h"
#include "standin/ConsoleCommands.h"
#include "standin/StandinOptions.h"

namespace px340::standin {
namespace {

// Runs the command at time 0 and keeps only the printed text. Tests that need `quit` or
// `unplugFor` call RunConsoleCommand directly, since both are dropped here.
std::string Type(Line& line, const std::string& command) {
    return RunConsoleCommand(line, command, Millis{0}).output;
}

TEST(Console, StoresEditsAndCountsRecords) {
    Line line({1});
    Terminal& terminal = line.FirstTerminal();
    terminal.SetClock({2026, 12, 15, 21, 40, 3}, Millis{0});
    // A bare code is stored like a scan, with the clock's stamp and a quantity of 1, while the
    // text with commas below is kept as typed.
    EXPECT_EQ(Type(line, "add 4601234567890"), "");
    EXPECT_EQ(Type(line, "add a,b,c"), "");
    // This stores nothing itself but changes the next record, whose comma becomes ';'. The total
    // is therefore 1 + 1 + 1 + 3 = 6.
    EXPECT_EQ(Type(line, "nocomma"), "");
    EXPECT_EQ(Type(line, "add x,y"), "");
    EXPECT_EQ(Type(line, "burst 3"), "");
    EXPECT_EQ(Type(line, "count"), "count 6\n");
    EXPECT_EQ(terminal.Records()[0], "4601234567890,2026-12-15 21:40:03,1");
    EXPECT_EQ(terminal.Records()[1], "a,b,c");
    EXPECT_EQ(terminal.Records()[2], "x;y");
    EXPECT_EQ(Type(line, "erase"), "");
    EXPECT_EQ(Type(line, "count"), "count 0\n");
}

TEST(Console, SwitchesBehaviours) {
    Line line({1});
    // This is a reference, not a copy, so the checks below see what the later commands change.
    const Behaviour& behaviour = line.FirstTerminal().Behaviours();
    Type(line, "silent on");
    Type(line, "delay 120");
    Type(line, "pieces 4 25");
    Type(line, "garbage 9");
    Type(line, "sometimes 30 7");
    Type(line, "cr off");
    Type(line, "status on");
    EXPECT_TRUE(behaviour.silent);
    EXPECT_EQ(behaviour.delay, Millis{120});
    EXPECT_EQ(behaviour.pieces, 4);
    EXPECT_EQ(behaviour.pieceGap, Millis{25});
    EXPECT_EQ(behaviour.garbage, 9u);
    EXPECT_EQ(behaviour.faultPercent, 30);
    EXPECT_TRUE(behaviour.withoutCr);
    EXPECT_TRUE(behaviour.changingStatusByte);
    Type(line, "silent off");
    Type(line, "cr on");
    Type(line, "status off");
    EXPECT_FALSE(behaviour.silent);
    EXPECT_FALSE(behaviour.withoutCr);
    EXPECT_FALSE(behaviour.changingStatusByte);
}

TEST(Console, RestartsRefusesErasesAndAsksForAnUnplug) {
    Line line({1, 2});
    // Terminal 2 is selected first, so that losing the selection can be put down to the restart.
    // The literal is split because the D and the digits would otherwise be read as part of the hex
    // escape.
    line.Receive(
        "\x02"
        "D02\r",
        Millis{0});
    Terminal& second = *line.FindTerminal(2);
    second.StoreBurst(3, Millis{0});
    EXPECT_EQ(Type(line, "@2 restart"), "");
    EXPECT_FALSE(second.IsSelected());
    EXPECT_EQ(second.RecordCount(), 3u);
    EXPECT_EQ(Type(line, "@2 refuse on"), "");
    EXPECT_TRUE(second.Behaviours().refuseErase);
    EXPECT_FALSE(line.FirstTerminal().Behaviours().refuseErase);
    Type(line, "@2 refuse off");
    EXPECT_FALSE(second.Behaviours().refuseErase);

    // The duration comes back in `unplugFor` for the caller to act on. A command such as `count`
    // leaves it empty, which keeps "no unplug" apart from an unplug of 0.
    const ConsoleResult unplug = RunConsoleCommand(line, "unplug 1500", Millis{0});
    EXPECT_EQ(unplug.output, "");
    EXPECT_EQ(unplug.unplugFor, Millis{1500});
    EXPECT_FALSE(RunConsoleCommand(line, "count", Millis{0}).unplugFor);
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

// What a console command can change: compared before and after a rejected one.
std::string StateOf(Line& line) {
    // Separators keep neighbouring values from running together, as 1 and 12 would with 11 and 2.
    // A setting left out here could be changed by a rejected command without the comparison
    // noticing, so a new one belongs in this list.
    std::string state;
    for (std::size_t i = 0; i < line.TerminalCount(); ++i) {
        const Terminal& t = line.TerminalAt(i);
        const Behaviour& b = t.Behaviours();
        // A generator that is not running has no next store time and is written as -1, a time that
        // no running generator gives in these tests.
        state += std::to_string(t.Id()) + ' ' + std::to_string(t.RecordCount()) + ' ' +
                 std::to_string(b.delay.count()) + ' ' + std::to_string(b.silent) + ' ' +
                 std::to_string(b.pieces) + ' ' + std::to_string(b.pieceGap.count()) + ' ' +
                 std::to_string(b.garbage) + ' ' + std::to_string(b.refuseErase) + ' ' +
                 std::to_string(b.faultPercent) + ' ' + std::to_string(b.withoutCr) + ' ' +
                 std::to_string(b.changingStatusByte) + ' ' + std::to_string(t.FlipsPending()) +
                 ' ' + std::to_string(t.IsSelected()) + ' ' +
                 std::to_string(t.NextGeneratorStore().value_or(Millis{-1}).count()) + ';';
    }
    // The pace belongs to the line and not to a terminal, so it is added once, after the loop.
    const Pace& pace = line.CurrentPace();
    return state + std::to_string(pace.paced) + ' ' + std::to_string(pace.baud) + ' ' +
           std::to_string(pace.turnaround.count());
}

TEST(Console, RejectsBadNumbersWithOneLineAndChangesNothing) {
    // Some entries would slip through a conversion that wraps: 18446744073709551615 is -1 in 64
    // unsigned bits, 65536 becomes 0 in 16 bits, and 4294967297 becomes 1 in 32 bits, which is the
    // id of the terminal present. Others lie one step past a bound, like 101 percent, or start
    // well and end badly, like "5x" and "1e3".
    const std::vector<std::string> bad = {
        "burst -1",
        "burst 65536",
        "burst 18446744073709551615",
        "burst x",
        "burst 5x",
        "burst",
        "burst 1 2",
        "burst 1.5",
        "garbage -1",
        "garbage 1001",
        "garbage 99999999999999999999",
        "garbage ten",
        "sometimes",
        "sometimes -1",
        "sometimes 101",
        "sometimes 20 x",
        "sometimes 20 -1",
        "sometimes 20 4294967296",
        "sometimes 20 1 2",
        "cr",
        "cr maybe",
        "status",
        "status maybe",
        "status on off",
        "flip 0",
        "flip -1",
        "flip 1001",
        "flip 99999999999999999999",
        "flip x",
        "flip 1.5",
        "flip 1 2",
        "delay -5",
        "delay 600001",
        "delay 1e3",
        "pieces -1 10",
        "pieces 0 10",
        "pieces 1001 10",
        "pieces 3 -1",
        "pieces 3",
        "pieces 3 x",
        "pieces 3 600001",
        "rate -1",
        "rate 1e300",
        "rate nan",
        "rate inf",
        "rate 0.0001",
        "rate 2s",
        "baud 0",
        "baud -19200",
        "baud 4000001",
        "baud fast",
        "turnaround -1",
        "turnaround 10001",
        "turnaround 2ms",
        "pace maybe",
        "pace",
        "silent on off",
        "refuse",
        "refuse yes",
        "refuse on off",
        "unplug",
        "unplug -1",
        "unplug 600001",
        "unplug 1.5",
        "unplug 100 200",
        "@-1 burst 5",
        "@4294967297 burst 5",
        "@256 count",
        "@1x burst 5",
    };
    for (const std::string& command : bad) {
        // Each command gets a fresh line, so one that is wrongly accepted cannot spoil the checks
        // of the next. The generator is running and the terminal is sent its select frame
        // beforehand, so a bad command that stops the one or deselects the other shows up in
        // StateOf.
        Line line({1});
        line.SetPace(Pace{});
        line.FirstTerminal().StartGenerator(Millis{500}, Millis{0});
        line.Receive(
            "\x02"
            "D01\r",
            Millis{0});
        const std::string before = StateOf(line);
        const ConsoleResult result = RunConsoleCommand(line, command, Millis{0});
        const std::string& output = result.output;
        EXPECT_FALSE(result.unplugFor) << command;
        EXPECT_EQ(output.rfind("error ", 0), 0u) << command << ": " << output;
        // The first newline must be the last character, so the message is exactly one line. For
        // empty output both sides would equal npos and this would pass; the prefix check above is
        // what catches that case.
        EXPECT_EQ(output.find('\n'), output.size() - 1) << command << ": " << output;
        EXPECT_EQ(StateOf(line), before) << command;
    }
}

TEST(Console, TakesNumbersAtTheirBounds) {
    Line line({1, 255});
    line.SetPace(Pace{});
    // These run in turn on one line, so a later command overrides an earlier one: the fault share
    // goes to 0 and then to 100. Commands without an '@' act on the first terminal.
    for (const char* command :
         {"burst 65535", "@255 burst 0", "garbage 1000", "delay 600000", "pieces 1000 600000",
          "rate 0.001", "baud 50", "turnaround 10000", "pace off", "unplug 0", "unplug 600000",
          "sometimes 0 4294967295", "sometimes 100", "flip 1000"}) {
        EXPECT_EQ(Type(line, command), "") << command;
    }
    const Behaviour& b = line.FirstTerminal().Behaviours();
    EXPECT_EQ(line.FirstTerminal().RecordCount(), 65535u);
    EXPECT_EQ(b.garbage, 1000u);
    EXPECT_EQ(b.delay, Millis{600000});
    EXPECT_EQ(b.pieces, 1000);
    EXPECT_EQ(b.faultPercent, 100);
    EXPECT_EQ(line.FirstTerminal().FlipsPending(), 1000u);
    // A rate of 0.001 seconds is a period of 1 ms, so the first store is due at 1. It is scheduled
    // even though the burst has already filled the memory.
    EXPECT_EQ(line.FirstTerminal().NextGeneratorStore(), Millis{1});
    EXPECT_FALSE(line.CurrentPace().paced);
    EXPECT_EQ(line.CurrentPace().baud, 50);
    EXPECT_EQ(line.CurrentPace().turnaround, Millis{10000});
    Type(line, "pace on");
    EXPECT_TRUE(line.CurrentPace().paced);
}

// Each of the next N record replies gets its one flipped bit, then they come clean again.
TEST(Console, FlipTakesTheNextRecordRepliesOneByDefault) {
    test::SelectedLine bench;
    for (const char* record : {"4601234567890,1", "4601234567891,2", "4601234567892,3"}) {
        bench.terminal.StoreRecord(record);
    }
    // Where the reply for record `index` differs from the record as stored.
    const auto changed = [&](std::size_t index) {
        // The index is written as a single digit after "000", so this works for records 0 to 9
        // only.
        const std::string asStored =
            "\x02G000" + std::to_string(index) + ':' + bench.terminal.Records()[index] + '\r';
        const std::string reply = bench.Ask(test::RecordFrame("000" + std::to_string(index)));
        EXPECT_EQ(reply.size(), asStored.size()) << reply;
        return test::DifferingOffsets(reply, asStored);
    };
    // The three records are as long, so their replies' last fields end at the same offset.
    const std::vector<std::size_t> lastByte{7 + bench.terminal.Records()[0].size() - 1};
    const std::vector<std::size_t> none;

    EXPECT_EQ(Type(bench.line, "flip"), "");
    EXPECT_EQ(bench.terminal.FlipsPending(), 1u);
    // Each record has 15 bytes and a one-byte last field, so the flip must land at 7 + 15 - 1 =
    // 21. This reply uses up the flip, and the same record then comes clean.
    EXPECT_EQ(changed(0), lastByte);
    EXPECT_EQ(changed(0), none);

    EXPECT_EQ(Type(bench.line, "flip 3"), "");
    // Flips are spent on replies, not on records: record 2 takes two of the three and record 0
    // takes one, which leaves none for record 1. Every call to `changed` asks for a reply, so the
    // order of these lines matters.
    EXPECT_EQ(changed(2), lastByte);
    EXPECT_EQ(changed(0), lastByte);
    EXPECT_EQ(changed(2), lastByte);
    EXPECT_EQ(changed(1), none);
    EXPECT_EQ(changed(2), none);
}

TEST(Console, ListsTheFramesReceived) {
    Line line({1});
    line.Receive("\x02N\r", Millis{42});
    // The time of receipt is printed first in decimal, then each byte in hex: STX is 02, 'N' is 4E
    // and CR is 0D.
    EXPECT_EQ(Type(line, "frames"), "frame 42 02 4E 0D\n");
}

// Where the help text shows a default, the value given here differs from it, so an option that is
// accepted but not stored makes its check fail.
TEST(Options, ReadsEveryOption) {
    const ParsedOptions parsed =
        ParseOptions({"--id",       "3,4",       "--id",      "200",      "--records",
                      "10",         "--rate",    "0.25",      "--batch",  "2",
                      "--delay",    "90",        "--silent",  "--pieces", "3",
                      "--gap",      "15",        "--garbage", "4",        "--device",
                      "/dev/ttyS1", "--link",    "/tmp/com9", "--log",    "/tmp/log",
                      "--no-stdin", "--quiet",   "--baud",    "9600",     "--turnaround",
                      "5",          "--unpaced", "--port",    "101",      "--sometimes",
                      "40",         "--seed",    "9",         "--no-cr",  "--changing-status"});
    ASSERT_EQ(parsed.error, "");
    const StandinOptions& o = parsed.options;
    EXPECT_EQ(o.ids, (std::vector<int>{3, 4, 200}));
    EXPECT_EQ(o.records, 10u);
    EXPECT_EQ(o.ratePeriod, Millis{250});
    EXPECT_EQ(o.batch, 2u);
    EXPECT_EQ(o.behaviour.delay, Millis{90});
    EXPECT_TRUE(o.behaviour.silent);
    EXPECT_EQ(o.behaviour.pieces, 3);
    EXPECT_EQ(o.behaviour.pieceGap, Millis{15});
    EXPECT_EQ(o.behaviour.garbage, 4u);
    EXPECT_EQ(o.behaviour.faultPercent, 40);
    EXPECT_EQ(o.faultSeed, 9u);
    EXPECT_TRUE(o.behaviour.withoutCr);
    EXPECT_TRUE(o.behaviour.changingStatusByte);
    EXPECT_EQ(o.device, "/dev/ttyS1");
    EXPECT_EQ(o.link, "/tmp/com9");
    EXPECT_EQ(o.log, "/tmp/log");
    EXPECT_FALSE(o.readStdin);
    EXPECT_TRUE(o.quiet);
    // Turning pacing off does not discard the baud rate and turnaround given beside it.
    EXPECT_FALSE(o.pace.paced);
    EXPECT_EQ(o.pace.baud, 9600);
    EXPECT_EQ(o.pace.turnaround, Millis{5});
    EXPECT_EQ(o.port, 101);
}

TEST(Options, PaceAtWireSpeedUnlessTurnedOff) {
    const StandinOptions o = ParseOptions({}).options;
    EXPECT_TRUE(o.pace.paced);
    EXPECT_EQ(o.pace.baud, 19200);
    EXPECT_EQ(o.pace.turnaround, Millis{2});
    // The parsed pace must also reach the line, so the settings are applied and the line itself is
    // asked.
    Line line;
    SetUpLine(o, line, {}, Millis{0});
    EXPECT_TRUE(line.CurrentPace().paced);
}

TEST(Options, RejectsNonsense) {
    // Any non-empty error will do here; SaysWhatIsWrong checks the wording. The cases include
    // values just outside a range, a repeated id, an unknown option, and --link without its value.
    const std::vector<std::vector<std::string>> bad = {{"--id", "256"},   {"--id", "1,1"},
                                                       {"--rate", "-1"},  {"--records", "x"},
                                                       {"--pieces", "0"}, {"--bogus"},
                                                       {"--link"},        {"--baud", "0"},
                                                       {"--baud", "x"},   {"--turnaround", "-1"},
                                                       {"--port", "0"},   {"--port", "256"},
                                                       {"--delay", "-1"}, {"--garbage", "1001"}};
    for (const auto& arguments : bad) {
        EXPECT_NE(ParseOptions(arguments).error, "") << arguments.front();
    }
    EXPECT_EQ(ParseOptions({}).options.ids, (std::vector<int>{1}));
}

// Numbers read as the console reads them: "010" is ten, not C's octal eight.
TEST(Options, ReadsNumbersInDecimal) {
    // A parser that works out the base from the prefix would read 010 as 8 and refuse 08, since 8
    // is no octal digit. A sign is allowed when the value is in range: -0 passes a lower bound of
    // 0.
    EXPECT_EQ(ParseOptions({"--id", "010,08"}).options.ids, (std::vector<int>{10, 8}));
    EXPECT_EQ(ParseOptions({"--delay", "08"}).options.behaviour.delay, Millis{8});
    EXPECT_EQ(ParseOptions({"--records", "+5"}).options.records, 5u);
    EXPECT_EQ(ParseOptions({"--baud", "009600"}).options.pace.baud, 9600);
    EXPECT_EQ(ParseOptions({"--turnaround", "-0"}).options.pace.turnaround, Millis{0});
}

TEST(Options, TakesTheLastOfARepeatedOptionAndEveryId) {
    // For an option with one value the last one wins even when it is 0, so nothing is left of the
    // earlier --rate 2. --id collects its values instead, in both the "--id=7" and "--id 8" forms.
    const StandinOptions o = ParseOptions({"--records", "5", "--records", "6", "--quiet", "--quiet",
                                           "--id=7", "--id", "8", "--rate", "2", "--rate", "0"})
                                 .options;
    EXPECT_EQ(o.records, 6u);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.ids, (std::vector<int>{7, 8}));
    EXPECT_EQ(o.ratePeriod, Millis{0});
}

// Each refusal is one line that names the option and what is wrong with its value.
TEST(Options, SaysWhatIsWrong) {
    // The texts are compared whole, so a changed wording or range has to be changed here too. A
    // refused value is quoted exactly as given, which is why " 5" leaves two spaces after the
    // colon. The loose 4 is refused because more ids need a comma or another --id.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--id", "256"}, "--id: Value 256 not in range 0 to 255"},
        {{"--id", "1,2,1"}, "--id: 1 is repeated"},
        {{"--id", "3", "4"}, "The following argument was not expected: 4"},
        {{"--id", "0x10"}, "--id: not a whole number: 0x10"},
        {{"--delay", " 5"}, "--delay: not a whole number:  5"},
        {{"--records", "99999999999999999999"},
         "--records: Value 99999999999999999999 not in range 0 to 65535"},
        {{"--rate", "nan"}, "--rate: not 0 or 0.001 to 1000000 seconds: nan"},
        {{"--rate", "0.0001"}, "--rate: not 0 or 0.001 to 1000000 seconds: 0.0001"},
        {{"--log"}, "--log: 1 required FILE missing"},
        {{"--bogus"}, "The following argument was not expected: --bogus"},
        {{"COM5"}, "The following argument was not expected: COM5"},
    };
    for (const auto& [arguments, error] : cases) {
        EXPECT_EQ(ParseOptions(arguments).error, error) << arguments.front();
    }
}

TEST(Options, HelpListsEveryOptionWithItsRangeAndDefault) {
    // Asking for help is not an error: it only sets `help`, so a caller has to look at that field
    // as well as at `error`.
    const ParsedOptions parsed = ParseOptions({"--id", "4", "-h"});
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.help);
    EXPECT_TRUE(ParseOptions({"--help"}).options.help);
    EXPECT_FALSE(ParseOptions({}).options.help);

    const std::string help = UsageText();
    EXPECT_EQ(help.rfind("usage: px340-standin [options]\n", 0), 0u);
    // The space after each default is part of the check, since "=1 " cannot match a default of 10
    // or 100. The list covers both options and console commands, so a new range or default must be
    // entered here as well.
    for (const char* shown : {"--id N[,N...]:INT in [0 - 255]=1 ",
                              "--records N:UINT in [0 - 65535]=0 ",
                              "--rate SECONDS:NUMBER in [0 - 1e6]=0 ",
                              "--batch N:UINT in [1 - 65535]=1 ",
                              "--delay MS:INT in [0 - 600000]=0 ",
                              "--silent ",
                              "--pieces N:INT in [1 - 1000]=1 ",
                              "--gap MS:INT in [0 - 600000]=10 ",
                              "--garbage N:UINT in [0 - 1000]=0 ",
                              "--sometimes N:INT in [0 - 100]=100 ",
                              "--seed N:UINT in [0 - 4294967295]=1 ",
                              "--no-cr ",
                              "  sometimes PERCENT [SEED] ",
                              "  cr on|off  ",
                              "--changing-status ",
                              "  status on|off  ",
                              "  flip [N]  ",
                              "--baud N:INT in [50 - 4000000]=19200 ",
                              "--turnaround MS:INT in [0 - 10000]=2 ",
                              "--unpaced ",
                              "--device PATH ",
                              "--port N:INT in [1 - 255] ",
                              "--link PATH ",
                              "--log FILE ",
                              "--no-stdin ",
                              "--quiet ",
                              "  restart  ",
                              "  refuse on|off  ",
                              "  unplug MS  ",
                              "  quit                     stop\n"}) {
        EXPECT_NE(help.find(shown), std::string::npos) << shown;
    }
}

TEST(Options, SetUpLinePutsTerminalsRecordsAndGenerators) {
    StandinOptions options = ParseOptions({"--id", "5,6", "--records", "3", "--rate", "1"}).options;
    Line line;
    SetUpLine(options, line, {2026, 12, 15, 21, 40, 3}, Millis{0});
    ASSERT_EQ(line.TerminalCount(), 2u);
    EXPECT_EQ(line.FindTerminal(6)->RecordCount(), 3u);
    // The first field is built from the terminal's own id, 6, and the stamp is the calendar time
    // passed to SetUpLine. The clock therefore has to be set before the records are stored.
    EXPECT_EQ(line.FindTerminal(6)->Records()[0],
              GeneratedFirstField(6, 1) + ",2026-12-15 21:40:03,2");
    EXPECT_EQ(line.NextWakeUp(), Millis{1000});
}

}  // namespace
}  // namespace px340::standin
