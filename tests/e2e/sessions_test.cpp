// Whole sessions of the real PX340.exe: many of the operator's steps in each run of the program,
// for a build whose every start is dear (the i686 one runs emulated here).
// COM1 and COM101 are the ends of one pty pair, the stand-in serves COM101 from this process;
// COM12, 14, 16 and 18 are paired with COM112 to COM118 for the programs that end connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin/StandinPeerWin32.h"
#include "tests/support/Rig.h"
#include "tests/support/Operator.h"

namespace px340::test {
namespace {

constexpr int kMissingPort = 99;

const std::string kSelect7(
    "\x02"
    "D07\r",
    5);
const std::string kSelect200(
    "\x02"
    "D200\r",
    6);
const std::string kErase(
    "\x02"
    "E\r",
    3);
// "Петров" in code page 1251, which the program hands on unconverted.
const std::string kCyrillic = "\xCF\xE5\xF2\xF0\xEE\xE2";

void Disconnect(Rig& rig) {
    rig.program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return rig.program.Enabled(IDC_CONNECT); }));
}

// Connect with the given ID: the select frame goes first, then the count.
void ExpectSelectFrame(Rig& rig, int id, const std::string& frame) {
    std::size_t before = rig.AllFrames().size();
    Enter(rig.program, IDC_TERMINAL_ID, std::to_wstring(id));
    rig.Connect();
    ASSERT_TRUE(rig.WaitForFrames(before + 2));
    std::vector<std::string> frames = rig.AllFrames();
    EXPECT_EQ(frames[before], frame);
    EXPECT_EQ(Kinds({frames[before + 1]}), std::vector<std::string>{"N"});
    Disconnect(rig);
}

void ExpectAboutBoxFromTheSystemMenu(Rig& rig) {
    rig.program.Post(WM_SYSCOMMAND, IDM_ABOUTBOX);
    HWND about = rig.program.WaitForOtherWindow();
    ASSERT_TRUE(about);
    ExpectAboutBox(rig.program, about);
    rig.program.Click(GetDlgItem(about, IDOK));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(rig.program.window()) != FALSE; }));
}

void ExpectPortOpenFailure(Rig& rig) {
    Enter(rig.program, IDC_PORT, std::to_wstring(kMissingPort));
    rig.program.Click(IDC_CONNECT);
    HWND box = rig.program.WaitForOtherWindow();
    ASSERT_TRUE(box);
    HWND button = ExpectPortOpenFailureBox(rig.program, box);
    ASSERT_TRUE(button);
    rig.program.Click(button);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(rig.program.window()) != FALSE; }));
    ExpectEnabled(rig.program, kDisconnected);
    Enter(rig.program, IDC_PORT, L"1");
}

// Records of every shape reach the log and the clipboard once, in order, byte for byte; then a
// burst of 30.
void ExpectRecordsHandedOn(Rig& rig) {
    std::vector<std::string> expected;
    expected.push_back(rig.Store("46000000001"));
    ASSERT_TRUE(rig.WaitForLogLines(1));
    EXPECT_TRUE(ClipboardBecomes(expected.back() + "\r\n")) << ClipboardBytes();

    expected.push_back(rig.Store(kCyrillic));
    ASSERT_TRUE(rig.WaitForLogLines(2));
    EXPECT_TRUE(ClipboardBecomes(kCyrillic + "\r\n")) << ClipboardBytes();
    EXPECT_EQ(rig.LogText().substr(expected[0].size() + 2, 8), L"Петров\r\n");

    rig.terminal.WithTerminal(
        0, [](standin::Terminal& t) { t.ShapeNextRecord(standin::RecordShape::LongFirstField); });
    rig.terminal.StoreRecord(0, "L,1");
    ASSERT_TRUE(rig.WaitForLogLines(3));
    const std::string longField = "L" + std::string(246, '0');
    expected.push_back(longField);
    EXPECT_TRUE(ClipboardBecomes(longField + "\r\n")) << ClipboardBytes().size() << " bytes";

    std::size_t stored = rig.terminal.Records(0).size();
    rig.terminal.StoreBurst(0, 30);
    ASSERT_TRUE(rig.WaitForLogLines(expected.size() + 30));
    std::vector<std::string> records = rig.terminal.Records(0);
    for (std::size_t i = stored; i < records.size(); ++i)
        expected.push_back(FirstField(records[i]));
    EXPECT_EQ(rig.LogLines(), expected);
    EXPECT_TRUE(ClipboardBecomes(expected.back() + "\r\n")) << ClipboardBytes();
    // Each index in turn; record 0, with none before it to keep, is read a second time right
    // after its reply.
    const std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
    EXPECT_TRUE(AskedInTurn(asked, 0, static_cast<std::uint32_t>(expected.size() - 1)))
        << ::testing::PrintToString(asked);
    EXPECT_GE(std::count(asked.begin(), asked.end(), 0u), 2) << ::testing::PrintToString(asked);
}

void ExpectClearAndSetTime(Rig& rig) {
    std::string clipboard = ClipboardBytes();
    rig.program.Click(IDC_CLEAR_BASE);
    ASSERT_TRUE(WaitUntil([&] { return rig.LogText() == L"База очищена...\r\n"; }));
    EXPECT_EQ(rig.FramesOfKind('E'), std::vector<std::string>{kErase});
    EXPECT_EQ(rig.terminal.RecordCount(0), 0u);
    EXPECT_EQ(ClipboardBytes(), clipboard);

    SYSTEMTIME before;
    GetSystemTime(&before);
    rig.program.Click(IDC_SET_TIME);
    ASSERT_TRUE(WaitUntil([&] { return !rig.FramesOfKind('S').empty(); }));
    std::string frame = rig.FramesOfKind('S').front();
    EXPECT_EQ(frame.substr(0, 2), "\x02S");
    EXPECT_EQ(frame.back(), '\r');
    long long ahead = SecondsAheadOf(frame, before);
    EXPECT_GE(ahead, 4 * 3600 - 1);
    EXPECT_LE(ahead, 4 * 3600 + 10);

    std::string after = rig.Store("AFTER");
    ASSERT_TRUE(rig.WaitForLogLines(2));
    EXPECT_EQ(rig.LogText(), L"База очищена...\r\nAFTER\r\n");
    EXPECT_EQ(rig.terminal.RecordIndicesAsked().back(), 0u);
}

TEST(Session, TheOperatorsDayInOneRun) {
    Rig rig({0, 7, 200});
    ASSERT_TRUE(rig.program.window());
    EXPECT_EQ(rig.program.Text(IDC_PORT), L"1");
    EXPECT_EQ(rig.program.Text(IDC_LOG), L"");
    EXPECT_EQ(rig.program.Focus(), rig.program.Item(IDC_CONNECT));
    ExpectEnabled(rig.program, kDisconnected);

    // The ID's table first: under Wine, "4294967295" in a field reads as 0 once an overflowing
    // "4294967296" has been read anywhere in the process before (seen here, not on Windows).
    ExpectFieldClamps(rig.program, IDC_TERMINAL_ID, kTerminalIdClamps);
    ExpectFieldClamps(rig.program, IDC_PORT, kPortClamps);
    Enter(rig.program, IDC_PORT, L"1");
    ExpectAboutBoxFromTheSystemMenu(rig);
    ExpectPortOpenFailure(rig);
    ExpectSelectFrame(rig, 7, kSelect7);
    ExpectSelectFrame(rig, 200, kSelect200);

    Enter(rig.program, IDC_TERMINAL_ID, L"0");
    rig.Connect();
    ExpectEnabled(rig.program, kConnected);
    ExpectRecordsHandedOn(rig);
    ExpectClearAndSetTime(rig);

    rig.program.Click(IDCANCEL);
    rig.ExpectEndedCleanly();
}

TEST(Session, DisconnectDuringABurstThenConnectAgain) {
    Rig rig;
    ASSERT_TRUE(rig.program.window());
    rig.Connect();
    rig.ExpectDisconnectDuringABurst();
    // The rest of the burst waits for the next Connect, which starts at the terminal's count.
    std::size_t lines = rig.LogLines().size();
    rig.Connect();
    std::string next = rig.Store("NEXT");
    ASSERT_TRUE(rig.WaitForLogLines(lines + 1));
    EXPECT_EQ(rig.LogLines().back(), next);
    EXPECT_EQ(rig.LogLines().size(), lines + 1);

    rig.program.Post(WM_CLOSE);
    rig.ExpectEndedCleanly();
}

// One program per way of ending, all started at once, since a start is the dear part; every
// other one connected first.
TEST(Session, EveryWayOfEndingExitsWithZeroAndFreesThePort) {
    constexpr std::size_t kWays = sizeof kEndingWays / sizeof kEndingWays[0];
    std::vector<std::unique_ptr<ProgramUnderTest>> programs(kWays);
    std::vector<std::thread> starts;
    for (std::size_t i = 0; i < kWays; ++i)
        starts.emplace_back([&, i] { programs[i] = std::make_unique<ProgramUnderTest>(); });
    for (std::thread& start : starts) start.join();

    for (std::size_t i = 0; i < kWays; ++i) {
        SCOPED_TRACE(kEndingWays[i].name);
        ASSERT_TRUE(programs[i]->window());
        if (i % 2) {
            programs[i]->ConnectTo(11 + static_cast<int>(i));
            EXPECT_TRUE(programs[i]->Connected());
        }
        kEndingWays[i].act(*programs[i]);
    }
    for (std::size_t i = 0; i < kWays; ++i) {
        SCOPED_TRACE(kEndingWays[i].name);
        ASSERT_TRUE(programs[i]->WaitForEnd());
        EXPECT_EQ(programs[i]->ExitCode(), 0u);
        if (i % 2) {
            EXPECT_TRUE(PortIsFree(11 + static_cast<int>(i)));
        }
    }
}

// The package's test: the program starts and ends as the operator leaves it.
TEST(Start, OpensTheWindowAndEndsWithZero) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    ExpectEnabled(program, kDisconnected);
    program.Click(IDCANCEL);
    ASSERT_TRUE(program.WaitForEnd());
    EXPECT_EQ(program.ExitCode(), 0u);
}

}  // namespace
}  // namespace px340::test
