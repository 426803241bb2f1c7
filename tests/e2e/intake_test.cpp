// The real PX340.exe against the stand-in: COM1, which the utility opens by default, and COM101
// are the two ends of one pty pair, and the stand-in serves COM101 from this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "standin/StandinPeerWin32.h"
#include "win32/Paste.h"
#include "tests/support/Rig.h"

namespace px340::test {
namespace {

TEST(Intake, RecordsStoredAfterConnectReachTheLogAndTheClipboardOnceInOrder) {
    Rig rig;
    rig.terminal.StoreBurst(0, 5);
    rig.Connect();
    ASSERT_TRUE(rig.program.Connected());

    std::vector<std::string> stored;
    for (int i = 0; i < 4; ++i) stored.push_back(rig.Store("46000000000" + std::to_string(i)));
    ASSERT_TRUE(rig.WaitForLogLines(4));

    EXPECT_EQ(rig.LogLines(), stored);
    EXPECT_TRUE(ClipboardBecomes(stored.back() + "\r\n")) << ClipboardBytes();
    // Of the five records held at Connect only the last is asked for, by Connect, to keep.
    const std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
    EXPECT_TRUE(AskedInTurn(asked, 4, 8)) << ::testing::PrintToString(asked);
    EXPECT_EQ(rig.FramesOfKind('D').front(), std::string("\x02"
                                                         "D00\r",
                                                         5));
}

TEST(Intake, DisconnectDuringABurstNeitherHangsNorLosesNorRepeats) {
    Rig rig;
    rig.Connect();
    rig.ExpectDisconnectDuringABurst();
}

TEST(Intake, ClosingTheWindowDuringABurstEndsTheProgramCleanly) {
    Rig rig;
    rig.Connect();
    rig.terminal.StoreBurst(0, 30);
    ASSERT_TRUE(rig.WaitForLogLines(3));
    rig.program.Post(WM_CLOSE);
    rig.ExpectEndedCleanly();
}

TEST(Intake, RecordWithoutACommaIsAskedForAgainAndNothingGarbledIsHandedOn) {
    Rig rig;
    rig.Connect();
    std::string first = rig.Store("A-1");
    rig.terminal.WithTerminal(
        0, [](standin::Terminal& t) { t.ShapeNextRecord(standin::RecordShape::NoComma); });
    rig.terminal.StoreRecord(0, "NOCOMMA");
    ASSERT_TRUE(rig.WaitForLogLines(1));
    // The same index is asked for on every tick while it holds no first field.
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
        return std::count(asked.begin(), asked.end(), 1u) >= 2;
    }));
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{first});
    EXPECT_EQ(ClipboardBytes(), first + "\r\n");
}

TEST(Intake, ALongFirstFieldCutByTheReadReachesTheLogAndTheClipboardWholeAndTheNextFollows) {
    Rig rig;
    rig.Connect();
    // The rig's line runs at 19200 baud: the 244-byte reply takes 127 ms on the wire, so its
    // tail is still on its way when the pause ends.
    const std::string longField = rig.Store(std::string(230, 'L'));
    ASSERT_TRUE(rig.WaitForLogLines(1));
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{longField});
    EXPECT_TRUE(ClipboardBecomes(longField + "\r\n")) << ClipboardBytes().size() << " bytes";

    const std::string next = rig.Store("4601234567890");
    ASSERT_TRUE(rig.WaitForLogLines(2));
    EXPECT_EQ(rig.LogLines(), (std::vector<std::string>{longField, next}));
    EXPECT_TRUE(ClipboardBecomes(next + "\r\n")) << ClipboardBytes();
    // Record 0, with none kept before it, is read a second time to keep, whole as the first.
    const std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
    EXPECT_TRUE(AskedInTurn(asked, 0, 1)) << ::testing::PrintToString(asked);
    EXPECT_GE(std::count(asked.begin(), asked.end(), 0u), 2) << ::testing::PrintToString(asked);
}

// Structured barcodes carry control bytes in their data: a first field is what the terminal
// stored, an STX and what looks like a reply's head after it among them.
TEST(Intake, AFirstFieldWithControlBytesReachesTheLogAndTheClipboardAsStored) {
    Rig rig;
    rig.Connect();
    const std::vector<std::string> fields = {
        "]C1010460\x1D"
        "21ab",
        "[)>\x1E"
        "06\x1D"
        "P1\x1E\x04",
        "\tAB\x02G0003:CD"};
    for (const std::string& field : fields) {
        rig.terminal.StoreRecord(0, field + ",2026-12-18 10:00:00,1");
    }
    ASSERT_TRUE(rig.WaitForLogLines(fields.size()));
    EXPECT_EQ(rig.LogLines(), fields);
    EXPECT_TRUE(ClipboardBecomes(fields.back() + "\r\n")) << ClipboardBytes();
}

TEST(Intake, ACyrillicRecordPastesAsCyrillicIntoAUnicodeProgram) {
    Rig rig;
    rig.Connect();
    // "ПРИВЕТ-1" in Windows-1251, the bench's code page, as the terminal sends it.
    const std::string field = rig.Store("\xCF\xD0\xC8\xC2\xC5\xD2-1");
    ASSERT_TRUE(ClipboardBecomes(field + "\r\n")) << ClipboardBytes();
    Pasted pasted = Paste();
    EXPECT_EQ(pasted.unicode, L"\u041F\u0420\u0418\u0412\u0415\u0422-1\r\n");
    EXPECT_EQ(pasted.locale, GetSystemDefaultLCID());
}

}  // namespace
}  // namespace px340::test
