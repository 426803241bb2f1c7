// Faults on the line: the real PX340.exe on COM1 against a stand-in on COM101 that misbehaves.
// Whatever the line does, the operator sees no message box, no line that is not a record the
// terminal holds, and, once the line is sound again, every record stored since Connect, once,
// in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standin/Line.h"
#include "tests/support/Rig.h"

namespace px340::test {
namespace {

using standin::Behaviour;

std::vector<std::string> FirstFields(Rig& rig, int terminalId = 0) {
    std::vector<std::string> fields;
    for (const std::string& record : rig.terminal.Records(terminalId))
        fields.push_back(FirstField(record));
    return fields;
}

// Lines of the log that are no record's first field: what no fault may put before the operator.
std::vector<std::string> Strangers(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& fields) {
    std::vector<std::string> strangers;
    for (const std::string& line : lines)
        if (std::find(fields.begin(), fields.end(), line) == fields.end())
            strangers.push_back(line);
    return strangers;
}

// An index asked for after a higher one would be a record handed on twice, or out of order.
bool AskedInOrder(const std::vector<std::uint32_t>& asked) {
    return std::is_sorted(asked.begin(), asked.end());
}

void ExpectOnlyTheMainWindow(Rig& rig) {
    EXPECT_TRUE(rig.Responsive());
    EXPECT_TRUE(rig.OtherWindows().empty()) << "a window the utility does not normally show";
}

// The terminal is sound again: everything it stored since Connect comes, once, in order, and
// the clipboard holds the last of it.
void ExpectEverythingComes(Rig& rig, const std::vector<std::string>& stored) {
    EXPECT_TRUE(rig.WaitForLogLines(stored.size()));
    EXPECT_EQ(rig.LogLines(), stored);
    EXPECT_TRUE(ClipboardBecomes(stored.back() + "\r\n")) << ClipboardBytes();
    EXPECT_TRUE(AskedInOrder(rig.terminal.RecordIndicesAsked()));
    ExpectOnlyTheMainWindow(rig);
}

enum class WhileFaulty {
    EverythingComes,
    // The records wait whole in the terminal: after what was under way, nothing more comes.
    NothingMoreComes,
    // Some may come and some wait, but what comes is the next records, in order.
    SomeMayWait,
};

struct LineFault {
    const char* name;
    Behaviour behaviour;
    // Stored at once, after Connect.
    std::size_t records;
    // The fault starts once this many lines have reached the log: 0 before the records come,
    // more to start it in the middle of a burst.
    std::size_t faultAfterLines;
    WhileFaulty during;
};

void PrintTo(const LineFault& fault, std::ostream* out) {
    *out << fault.name;
}

Behaviour Silent() {
    Behaviour b;
    b.silent = true;
    return b;
}
Behaviour Late(int ms) {
    Behaviour b;
    b.delay = standin::Millis{ms};
    return b;
}
Behaviour InPieces(int pieces, int gapMs) {
    Behaviour b;
    b.pieces = pieces;
    b.pieceGap = standin::Millis{gapMs};
    return b;
}
Behaviour Noisy(std::size_t bytes) {
    Behaviour b;
    b.garbage = bytes;
    return b;
}

const LineFault kLineFaults[] = {
    // A terminal that stops answering: an unanswered count reads as 0, an unanswered record as
    // no first field, so nothing is handed on and the cursor waits.
    {"SilentMidBurst", Silent(), 30, 5, WhileFaulty::NothingMoreComes},
    // Replies after the 100 ms pause are read as nothing; the next exchange discards them.
    {"LateReplies", Late(150), 4, 0, WhileFaulty::NothingMoreComes},
    {"LateMidBurst", Late(150), 30, 5, WhileFaulty::NothingMoreComes},
    // All pieces are in before the read.
    {"InPiecesWithinThePause", InPieces(3, 30), 6, 0, WhileFaulty::EverythingComes},
    // The last piece comes after the read, while the exchange reads on for the rest.
    {"InPiecesPastThePause", InPieces(3, 80), 6, 0, WhileFaulty::EverythingComes},
    {"InPiecesPastThePauseMidBurst", InPieces(3, 80), 30, 5, WhileFaulty::EverythingComes},
    // The last piece comes even after the exchange has stopped reading on: a count reply is cut
    // to its first two digits.
    {"InPiecesPastReadingOn", InPieces(3, 200), 6, 0, WhileFaulty::NothingMoreComes},
    // In a burst the count was read whole before the fault began; each record reply is cut
    // after its first field, and its last piece is still on its way when the next exchange
    // starts.
    {"InPiecesPastReadingOnMidBurst", InPieces(3, 200), 30, 5, WhileFaulty::SomeMayWait},
    // Noise before each reply shifts it off the fixed offsets: the count reads as 0, so no record
    // is asked for.
    {"GarbageBeforeReplies", Noisy(10), 4, 0, WhileFaulty::NothingMoreComes},
    // In a burst the count was read before the noise began: the record replies come shifted.
    {"GarbageMidBurst", Noisy(10), 30, 5, WhileFaulty::SomeMayWait},
};

class LineFaults : public ::testing::TestWithParam<LineFault> {};

TEST_P(LineFaults, NothingStrangeIsShownAndEverythingComesOnceTheLineIsSound) {
    const LineFault& fault = GetParam();
    Rig rig;
    const std::string clipboardBefore = ClipboardBytes();
    rig.terminal.StoreBurst(0, 3);
    rig.Connect();
    if (fault.faultAfterLines == 0) rig.terminal.SetBehaviour(0, fault.behaviour);
    rig.terminal.StoreBurst(0, fault.records);
    std::vector<std::string> stored = FirstFields(rig);
    stored.erase(stored.begin(), stored.begin() + 3);
    if (fault.faultAfterLines > 0) {
        ASSERT_TRUE(rig.WaitForLogLines(fault.faultAfterLines));
        rig.terminal.SetBehaviour(0, fault.behaviour);
    }

    if (fault.during == WhileFaulty::EverythingComes) {
        ExpectEverythingComes(rig, stored);
        return;
    }
    // An exchange under way when the fault began may still complete; then, over a few ticks:
    Sleep(400);
    std::vector<std::string> before = rig.LogLines();
    Sleep(3000);
    std::vector<std::string> during = rig.LogLines();
    if (fault.during == WhileFaulty::NothingMoreComes) {
        EXPECT_EQ(during, before);
        EXPECT_LT(during.size(), stored.size());
    }
    EXPECT_EQ(Strangers(during, stored), std::vector<std::string>{});
    const std::string clipboard = ClipboardBytes();
    if (clipboard != clipboardBefore) {
        EXPECT_EQ(Strangers({clipboard.substr(0, clipboard.find("\r\n"))}, stored),
                  std::vector<std::string>{})
            << "on the clipboard";
    }
    ASSERT_LE(during.size(), stored.size());
    EXPECT_TRUE(std::equal(during.begin(), during.end(), stored.begin()));
    ExpectOnlyTheMainWindow(rig);

    rig.terminal.SetBehaviour(0, Behaviour{});
    ExpectEverythingComes(rig, stored);
}

INSTANTIATE_TEST_SUITE_P(Faults, LineFaults, ::testing::ValuesIn(kLineFaults),
                         [](const ::testing::TestParamInfo<LineFault>& info) {
                             return info.param.name;
                         });

TEST(Faults, NoiseBurstIntoTheInputNeitherCrashesNorHangsAndRecordsStillCome) {
    Rig rig;
    rig.Connect();
    rig.terminal.StoreBurst(0, 20);
    ASSERT_TRUE(rig.WaitForLogLines(3));
    rig.terminal.Inject(standin::GarbageBytes(5000));
    EXPECT_TRUE(rig.Responsive());
    Sleep(1500);
    rig.terminal.StoreBurst(0, 3);
    std::vector<std::string> stored = FirstFields(rig);
    EXPECT_TRUE(rig.WaitForLogLines(stored.size()));
    std::vector<std::string> lines = rig.LogLines();
    EXPECT_EQ(Strangers(lines, stored), std::vector<std::string>{});
    EXPECT_EQ(lines, stored);
    EXPECT_TRUE(ClipboardBecomes(stored.back() + "\r\n")) << ClipboardBytes();
    EXPECT_TRUE(rig.program.Running());
    ExpectOnlyTheMainWindow(rig);
}

TEST(Faults, RecordWithoutACommaHoldsBackWhatFollowsAndNothingGarbledIsShown) {
    Rig rig;
    rig.Connect();
    std::string before = rig.Store("BEFORE");
    rig.terminal.WithTerminal(
        0, [](standin::Terminal& t) { t.ShapeNextRecord(standin::RecordShape::NoComma); });
    rig.terminal.StoreRecord(0, "NOCOMMA,2026-12-15 21:40:03,1");
    rig.Store("BEHIND");
    // The index without a first field is asked for on every tick, and nothing past it.
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
        return std::count(asked.begin(), asked.end(), 1u) >= 3;
    }));
    std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 2u), 0);
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{before});
    EXPECT_EQ(ClipboardBytes(), before + "\r\n");
    ExpectOnlyTheMainWindow(rig);

    // Connect again starts past it, at the count; what comes next is handed on.
    rig.program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return rig.program.Enabled(IDC_CONNECT); }));
    rig.Connect();
    std::string after = rig.Store("AFTER");
    ASSERT_TRUE(rig.WaitForLogLines(2));
    EXPECT_EQ(rig.LogLines(), (std::vector<std::string>{before, after}));
    EXPECT_TRUE(ClipboardBecomes(after + "\r\n")) << ClipboardBytes();
}

void EnterTerminalId(Rig& rig, int id) {
    rig.program.Focus(IDC_TERMINAL_ID);
    rig.program.Type(IDC_TERMINAL_ID, std::to_wstring(id));
    rig.program.Focus(IDC_CONNECT);
}

TEST(Faults, WrongTerminalSelectedOnABusFetchesNothingOfTheOtherUntilTheRightOneIs) {
    // The operator means terminal 5 but leaves the ID at 0, which another terminal has.
    Rig rig(std::vector<int>{0, 5});
    rig.Connect();
    rig.Store("FIVE-1", 5);
    std::string zero = rig.Store("ZERO-1", 0);
    ASSERT_TRUE(rig.WaitForLogLines(1));
    Sleep(2000);
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{zero});

    rig.program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return rig.program.Enabled(IDC_CONNECT); }));
    EnterTerminalId(rig, 5);
    rig.Connect();
    std::string five = rig.Store("FIVE-2", 5);
    rig.Store("ZERO-2", 0);
    ASSERT_TRUE(rig.WaitForLogLines(2));
    Sleep(2000);
    EXPECT_EQ(rig.LogLines(), (std::vector<std::string>{zero, five}));
    EXPECT_TRUE(ClipboardBecomes(five + "\r\n")) << ClipboardBytes();
    // Terminal 5 answered for index 1 only: its first record was there before the second Connect.
    std::vector<std::string> records = rig.FramesOfKind('G');
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.back(), std::string("\x02G0001\r"));
    ExpectOnlyTheMainWindow(rig);
}

// The USB serial adapter pulled out while connected, and plugged in again. unplug.sh runs this
// with the stand-in program on COM3: the program owns its pty, so killing it takes the port
// away under the utility. The two take turns through files in PX340_UNPLUG_DIR.
class Unplug : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("PX340_UNPLUG_DIR");
        if (!dir) GTEST_SKIP() << "run by tests/e2e/unplug.sh";
        dir_ = "Z:" + std::string(dir);
        std::replace(dir_.begin(), dir_.end(), '/', '\\');
    }

    void Tell(const char* name) { std::ofstream(dir_ + "\\" + name).put('\n'); }
    bool Told(const char* name) {
        return WaitUntil([&] {
            return GetFileAttributesA((dir_ + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
        });
    }
    // The first fields the stand-in program stored, from its "stored <index> <field>" lines.
    std::vector<std::string> Stored(const char* name) {
        std::ifstream output(dir_ + "\\" + name);
        std::vector<std::string> fields;
        for (std::string line; std::getline(output, line);) {
            std::istringstream words(line);
            std::string word, index, field;
            if (words >> word >> index >> field && word == "stored") fields.push_back(field);
        }
        return fields;
    }

    std::string dir_;
};

// The lines are records of one run of the stand-in, each once, in the order it stored them.
bool InStoredOrder(const std::vector<std::string>& lines, const std::vector<std::string>& stored) {
    auto at = stored.begin();
    for (const std::string& line : lines) {
        at = std::find(at, stored.end(), line);
        if (at == stored.end()) return false;
        ++at;
    }
    return true;
}

TEST_F(Unplug, AdapterPulledOutWhileConnectedThenPluggedInAgain) {
    constexpr int kPort = 3;
    ProgramUnderTest program;
    program.ConnectTo(kPort);
    ASSERT_TRUE(program.Connected());
    ASSERT_TRUE(WaitUntil([&] { return LogLinesOf(program).size() >= 2; }));

    Tell("unplug-now");
    ASSERT_TRUE(Told("unplugged"));
    // Several ticks against a port that has gone: no crash, no hang, nothing shown, nothing
    // more in the log.
    Sleep(500);
    std::vector<std::string> before = LogLinesOf(program);
    Sleep(3000);
    EXPECT_EQ(LogLinesOf(program), before);
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(Responsive(program));
    EXPECT_TRUE(OtherWindowsOf(program).empty()) << "a window the utility does not normally show";
    EXPECT_TRUE(InStoredOrder(before, Stored("first.out")));

    DWORD start = GetTickCount();
    program.Click(IDC_DISCONNECT);
    EXPECT_TRUE(WaitUntil(
        [&] { return program.Enabled(IDC_CONNECT) && !program.Enabled(IDC_DISCONNECT); }));
    EXPECT_LT(GetTickCount() - start, 10000u);

    Tell("plug-in-now");
    ASSERT_TRUE(Told("plugged-in"));
    start = GetTickCount();
    program.Click(IDC_CONNECT);
    EXPECT_TRUE(WaitUntil([&] { return program.Connected(); }));
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_TRUE(OtherWindowsOf(program).empty()) << "a window the utility does not normally show";
    ASSERT_TRUE(WaitUntil([&] { return LogLinesOf(program).size() >= before.size() + 2; }));

    // What came before stays; what comes now is the new run's records, none of the first's.
    std::vector<std::string> lines = LogLinesOf(program);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), lines.begin()));
    std::vector<std::string> since(lines.begin() + static_cast<long>(before.size()), lines.end());
    std::vector<std::string> second = Stored("second.out");
    EXPECT_TRUE(InStoredOrder(since, second));
    // The stand-in goes on storing: the clipboard holds the log's newest line, whichever it is by
    // the time both are read.
    EXPECT_TRUE(WaitUntil([&] {
        std::vector<std::string> now = LogLinesOf(program);
        return !now.empty() && ClipboardBytes() == now.back() + "\r\n";
    })) << ClipboardBytes();

    std::printf("unplug: %zu lines before the adapter was pulled out, %zu after it was back\n",
                before.size(), since.size());

    program.Post(WM_CLOSE);
    EXPECT_TRUE(program.WaitForEnd());
    EXPECT_EQ(program.ExitCode(), 0u);
    EXPECT_TRUE(PortIsFree(kPort));
}

}  // namespace
}  // namespace px340::test
