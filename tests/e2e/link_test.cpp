// Connect, Clear and Set time on the wire: the real PX340.exe on COM1, the stand-in on COM101.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/Rig.h"

namespace px340::test {
namespace {

void EnterTerminalId(Rig& rig, int id) {
    rig.program.Focus(IDC_TERMINAL_ID);
    rig.program.Type(IDC_TERMINAL_ID, std::to_wstring(id));
    rig.program.Focus(IDC_CONNECT);
}

// Each exchange pauses 100 ms between its write and its read: a frame that came within half of
// that after the one before cut into that exchange. The stand-in stamps a frame when its thread
// wakes to read it, which a loaded machine delays by some milliseconds now and then, so a
// whole pause would be a measure of the machine rather than of the utility.
void ExpectNoExchangeCutIntoAnother(Rig& rig) {
    std::vector<standin::ReceivedFrame> frames = rig.terminal.Frames();
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GE((frames[i].at - frames[i - 1].at).count(), 50)
            << "frame " << i << " " << frames[i].bytes.substr(1, frames[i].bytes.size() - 2);
    }
}

// Indices asked for, each run of the same index once: a check of the memory reads the record
// just fetched again.
std::vector<std::uint32_t> IndicesAskedOnce(Rig& rig) {
    std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    return asked;
}

TEST(Link, ConnectSelectsTheChosenTerminalThenStartsAtItsCount) {
    Rig rig(7);
    EnterTerminalId(rig, 7);
    rig.terminal.StoreBurst(7, 26);
    rig.Connect();
    // Connect reads its count until two readings agree, then the record just before it likewise:
    // a check of the memory compares it.
    ASSERT_TRUE(rig.WaitForFrames(4));
    std::vector<std::string> frames = rig.AllFrames();
    frames.resize(4);
    EXPECT_EQ(Kinds(frames), (std::vector<std::string>{"D07", "N", "N", "G0019"}));

    std::string next = rig.Store("NEXT", 7);
    ASSERT_TRUE(rig.WaitForLogLines(1));
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{next});
    const std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
    EXPECT_TRUE(AskedInTurn(asked, 25, 26)) << ::testing::PrintToString(asked);
}

TEST(Link, IdChangedWhileConnectedTakesEffectAtTheNextConnect) {
    Rig rig(0);
    rig.Connect();
    EnterTerminalId(rig, 42);
    std::size_t before = rig.FramesOfKind('D').size();
    rig.program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return rig.program.Enabled(IDC_CONNECT); }));
    EXPECT_EQ(rig.FramesOfKind('D').size(), before);
    rig.Connect();
    ASSERT_TRUE(WaitUntil([&] { return rig.FramesOfKind('D').size() == before + 1; }));
    EXPECT_EQ(rig.FramesOfKind('D').back(), std::string("\x02"
                                                        "D42\r",
                                                        5));
}

TEST(Link, TerminalSilentAtConnectHasWhatItHeldFetchedFromZeroOnceItAnswers) {
    Rig rig;
    rig.terminal.StoreBurst(0, 3);
    standin::Behaviour silent;
    silent.silent = true;
    rig.terminal.SetBehaviour(0, silent);
    rig.Connect();
    rig.terminal.SetBehaviour(0, standin::Behaviour{});
    // Without a count Connect cannot tell what it held from what is scanned before it answers:
    // once a tick reads a count, everything comes from record 0, once, in order.
    std::vector<std::string> expected;
    for (const std::string& record : rig.terminal.Records(0))
        expected.push_back(FirstField(record));
    ASSERT_TRUE(rig.WaitForLogLines(3));
    ASSERT_TRUE(rig.WaitForTicks(2));
    expected.push_back(rig.Store("NEXT"));
    ASSERT_TRUE(rig.WaitForLogLines(4));
    EXPECT_EQ(rig.LogLines(), expected);
    EXPECT_TRUE(ClipboardBecomes("NEXT\r\n")) << ClipboardBytes();
    EXPECT_EQ(IndicesAskedOnce(rig), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(Maintenance, ClearErasesRestartsAtZeroAndLeavesOnlyItsLine) {
    Rig rig;
    rig.Connect();
    rig.Store("BEFORE-1");
    rig.Store("BEFORE-2");
    ASSERT_TRUE(rig.WaitForLogLines(2));
    const std::string clipboard = "BEFORE-2\r\n";
    ASSERT_TRUE(ClipboardBecomes(clipboard));

    rig.program.Click(IDC_CLEAR_BASE);
    ASSERT_TRUE(WaitUntil([&] { return rig.LogText() == L"База очищена...\r\n"; }));
    EXPECT_EQ(rig.terminal.RecordCount(0), 0u);
    EXPECT_EQ(ClipboardBytes(), clipboard);

    std::string after = rig.Store("AFTER");
    ASSERT_TRUE(WaitUntil([&] { return rig.LogLines().size() == 2; }));
    EXPECT_EQ(rig.LogText(), L"База очищена...\r\nAFTER\r\n");
    EXPECT_EQ(rig.terminal.RecordIndicesAsked().back(), 0u);
    EXPECT_EQ(rig.FramesOfKind('E'), std::vector<std::string>{std::string("\x02"
                                                                          "E\r",
                                                                          3)});
}

TEST(Maintenance, ClearAndSetTimeDuringABurstNeverCutIntoThePollsExchanges) {
    Rig rig;
    rig.Connect();
    rig.terminal.StoreBurst(0, 20);
    ASSERT_TRUE(rig.WaitForLogLines(2));
    rig.program.Click(IDC_SET_TIME);
    rig.program.Click(IDC_CLEAR_BASE);
    ASSERT_TRUE(WaitUntil([&] { return rig.LogText() == L"База очищена...\r\n"; }));
    std::string after = rig.Store("AFTER");
    ASSERT_TRUE(rig.WaitForLogLines(2));
    EXPECT_EQ(rig.LogText(), L"База очищена...\r\nAFTER\r\n");
    EXPECT_EQ(rig.FramesOfKind('S').size(), 1u);
    ExpectNoExchangeCutIntoAnother(rig);
}

TEST(Maintenance, ClearAgainstASilentTerminalErasesNothingAndLeavesTheLogAndTheCursor) {
    Rig rig;
    rig.terminal.StoreBurst(0, 4);
    rig.Connect();
    standin::Behaviour silent;
    silent.silent = true;
    rig.terminal.SetBehaviour(0, silent);
    const std::size_t framesBefore = rig.terminal.Frames().size();
    rig.program.Click(IDC_CLEAR_BASE);
    // Clear's count and the next tick's, both unanswered: without a count, no erase frame goes.
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<std::string> kinds = Kinds(rig.AllFrames());
        return std::count(kinds.begin() + static_cast<long>(framesBefore), kinds.end(), "N") >= 2;
    }));
    EXPECT_TRUE(rig.FramesOfKind('E').empty());
    EXPECT_EQ(rig.LogText(), L"");
    EXPECT_TRUE(rig.program.Connected());

    // The cursor stayed at the count read at Connect; the record before it, which Connect read
    // to keep, is read again after the silence.
    rig.terminal.SetBehaviour(0, standin::Behaviour{});
    const std::string first = rig.Store("FIRST");
    ASSERT_TRUE(rig.WaitForLogLines(1));
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{first});
    EXPECT_EQ(IndicesAskedOnce(rig), (std::vector<std::uint32_t>{3, 4}));
}

TEST(Maintenance, SetTimeSendsTheUtcTimeFourHoursOnAndShowsNothing) {
    Rig rig;
    rig.Connect();
    SYSTEMTIME before;
    GetSystemTime(&before);
    rig.program.Click(IDC_SET_TIME);
    ASSERT_TRUE(WaitUntil([&] { return !rig.FramesOfKind('S').empty(); }));
    long long aheadSeconds = SecondsAheadOf(rig.FramesOfKind('S').front(), before);
    EXPECT_GE(aheadSeconds, 4 * 3600 - 1);
    EXPECT_LE(aheadSeconds, 4 * 3600 + 5);
    EXPECT_TRUE(rig.LogText().empty());
}

TEST(Maintenance, RecordsKeepArrivingWhileTheAboutBoxIsOpen) {
    Rig rig;
    rig.Connect();
    rig.program.Post(WM_SYSCOMMAND, 0x0010);
    HWND about = rig.program.WaitForOtherWindow();
    ASSERT_NE(about, nullptr);
    std::string line = rig.Store("WHILE-ABOUT");
    ASSERT_TRUE(rig.WaitForLogLines(1));
    EXPECT_TRUE(ClipboardBecomes(line + "\r\n")) << ClipboardBytes();
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(rig.program.window()) != FALSE; }));
}

TEST(Link, AStrayWindowTaskMessageFromAnotherProgramRunsNothing) {
    Rig rig;
    rig.Connect();
    const std::string first = rig.Store("FIRST");
    ASSERT_TRUE(rig.WaitForLogLines(1));
    // Any program on the desktop can send the registered message, with any value.
    const UINT message = RegisterWindowMessageW(L"PX340.WindowTask");
    const LPARAM strays[] = {0, 1, 0x7FFF0010, reinterpret_cast<LPARAM>(&rig)};
    for (LPARAM stray : strays) {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(rig.program.window(), message, 0, stray, SMTO_NORMAL, 5000, &result);
        EXPECT_TRUE(rig.Responsive()) << stray;
    }
    EXPECT_TRUE(rig.program.Running());
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{first});
    // The poll's own hand-offs still go through.
    const std::string next = rig.Store("NEXT");
    ASSERT_TRUE(rig.WaitForLogLines(2));
    EXPECT_EQ(rig.LogLines(), (std::vector<std::string>{first, next}));
}

}  // namespace
}  // namespace px340::test
