// What the operator presses never waits on the terminal or on another program: Clear with records
// still to fetch, Disconnect in the middle of it, and a clipboard whose owner has hung. The real
// PX340.exe on COM1, the stand-in on COM101.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/HungClipboardOwner.h"
#include "tests/support/Rig.h"

namespace px340::test {
namespace {

// Well under the several seconds that a Clear with forty records to fetch used to hold the window.
constexpr DWORD kAnswersWithinMs = 1000;

std::vector<std::string> FirstFields(const std::vector<std::string>& records) {
    std::vector<std::string> fields;
    for (const std::string& record : records) fields.push_back(FirstField(record));
    return fields;
}

TEST(Clear, WithRecordsToFetchTheWindowAnswersAndDisconnectStopsItBeforeAnyErase) {
    Rig rig;
    rig.Connect();
    rig.terminal.StoreBurst(0, 40);
    rig.program.Click(IDC_CLEAR_BASE);
    ASSERT_TRUE(rig.WaitForLogLines(5));
    EXPECT_TRUE(rig.Responsive(kAnswersWithinMs)) << "the window answers while Clear hands on";

    rig.program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return rig.program.Enabled(IDC_CONNECT); }));
    // The poll has stopped and the port is closed: no erase can follow any more.
    EXPECT_EQ(rig.FramesOfKind('E'), std::vector<std::string>{});
    EXPECT_EQ(rig.terminal.RecordCount(0), 40u);
    const std::vector<std::string> lines = rig.LogLines();
    EXPECT_LT(lines.size(), 40u);
    std::vector<std::string> fields = FirstFields(rig.terminal.Records(0));
    fields.resize(lines.size());
    EXPECT_EQ(lines, fields) << "what was handed on came once, in order";
}

TEST(Clear, WithRecordsToFetchHandsThemAllOnThenErasesWhileTheWindowAnswers) {
    Rig rig;
    rig.Connect();
    rig.terminal.StoreBurst(0, 30);
    const std::vector<std::string> fields = FirstFields(rig.terminal.Records(0));
    rig.program.Click(IDC_CLEAR_BASE);
    rig.program.Click(IDC_CLEAR_BASE);  // pressed again while it runs: the same Clear
    ASSERT_TRUE(rig.WaitForLogLines(5));
    EXPECT_TRUE(rig.Responsive(kAnswersWithinMs));
    ASSERT_TRUE(WaitUntil([&] { return rig.LogText() == L"База очищена...\r\n"; }));
    EXPECT_EQ(rig.terminal.RecordCount(0), 0u);
    EXPECT_EQ(rig.FramesOfKind('E').size(), 1u);
    EXPECT_TRUE(ClipboardBecomes(fields.back() + "\r\n")) << "the newest record handed on";
}

TEST(Clipboard, AnOwnerThatHangsHoldsUpNeitherTheLogNorTheButtonsNorTheEnd) {
    Rig rig;
    rig.Connect();
    {
        HungClipboardOwner owner;
        // Each record's hand-off empties the clipboard, which waits for the hung owner (under
        // Wine up to 5 s a record, on Windows for as long as it hangs): a burst reaches the log
        // at the poll's pace all the same, within a tick or two.
        rig.terminal.StoreBurst(0, 12);
        const std::vector<std::string> burst = FirstFields(rig.terminal.Records(0));
        ASSERT_TRUE(rig.WaitForLogLines(12));
        EXPECT_EQ(rig.LogLines(), burst);
        EXPECT_TRUE(rig.Responsive(kAnswersWithinMs));
        rig.program.Click(IDC_DISCONNECT);
        ASSERT_TRUE(WaitUntil([&] { return rig.program.Enabled(IDC_CONNECT); }));
        rig.Connect();
        rig.Store("D");
        ASSERT_TRUE(rig.WaitForLogLines(13));
        EXPECT_EQ(rig.LogLines().back(), "D");
        // Once the owner answers again, the newest record reaches the clipboard.
        owner.Recover();
        EXPECT_TRUE(ClipboardBecomes("D\r\n"));
    }

    // Hung again while a record waits for it: the program still ends, and ends well.
    HungClipboardOwner owner;
    rig.Store("E");
    ASSERT_TRUE(rig.WaitForLogLines(14));
    rig.program.Click(IDCANCEL);
    ASSERT_TRUE(rig.program.WaitForEnd());
    EXPECT_EQ(rig.program.ExitCode(), 0u);
}

}  // namespace
}  // namespace px340::test
