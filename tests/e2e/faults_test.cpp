// Faults on the line: the real PX340.exe on COM1 against a stand-in on COM101 that misbehaves.
// Whatever the line does, the operator sees no message box, no line that is not a record the
// terminal holds, and, once the line is sound again, every record stored since Connect, once,
// in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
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
// In rising order, but for the record just before the next one, read again after the terminal
// fell silent and was selected again, to tell whether it still holds the memory fetched from, and
// the last record handed on, read again after a tick's hand-offs, which ended at the one after it.
bool AskedInOrder(const std::vector<std::uint32_t>& asked) {
    for (std::size_t i = 1; i < asked.size(); ++i) {
        const bool checked =
            i + 1 < asked.size() && asked[i] + 1 == asked[i + 1] && asked[i] <= asked[i - 1];
        const bool readAgain = asked[i] + 1 == asked[i - 1];
        if (asked[i] < asked[i - 1] && !checked && !readAgain) return false;
    }
    return true;
}

// Waits for `count` count frames beyond the first `from` frames of the line.
bool WaitForCountFrames(Rig& rig, std::size_t from, std::size_t count) {
    return WaitUntil([&] {
        std::vector<std::string> frames = rig.AllFrames();
        return static_cast<std::size_t>(std::count_if(
                   frames.begin() + static_cast<long>(std::min(from, frames.size())), frames.end(),
                   [](const std::string& f) { return f.size() > 1 && f[1] == 'N'; })) >= count;
    });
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
    // Noise before each reply is read past: the reply's STX shows where it starts.
    {"GarbageBeforeReplies", Noisy(10), 4, 0, WhileFaulty::EverythingComes},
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
    // An exchange under way when the fault began may still complete; then, over three ticks:
    ASSERT_TRUE(rig.WaitForTicks(1));
    std::vector<std::string> before = rig.LogLines();
    ASSERT_TRUE(rig.WaitForTicks(3));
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
    ASSERT_TRUE(rig.WaitForTicks(2));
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

TEST(Faults, RecordWithoutACommaIsPassedOverAfterFiveTicksAndNothingGarbledIsShown) {
    Rig rig;
    rig.Connect();
    std::string before = rig.Store("BEFORE");
    rig.terminal.WithTerminal(
        0, [](standin::Terminal& t) { t.ShapeNextRecord(standin::RecordShape::NoComma); });
    rig.terminal.StoreRecord(0, "NOCOMMA,2026-12-15 21:40:03,1");
    std::string behind = rig.Store("BEHIND");
    // The index without a first field is asked for on five ticks, then what follows it comes.
    ASSERT_TRUE(rig.WaitForLogLines(2));
    EXPECT_EQ(rig.LogLines(), (std::vector<std::string>{before, behind}));
    EXPECT_TRUE(ClipboardBecomes(behind + "\r\n")) << ClipboardBytes();
    ASSERT_TRUE(WaitForCountFrames(rig, rig.terminal.Frames().size(), 2));
    // Record 1 is asked for on five ticks in a row at least (a reply that came late breaks the
    // row), then never again once record 2 was asked for.
    const std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
    EXPECT_TRUE(AskedInTurn(asked, 0, 2)) << ::testing::PrintToString(asked);
    const auto passedOver = std::find(asked.begin(), asked.end(), 2u);
    EXPECT_GE(std::count(asked.begin(), passedOver, 1u), 5) << ::testing::PrintToString(asked);
    EXPECT_EQ(std::count(passedOver, asked.end(), 1u), 0) << ::testing::PrintToString(asked);
    ExpectOnlyTheMainWindow(rig);

    // Connect again starts at the count; what comes next is handed on.
    rig.program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return rig.program.Enabled(IDC_CONNECT); }));
    rig.Connect();
    std::string after = rig.Store("AFTER");
    ASSERT_TRUE(rig.WaitForLogLines(3));
    EXPECT_EQ(rig.LogLines(), (std::vector<std::string>{before, behind, after}));
    EXPECT_TRUE(ClipboardBecomes(after + "\r\n")) << ClipboardBytes();
}

// The link breaks under a connected utility and mends, the operator doing nothing: what the
// terminal holds afterwards comes, once, in order.
struct LinkBreak {
    const char* name;
    // Done while connected, the log settled; may store records on its own.
    void (*breakTheLink)(Rig& rig);
    // The terminal's memory went with the break: what it holds afterwards is all new.
    bool memoryEmptied;
    // Whether the link comes back through a select frame sent before the count it answers.
    enum class Select { Before, Never, NotNeeded } select;
};

void PrintTo(const LinkBreak& link, std::ostream* out) {
    *out << link.name;
}

// The adapter out for a few ticks while the terminal stores a record every 300 ms.
void PullTheAdapterWhileStoring(Rig& rig) {
    const std::vector<std::string> before = rig.LogLines();
    const std::size_t stored = rig.terminal.RecordCount(0);
    rig.terminal.WithTerminal(0, [&](standin::Terminal& t) {
        t.StartGenerator(standin::Millis{300}, rig.terminal.Now());
    });
    rig.PullOut();
    // Three ticks' worth of records stored while out.
    ASSERT_TRUE(WaitUntil([&] { return rig.terminal.RecordCount(0) >= stored + 10; }));
    EXPECT_EQ(rig.LogLines(), before);
    EXPECT_TRUE(rig.program.Connected());
    ExpectOnlyTheMainWindow(rig);
    rig.PutBack();
    rig.terminal.WithTerminal(0, [](standin::Terminal& t) { t.StopGenerator(); });
}

void RestartTheTerminal(Rig& rig) {
    rig.terminal.Restart(0);
}

void EraseAtTheKeypad(Rig& rig) {
    rig.terminal.WithTerminal(0, [](standin::Terminal& t) { t.Erase(); });
}

const LinkBreak kLinkBreaks[] = {
    // The terminal keeps its selection while the adapter is out. The utility selects it again
    // as it reopens the port, but on the bench the terminal's end of the new pair may open only
    // after that frame went: nothing depends on it.
    {"AdapterPulledOutWhileStoringAndPutBack", PullTheAdapterWhileStoring, false,
     LinkBreak::Select::NotNeeded},
    // Back from a power cut unselected: counts go unanswered until the utility selects again.
    {"TerminalRestarted", RestartTheTerminal, false, LinkBreak::Select::Before},
    // Emptied with no frame on the line: the count falls below the cursor and stays there.
    {"MemoryEmptiedAtTheKeypad", EraseAtTheKeypad, true, LinkBreak::Select::Never},
};

class LinkBreaks : public ::testing::TestWithParam<LinkBreak> {};

TEST_P(LinkBreaks, WhatTheTerminalHoldsAfterTheBreakComesOnceInOrderUnasked) {
    const LinkBreak& link = GetParam();
    Rig rig;
    // Held at Connect: never handed on, whatever the break does to the cursor.
    rig.terminal.StoreBurst(0, 2);
    rig.Connect();
    rig.terminal.StoreBurst(0, 3);
    ASSERT_TRUE(rig.WaitForLogLines(3));
    ASSERT_TRUE(WaitForCountFrames(rig, rig.terminal.Frames().size(), 1));
    const std::vector<std::string> before = rig.LogLines();
    const std::size_t framesBefore = rig.terminal.Frames().size();

    link.breakTheLink(rig);
    if (HasFatalFailure()) return;
    rig.terminal.StoreBurst(0, 3);

    std::vector<std::string> expected = FirstFields(rig);
    if (link.memoryEmptied) {
        expected.insert(expected.begin(), before.begin(), before.end());
    } else {
        expected.erase(expected.begin(), expected.begin() + 2);
    }
    EXPECT_TRUE(rig.WaitForLogLines(expected.size()));
    EXPECT_EQ(rig.LogLines(), expected);
    EXPECT_TRUE(ClipboardBecomes(expected.back() + "\r\n")) << ClipboardBytes();
    EXPECT_TRUE(rig.program.Connected());
    ExpectOnlyTheMainWindow(rig);

    std::vector<std::uint32_t> asked;
    std::vector<standin::ReceivedFrame> frames = rig.terminal.Frames();
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(framesBefore));
    std::vector<std::string> since;
    for (const standin::ReceivedFrame& frame : frames) {
        since.push_back(frame.bytes.substr(1, frame.bytes.size() - 2) +
                        (frame.reply.empty() ? " unanswered" : ""));
        std::uint32_t index = 0;
        // The last record handed on is read again after its tick's hand-offs: right after
        // itself, or after the next one when that did not come. A check may read a record twice
        // in a row. Each counts once here.
        if (std::sscanf(frame.bytes.c_str(), "\x02G%4x\r", &index) != 1) continue;
        const bool readAgain =
            !asked.empty() && (asked.back() == index || asked.back() == index + 1);
        if (!readAgain) asked.push_back(index);
    }
    std::vector<std::uint32_t> due(expected.size() - before.size());
    std::iota(due.begin(), due.end(), link.memoryEmptied ? 0u : 5u);
    // First the record before the cursor, read again to tell whether the terminal still holds
    // the memory the records came from, and, where another record or none is there, the one
    // before it; then what is due.
    ASSERT_GT(asked.size(), due.size()) << ::testing::PrintToString(since);
    const std::vector<std::uint32_t> checks(asked.begin(), asked.end() - due.size());
    EXPECT_EQ(std::vector<std::uint32_t>(asked.end() - due.size(), asked.end()), due)
        << ::testing::PrintToString(since);
    EXPECT_EQ(checks.front(), 4u) << ::testing::PrintToString(since);
    for (std::uint32_t index : checks) {
        EXPECT_TRUE(index == 4u || (link.memoryEmptied && index == 3u))
            << ::testing::PrintToString(since);
    }

    const auto select = std::find(since.begin(), since.end(), "D00");
    const auto answeredCount = std::find(since.begin(), since.end(), "N");
    const auto firstRecord = std::find_if(since.begin(), since.end(),
                                          [](const std::string& kind) { return kind[0] == 'G'; });
    if (link.select == LinkBreak::Select::Before) {
        EXPECT_LT(select, answeredCount) << ::testing::PrintToString(since);
        EXPECT_LT(select, firstRecord) << ::testing::PrintToString(since);
    } else if (link.select == LinkBreak::Select::Never) {
        EXPECT_EQ(select, since.end()) << ::testing::PrintToString(since);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkBreaks, ::testing::ValuesIn(kLinkBreaks),
                         [](const ::testing::TestParamInfo<LinkBreak>& info) {
                             return info.param.name;
                         });

// Clear pressed while records stored since the last tick wait unfetched: they are handed on
// before the erase frame goes, whether the terminal erases or not.
struct ClearCase {
    const char* name;
    bool refusesTheErase;
};

void PrintTo(const ClearCase& clear, std::ostream* out) {
    *out << clear.name;
}

class ClearWithRecordsWaiting : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearWithRecordsWaiting, HandsThemOnBeforeTheEraseAndNeverAgain) {
    const bool refuses = GetParam().refusesTheErase;
    Rig rig;
    rig.Connect();
    std::vector<std::string> lines{rig.Store("SEEN-1"), rig.Store("SEEN-2")};
    ASSERT_TRUE(rig.WaitForLogLines(2));
    Behaviour refusing;
    refusing.refuseErase = refuses;
    rig.terminal.SetBehaviour(0, refusing);

    // Just after a tick's count: the next tick is most of a second away.
    ASSERT_TRUE(WaitForCountFrames(rig, rig.terminal.Frames().size(), 1));
    const std::size_t framesBefore = rig.terminal.Frames().size();
    std::vector<std::string> waiting{rig.Store("WAITING-1"), rig.Store("WAITING-2"),
                                     rig.Store("WAITING-3")};
    rig.program.Click(IDC_CLEAR_BASE);
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<std::string> kinds = Kinds(rig.AllFrames());
        auto erase = std::find(kinds.begin() + static_cast<long>(framesBefore), kinds.end(), "E");
        return erase != kinds.end() && std::find(erase, kinds.end(), "N") != kinds.end();
    }));
    std::vector<std::string> kinds = Kinds(rig.AllFrames());
    kinds.erase(kinds.begin(), kinds.begin() + static_cast<long>(framesBefore));
    kinds.resize(std::min<std::size_t>(kinds.size(), 8));
    // The erase follows at once a count that held: the same as the one before, and as far as
    // the records handed on, which are read again just before it.
    EXPECT_EQ(kinds, (std::vector<std::string>{"N", "G0002", "G0003", "G0004", "G0004", "G0003",
                                               "N", "E"}));
    EXPECT_TRUE(ClipboardBecomes(waiting.back() + "\r\n")) << ClipboardBytes();

    lines.insert(lines.end(), waiting.begin(), waiting.end());
    std::wstring cleared = L"База очищена...\r\n";
    if (refuses) {
        // The operator sees the base was not cleared: the log keeps every record, none twice.
        ASSERT_TRUE(WaitForCountFrames(rig, rig.terminal.Frames().size(), 1));
        EXPECT_EQ(rig.LogLines(), lines);
        EXPECT_EQ(rig.LogText().find(cleared), std::wstring::npos);
        EXPECT_EQ(rig.terminal.RecordCount(0), 5u);
    } else {
        EXPECT_TRUE(WaitUntil([&] { return rig.LogText() == cleared; }));
        EXPECT_EQ(rig.terminal.RecordCount(0), 0u);
    }
    EXPECT_TRUE(rig.program.Connected());

    // What comes next is the next record, handed on once.
    const std::size_t askedBefore = rig.terminal.RecordIndicesAsked().size();
    const std::string next = rig.Store("NEXT");
    if (refuses) {
        lines.push_back(next);
        ASSERT_TRUE(rig.WaitForLogLines(lines.size()));
        EXPECT_EQ(rig.LogLines(), lines);
    } else {
        ASSERT_TRUE(rig.WaitForLogLines(2));
        EXPECT_EQ(rig.LogText(), cleared + L"NEXT\r\n");
    }
    EXPECT_TRUE(ClipboardBecomes(next + "\r\n")) << ClipboardBytes();
    // After an erase done the next record is record 0, which has none before it to keep: it is
    // read a second time right after the reply that handed it on. Nothing before it is asked.
    const std::uint32_t nextIndex = refuses ? 5u : 0u;
    const std::size_t readings = refuses ? 1 : 2;
    ASSERT_TRUE(WaitUntil(
        [&] { return rig.terminal.RecordIndicesAsked().size() >= askedBefore + readings; }));
    std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
    asked.erase(asked.begin(), asked.begin() + static_cast<long>(askedBefore));
    EXPECT_TRUE(AskedInTurn(asked, nextIndex, nextIndex)) << ::testing::PrintToString(asked);
    ExpectOnlyTheMainWindow(rig);
}

const ClearCase kClearCases[] = {{"TerminalErases", false}, {"TerminalRefusesTheErase", true}};

INSTANTIATE_TEST_SUITE_P(Faults, ClearWithRecordsWaiting, ::testing::ValuesIn(kClearCases),
                         [](const ::testing::TestParamInfo<ClearCase>& info) {
                             return info.param.name;
                         });

// Noise on a line without parity: a record reply with a bit flipped in its last field, its frame
// as it was; or a terminal whose byte before the first field changes from reply to reply. The
// utility reads the records handed on last again when the memory is in doubt, through either.
struct CheckThroughNoise {
    const char* name;
    // Record replies with a bit flipped, from the first the check reads on.
    std::size_t flipped;
    bool changingStatusByte;
};

void PrintTo(const CheckThroughNoise& noise, std::ostream* out) {
    *out << noise.name;
}

const CheckThroughNoise kChecksThroughNoise[] = {
    // The record before the place is read again, and is as kept.
    {"OneReadingFlipped", 1, false},
    // Two readings agree on another record there: the record before it is read, and is as kept.
    {"BothReadingsOfTheLastRecordFlipped", 2, false},
    {"AndTheFirstReadingOfTheRecordBeforeIt", 3, false},
    {"ChangingStatusByte", 0, true},
    {"ChangingStatusByteAndOneReadingFlipped", 1, true},
};

// What a record reply says the terminal stored: from offset 7 to its CR.
std::string StoredPart(const std::string& reply) {
    return reply.size() > 8 ? reply.substr(7, reply.size() - 8) : std::string();
}

// The first record request since frame `from` asked for the record at `index`, and its reply went
// out with the noise: a bit flipped in what the terminal stored, or another byte at offset 6.
void ExpectTheNoiseInTheFirstReadingSince(Rig& rig, std::size_t from, std::uint32_t index,
                                          const CheckThroughNoise& noise) {
    const std::vector<standin::ReceivedFrame> frames = rig.terminal.Frames();
    const auto reading = std::find_if(
        frames.begin() + static_cast<long>(std::min(from, frames.size())), frames.end(),
        [](const standin::ReceivedFrame& f) { return f.bytes.size() > 1 && f.bytes[1] == 'G'; });
    ASSERT_NE(reading, frames.end());
    char request[8];
    std::snprintf(request, sizeof request, "\x02G%04X\r", static_cast<unsigned>(index));
    EXPECT_EQ(reading->bytes, request);
    const std::string stored = rig.terminal.Records(0).at(index);
    if (noise.flipped > 0) {
        EXPECT_NE(StoredPart(reading->reply), stored) << standin::Hex(reading->reply);
        EXPECT_EQ(StoredPart(reading->reply).size(), stored.size());
    } else {
        EXPECT_EQ(StoredPart(reading->reply), stored);
    }
    if (noise.changingStatusByte) {
        ASSERT_GT(reading->reply.size(), 6u);
        EXPECT_NE(reading->reply[6], ':') << standin::Hex(reading->reply);
    }
}

class CheckAfterAReopen : public ::testing::TestWithParam<CheckThroughNoise> {};

TEST_P(CheckAfterAReopen, ShowsTheNewRecordsOnceAndNothingHandedOnBeforeAgain) {
    const CheckThroughNoise& noise = GetParam();
    Rig rig;
    rig.terminal.StoreBurst(0, 2);
    rig.Connect();
    rig.terminal.StoreBurst(0, 3);
    ASSERT_TRUE(rig.WaitForLogLines(3));

    rig.PullOut();
    const std::size_t framesBefore = rig.terminal.Frames().size();
    rig.terminal.StoreBurst(0, 2);
    Behaviour behaviour;
    behaviour.changingStatusByte = noise.changingStatusByte;
    rig.terminal.SetBehaviour(0, behaviour);
    // Nothing reaches the terminal while the adapter is out: the first record reply after its
    // return is the first with a bit flipped.
    rig.terminal.WithTerminal(
        0, [&](standin::Terminal& t) { t.FlipNextRecordReplies(noise.flipped); });
    rig.PutBack();

    std::vector<std::string> expected = FirstFields(rig);
    expected.erase(expected.begin(), expected.begin() + 2);
    ASSERT_TRUE(rig.WaitForLogLines(expected.size()));
    // Two ticks on, nothing more has come.
    ASSERT_TRUE(rig.WaitForTicks(2));
    EXPECT_EQ(rig.LogLines(), expected);
    EXPECT_TRUE(ClipboardBecomes(expected.back() + "\r\n")) << ClipboardBytes();
    EXPECT_EQ(rig.FlipsPending(), 0u) << "a flip never went out";
    ExpectTheNoiseInTheFirstReadingSince(rig, framesBefore, 4, noise);
    EXPECT_TRUE(rig.program.Connected());
    ExpectOnlyTheMainWindow(rig);
}

INSTANTIATE_TEST_SUITE_P(Faults, CheckAfterAReopen, ::testing::ValuesIn(kChecksThroughNoise),
                         [](const ::testing::TestParamInfo<CheckThroughNoise>& info) {
                             return info.param.name;
                         });

// Whether the line of a Clear that erased is in the log.
bool ShowsTheClearLine(Rig& rig) {
    return rig.LogText().find(L"База очищена...") != std::wstring::npos;
}

class RefusedEraseThroughNoise : public ::testing::TestWithParam<CheckThroughNoise> {};

TEST_P(RefusedEraseThroughNoise, ShowsNoClearLineAndHandsNothingOnAgain) {
    const CheckThroughNoise& noise = GetParam();
    Rig rig;
    rig.terminal.StoreBurst(0, 2);
    rig.Connect();
    rig.terminal.StoreBurst(0, 3);
    ASSERT_TRUE(rig.WaitForLogLines(3));
    std::vector<std::string> expected = rig.LogLines();

    Behaviour refusing;
    refusing.refuseErase = true;
    refusing.changingStatusByte = noise.changingStatusByte;
    rig.terminal.SetBehaviour(0, refusing);
    // What the utility reads after the erase frame tells it the records are still there.
    rig.FlipRecordRepliesAfterNext('E', noise.flipped);
    const std::size_t framesBefore = rig.terminal.Frames().size();
    rig.program.Click(IDC_CLEAR_BASE);
    // Past Clear: the erase frame, then its count, the fetching's and the next tick's.
    std::size_t eraseAt = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> kinds = Kinds(rig.AllFrames());
        const auto erase =
            std::find(kinds.begin() + static_cast<long>(framesBefore), kinds.end(), "E");
        eraseAt = static_cast<std::size_t>(erase - kinds.begin());
        return erase != kinds.end() && std::count(erase, kinds.end(), "N") >= 3;
    }));
    EXPECT_FALSE(rig.FlipsAwaitFrame());
    EXPECT_EQ(rig.FlipsPending(), 0u) << "a flip never went out";
    EXPECT_FALSE(ShowsTheClearLine(rig)) << "a refused erase shown as done";
    EXPECT_EQ(rig.LogLines(), expected);
    EXPECT_EQ(rig.terminal.RecordCount(0), 5u);
    ExpectTheNoiseInTheFirstReadingSince(rig, eraseAt, 4, noise);

    // The next record is handed on once, after the ones before the Clear.
    expected.push_back(rig.Store("NEXT"));
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> lines = rig.LogLines();
        return !lines.empty() && lines.back() == "NEXT";
    }));
    ASSERT_TRUE(rig.WaitForTicks(2));
    EXPECT_EQ(rig.LogLines(), expected);
    EXPECT_FALSE(ShowsTheClearLine(rig));
    EXPECT_TRUE(ClipboardBecomes("NEXT\r\n")) << ClipboardBytes();
    ExpectOnlyTheMainWindow(rig);
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusedEraseThroughNoise, ::testing::ValuesIn(kChecksThroughNoise),
                         [](const ::testing::TestParamInfo<CheckThroughNoise>& info) {
                             return info.param.name;
                         });

// The frames since `from` and what the terminal answered, one a line, for a failure's message.
std::string JournalSince(Rig& rig, std::size_t from) {
    std::string text;
    const std::vector<standin::ReceivedFrame> frames = rig.terminal.Frames();
    for (std::size_t j = from; j < frames.size(); ++j) {
        text += std::to_string(frames[j].at.count()) + " ms: " + standin::Hex(frames[j].bytes) +
                " -> " + (frames[j].reply.empty() ? "-" : standin::Hex(frames[j].reply)) + "\n";
    }
    return text;
}

// The one record the utility keeps comes with a bit flipped, and the memory is put in doubt
// before a second is handed on: what the terminal holds is still there, unchanged.
struct FlipInTheOnlyRecordKept {
    const char* name;
    // Leaves the utility keeping one record, the one the flip goes into: the last line shown
    // since, or none.
    std::string (*keepOne)(Rig& rig);
    // Puts the memory in doubt.
    void (*doubt)(Rig& rig);
};

void PrintTo(const FlipInTheOnlyRecordKept& flip, std::ostream* out) {
    *out << flip.name;
}

// Connect reads the record before its count, to keep, through the flip.
std::string FlipWhatConnectReads(Rig& rig) {
    rig.terminal.StoreBurst(0, 3);
    rig.terminal.WithTerminal(0, [](standin::Terminal& t) { t.FlipNextRecordReplies(1); });
    rig.Connect();
    return {};
}

// An erase done, then the first record after it through the flip.
std::string FlipTheFirstRecordAfterAnErase(Rig& rig) {
    rig.Connect();
    rig.Store("BEFORE");
    EXPECT_TRUE(rig.WaitForLogLines(1));
    rig.program.Click(IDC_CLEAR_BASE);
    EXPECT_TRUE(WaitUntil([&] { return rig.LogText() == L"База очищена...\r\n"; }));
    rig.terminal.WithTerminal(0, [](standin::Terminal& t) { t.FlipNextRecordReplies(1); });
    const std::string first = rig.Store("FIRST");
    EXPECT_TRUE(rig.WaitForLogLines(2));
    return first;
}

void PullTheAdapterOutAndBack(Rig& rig) {
    rig.PullAdapter(std::chrono::milliseconds(500));
}

void ClearAgainstARefusingTerminal(Rig& rig) {
    Behaviour refusing;
    refusing.refuseErase = true;
    rig.terminal.SetBehaviour(0, refusing);
    rig.program.Click(IDC_CLEAR_BASE);
}

const FlipInTheOnlyRecordKept kFlipsInTheOnlyRecordKept[] = {
    {"ConnectsReadingThenTheAdapterPulled", FlipWhatConnectReads, PullTheAdapterOutAndBack},
    {"ConnectsReadingThenARefusedErase", FlipWhatConnectReads, ClearAgainstARefusingTerminal},
    {"TheFirstRecordAfterAnEraseThenTheAdapterPulled", FlipTheFirstRecordAfterAnErase,
     PullTheAdapterOutAndBack},
};

class FlipInTheOnlyRecordKeptCases : public ::testing::TestWithParam<FlipInTheOnlyRecordKept> {};

TEST_P(FlipInTheOnlyRecordKeptCases, HandsNothingOnAgainAndShowsNoClearLine) {
    Rig rig;
    const std::string kept = GetParam().keepOne(rig);
    if (HasFatalFailure()) return;
    ASSERT_EQ(rig.FlipsPending(), 0u);
    ASSERT_TRUE(rig.WaitForTicks(1));
    const std::wstring before = rig.LogText();
    const std::size_t framesBefore = rig.terminal.Frames().size();
    GetParam().doubt(rig);
    // Past the check: a record request, then two ticks.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> kinds = Kinds(rig.AllFrames());
        const auto read = std::find_if(kinds.begin() + static_cast<long>(framesBefore), kinds.end(),
                                       [](const std::string& k) { return k[0] == 'G'; });
        return read != kinds.end() && std::count(read, kinds.end(), "N") >= 2;
    }));
    EXPECT_EQ(rig.LogText(), before) << JournalSince(rig, 0);
    const std::string next = rig.Store("NEXT");
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> lines = rig.LogLines();
        return !lines.empty() && lines.back() == next;
    }));
    EXPECT_EQ(rig.LogText(), before + L"NEXT\r\n");
    ExpectOnlyTheMainWindow(rig);
}

INSTANTIATE_TEST_SUITE_P(Faults, FlipInTheOnlyRecordKeptCases,
                         ::testing::ValuesIn(kFlipsInTheOnlyRecordKept),
                         [](const ::testing::TestParamInfo<FlipInTheOnlyRecordKept>& info) {
                             return info.param.name;
                         });

TEST(Faults, ConnectAgainstLateRepliesStartsAtTheTerminalsCount) {
    Rig rig;
    rig.terminal.StoreBurst(0, 3);
    rig.terminal.SetBehaviour(0, Late(300));
    rig.Connect();
    rig.terminal.SetBehaviour(0, Behaviour{});
    std::vector<std::string> frames = rig.AllFrames();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(Kinds({frames[0], frames[1], frames[2], frames[3]}),
              (std::vector<std::string>{"D00", "N", "N", "G0002"}));

    // The three records held at Connect would come before this one if the count had read 0.
    // Connect's second reading of the record before its count waits no longer than any reading:
    // against replies this late it may come to nothing, and then the first record handed on,
    // with none kept before it, is read a second time in its place.
    const std::string after = rig.Store("AFTER");
    ASSERT_TRUE(rig.WaitForLogLines(1));
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{after});
    EXPECT_TRUE(ClipboardBecomes(after + "\r\n")) << ClipboardBytes();
    std::vector<std::uint32_t> asked = rig.terminal.RecordIndicesAsked();
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{2, 3}))
        << ::testing::PrintToString(rig.terminal.RecordIndicesAsked());
    ExpectOnlyTheMainWindow(rig);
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
    ASSERT_TRUE(rig.WaitForTicks(2));
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{zero});

    rig.program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return rig.program.Enabled(IDC_CONNECT); }));
    EnterTerminalId(rig, 5);
    rig.Connect();
    std::string five = rig.Store("FIVE-2", 5);
    rig.Store("ZERO-2", 0);
    ASSERT_TRUE(rig.WaitForLogLines(2));
    ASSERT_TRUE(rig.WaitForTicks(2));
    EXPECT_EQ(rig.LogLines(), (std::vector<std::string>{zero, five}));
    EXPECT_TRUE(ClipboardBecomes(five + "\r\n")) << ClipboardBytes();
    // Each record handed on was read a second time after its tick's hand-offs. Of terminal 5's
    // records index 1 alone was fetched: its first was there before the second Connect, which
    // read it twice only to keep it.
    std::vector<std::string> records = rig.FramesOfKind('G');
    EXPECT_EQ(records, (std::vector<std::string>{"\x02G0000\r", "\x02G0000\r", "\x02G0000\r",
                                                 "\x02G0000\r", "\x02G0001\r", "\x02G0001\r"}));
    ExpectOnlyTheMainWindow(rig);
}

// The USB serial adapter pulled out while connected, and plugged in again. unplug.sh runs this
// with the stand-in program on COM3, whose console pulls its own pty out and puts a new one back,
// the terminal's memory kept. The test passes console commands on through PX340_UNPLUG_DIR.
class Unplug : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("PX340_UNPLUG_DIR");
        if (!dir) GTEST_SKIP() << "run by tests/e2e/unplug.sh";
        dir_ = "Z:" + std::string(dir);
        std::replace(dir_.begin(), dir_.end(), '/', '\\');
    }

    // Passes `command` to the stand-in; with `answer`, returns once a line of it has come.
    bool Say(const std::string& command, const std::string& answer = "") {
        const std::string request = dir_ + "\\say-" + std::to_string(++said_);
        std::ofstream(request + ".tmp") << command << '\n' << answer << '\n';
        // Whole or not at all: the script reads the request as soon as its name is there.
        if (!MoveFileA((request + ".tmp").c_str(), request.c_str())) return false;
        const std::string done = dir_ + "\\said-" + std::to_string(said_);
        return WaitUntil(
            [&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; });
    }
    // The first fields the stand-in stored, in order, from its "stored <index> <field>" lines.
    std::vector<std::string> Stored() {
        std::ifstream output(dir_ + "\\standin.out");
        std::vector<std::string> fields;
        for (std::string line; std::getline(output, line);) {
            std::istringstream words(line);
            std::string word, index, field;
            if (words >> word >> index >> field && word == "stored") fields.push_back(field);
        }
        return fields;
    }
    // The frames the stand-in received, as its log writes them in hex.
    std::vector<std::string> FramesReceived() {
        std::ifstream log(dir_ + "\\frames.log");
        std::vector<std::string> frames;
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            std::string at, direction, hex;
            if (words >> at >> direction && direction == "rx" &&
                std::getline(words >> std::ws, hex))
                frames.push_back(hex);
        }
        return frames;
    }
    bool StoredMore(std::size_t records) {
        const std::size_t from = Stored().size();
        return WaitUntil([&] { return Stored().size() >= from + records; });
    }

    std::string dir_;
    int said_ = 0;
};

const char kSelectFrame[] = "02 44 30 30 0D";

// The lines are the stand-in's records from one of them on, each once, in the order stored.
bool ARunOfStored(const std::vector<std::string>& lines, const std::vector<std::string>& stored,
                  std::size_t from = 0) {
    if (lines.size() <= from) return true;
    auto first = std::find(stored.begin(), stored.end(), lines[from]);
    return static_cast<std::size_t>(stored.end() - first) >= lines.size() - from &&
           std::equal(lines.begin() + static_cast<long>(from), lines.end(), first);
}

void ExpectNothingStrange(const ProgramUnderTest& program) {
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(Responsive(program));
    EXPECT_TRUE(OtherWindowsOf(program).empty()) << "a window the utility does not normally show";
}

TEST_F(Unplug, WhatWasStoredWhileOutComesUnaskedAndDisconnectWhileOutEndsTheRetries) {
    constexpr int kPort = 3;
    ProgramUnderTest program;
    program.ConnectTo(kPort);
    ASSERT_TRUE(program.Connected());
    ASSERT_TRUE(WaitUntil([&] { return LogLinesOf(program).size() >= 2; }));

    ASSERT_TRUE(Say("unplug 600000", "unplugged"));
    const std::size_t framesAtPull = FramesReceived().size();
    const std::vector<std::string> before = LogLinesOf(program);
    // Three ticks' worth of records stored while out: nothing shown, the buttons stay connected.
    ASSERT_TRUE(StoredMore(10));
    EXPECT_EQ(LogLinesOf(program), before);
    EXPECT_TRUE(program.Connected());
    ExpectNothingStrange(program);
    EXPECT_EQ(FramesReceived().size(), framesAtPull);

    ASSERT_TRUE(Say("unplug 0", "plugged"));
    ASSERT_TRUE(StoredMore(3));
    ASSERT_TRUE(Say("rate 0"));
    // Once the console has answered this, the storing has stopped.
    ASSERT_TRUE(Say("count", "count"));
    const std::vector<std::string> stored = Stored();
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<std::string> lines = LogLinesOf(program);
        return !lines.empty() && lines.back() == stored.back();
    }));
    std::vector<std::string> lines = LogLinesOf(program);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), lines.begin()));
    EXPECT_TRUE(ARunOfStored(lines, stored)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(ClipboardBecomes(stored.back() + "\r\n")) << ClipboardBytes();
    EXPECT_TRUE(program.Connected());
    std::vector<std::string> frames = FramesReceived();
    ASSERT_GT(frames.size(), framesAtPull);
    EXPECT_EQ(frames[framesAtPull], kSelectFrame);
    ExpectNothingStrange(program);
    std::printf("unplug: %zu lines before the pull, %zu once the storing had stopped\n",
                before.size(), lines.size());

    // Out again, the terminal storing: Disconnect acts at once and ends the retries.
    ASSERT_TRUE(Say("rate 0.3"));
    ASSERT_TRUE(Say("unplug 600000", "unplugged"));
    ASSERT_TRUE(StoredMore(5));
    const DWORD start = GetTickCount();
    program.Click(IDC_DISCONNECT);
    EXPECT_TRUE(WaitUntil(
        [&] { return program.Enabled(IDC_CONNECT) && !program.Enabled(IDC_DISCONNECT); }));
    EXPECT_LT(GetTickCount() - start, 1500u);
    const std::size_t framesAtDisconnect = FramesReceived().size();
    ASSERT_TRUE(Say("unplug 0", "plugged"));
    // Three poll periods with the port back and nothing on it: no tick tried the port again.
    ASSERT_TRUE(StoredMore(10));
    EXPECT_EQ(FramesReceived().size(), framesAtDisconnect);
    EXPECT_EQ(LogLinesOf(program), lines);
    ExpectNothingStrange(program);

    // The operator connects again: the port opens, and records stored from then on come.
    program.Click(IDC_CONNECT);
    EXPECT_TRUE(WaitUntil([&] { return program.Connected(); }));
    ASSERT_TRUE(WaitUntil([&] { return LogLinesOf(program).size() >= lines.size() + 2; }));
    frames = FramesReceived();
    ASSERT_GT(frames.size(), framesAtDisconnect);
    EXPECT_EQ(frames[framesAtDisconnect], kSelectFrame);
    const std::vector<std::string> now = LogLinesOf(program);
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), now.begin()));
    EXPECT_TRUE(ARunOfStored(now, Stored(), lines.size())) << ::testing::PrintToString(now);
    EXPECT_TRUE(WaitUntil([&] {
        std::vector<std::string> newest = LogLinesOf(program);
        return ClipboardBytes() == newest.back() + "\r\n";
    })) << ClipboardBytes();

    program.Post(WM_CLOSE);
    EXPECT_TRUE(program.WaitForEnd());
    EXPECT_EQ(program.ExitCode(), 0u);
    EXPECT_TRUE(PortIsFree(kPort));
}

}  // namespace
}  // namespace px340::test
