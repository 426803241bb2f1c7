// When the link breaks: an adapter pulled out and put back, a terminal that restarts or whose
// memory is emptied at its keypad, an erase the terminal refuses, a record that never reads, a
// noisy line. Whatever breaks, every record the terminal stores after Connect is handed on once,
// in order, once the link is sound again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FakeLink.h"
#include "intake/Tick.h"
#include "link/Connection.h"

namespace px340 {
namespace {

using test::CollectingSink;
using test::FakeTerminalPort;
using test::FakeWindowThread;
using test::kCountFrame;
using test::kSelectFrame;
using test::Lines;
using test::NullTimer;
using test::NullView;
using test::RecordFrame;
using test::SimulatedTime;

// The program's link on a fake terminal: Connect, ticks a second apart, Clear.
struct Desk {
    FakeTerminalPort port;
    SimulatedTime time;
    LinkState state{port, time, time};
    PollState poll;
    PollGate gate;
    NullTimer timer;
    NullView view;
    FakeWindowThread window;
    PollControl control{gate, timer, window};
    Connection connection{state, control, view};
    CollectingSink sink;
    std::uint64_t nowMs = 0;

    explicit Desk(std::size_t heldAtConnect = 0) {
        Store(heldAtConnect);
        Connect();
    }
    // Connect pressed, and its exchanges made by the tick the timer runs at once.
    void Connect() {
        px340::Connect(connection);
        RunTick(state, poll, gate, sink, ++nowMs);
    }
    void Store(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t index = port.records.size();
            port.records.push_back("R" + std::to_string(index) + ",more");
        }
    }
    // One timer call a period after the last; the frames it sent.
    std::vector<std::string> Tick() {
        std::size_t before = port.Frames().size();
        nowMs += 1000;
        RunTick(state, poll, gate, sink, nowMs);
        std::vector<std::string> frames = port.Frames();
        return std::vector<std::string>(frames.begin() + static_cast<long>(before), frames.end());
    }
    // Clear pressed between two ticks, and carried out at once on the poll's side. True when the
    // log said the records were erased.
    bool Clear() {
        const unsigned shown = sink.clearedShown;
        control.RequestClear();
        RunTick(state, poll, gate, sink, ++nowMs);
        return sink.clearedShown > shown;
    }
    // The frames from the first of `from` on.
    std::vector<std::string> FramesSince(std::size_t from) {
        std::vector<std::string> frames = port.Frames();
        return std::vector<std::string>(frames.begin() + static_cast<long>(from), frames.end());
    }
};

TEST(LinkBreaks, AdapterPulledOutAndPutBackGoesOnFromTheCursorWithTheSameLink) {
    Desk desk(2);
    desk.state.portNumber = 9;  // the operator edits the fields while connected
    desk.state.terminalId = 4;
    desk.Store(1);
    desk.Tick();
    ASSERT_EQ(desk.sink.lines, Lines(2, 3));

    desk.port.Unplug();
    desk.port.calls.clear();
    desk.Store(1);
    // The failed write tells the device has gone: the handle is let go at once.
    EXPECT_EQ(desk.Tick(), std::vector<std::string>{});
    EXPECT_FALSE(desk.port.IsOpen());
    EXPECT_EQ(desk.port.calls, std::vector<std::string>{"close"});

    // While out, each tick tries the same port again, briefly, and sends nothing.
    desk.Store(2);
    desk.port.calls.clear();
    EXPECT_EQ(desk.Tick(), std::vector<std::string>{});
    ASSERT_FALSE(desk.port.calls.empty());
    EXPECT_EQ(desk.port.calls.front(), "open COM1");

    // Back: the same settings, the terminal Connect chose selected, the record before the cursor
    // read to see that its memory is the one fetched from, and the records stored meanwhile
    // arrive as a backlog, once and in order.
    desk.port.PlugIn();
    desk.port.calls.clear();
    EXPECT_EQ(desk.Tick(),
              (std::vector<std::string>{kSelectFrame, kCountFrame, RecordFrame(2), RecordFrame(3),
                                        RecordFrame(4), RecordFrame(5), RecordFrame(5)}));
    EXPECT_EQ(desk.port.calls,
              (std::vector<std::string>{"open COM1", "read settings", "queue sizes",
                                        "apply settings", "timeouts"}));
    EXPECT_EQ(desk.sink.lines, Lines(2, 6));
    EXPECT_EQ(desk.poll.cursor, 6u);
}

TEST(LinkBreaks, DuringAnOutageClearAndSetTimeActAtOnceAndDisconnectEndsTheRetries) {
    Desk desk(3);
    desk.port.Unplug();
    desk.Tick();
    ASSERT_FALSE(desk.port.IsOpen());

    const std::size_t before = desk.port.Frames().size();
    EXPECT_FALSE(desk.Clear()) << "nothing was erased";
    desk.control.RequestClock({2026, 12, 17, 9, 30, 0});
    desk.Tick();
    EXPECT_EQ(desk.poll.cursor, 3u);
    EXPECT_EQ(desk.FramesSince(before), std::vector<std::string>{})
        << "nothing is left to go out when the port is back";
    desk.port.PlugIn();
    desk.Tick();
    EXPECT_EQ(desk.FramesSince(before),
              (std::vector<std::string>{kSelectFrame, kCountFrame, RecordFrame(2)}));
    desk.port.Unplug();
    desk.Tick();

    Disconnect(desk.connection);
    desk.port.PlugIn();
    desk.port.calls.clear();
    EXPECT_EQ(desk.Tick(), std::vector<std::string>{});
    EXPECT_EQ(desk.port.calls, std::vector<std::string>{});
}

// A terminal that comes up from a power cut unselected: it answers nothing until a select frame.
void Restartable(FakeTerminalPort& port, bool& selected) {
    port.script = [&port, &selected](const std::string& frame, std::string& reply) {
        if (frame[1] == 'D') selected = true;
        if (!selected) reply.clear();
        return !selected;
    };
}

TEST(LinkBreaks, ARestartedTerminalIsSelectedAgainAfterTwoSilentTicks) {
    Desk desk(1);
    // On a sound link no tick selects, and only the last record handed on is read again.
    desk.Store(1);
    EXPECT_EQ(desk.Tick(), (std::vector<std::string>{kCountFrame, RecordFrame(1), RecordFrame(1)}));

    bool selected = false;
    Restartable(desk.port, selected);
    desk.Store(2);
    EXPECT_EQ(desk.Tick(), std::vector<std::string>{kCountFrame});
    EXPECT_EQ(desk.Tick(), std::vector<std::string>{kCountFrame});
    // Selected again after silence, it may hold another memory: the record before the cursor says.
    EXPECT_EQ(desk.Tick(),
              (std::vector<std::string>{kSelectFrame, kCountFrame, RecordFrame(1), RecordFrame(2),
                                        RecordFrame(3), RecordFrame(3)}));
    EXPECT_EQ(desk.sink.lines, Lines(1, 4));
    EXPECT_EQ(desk.Tick(), std::vector<std::string>{kCountFrame});
}

TEST(LinkBreaks, AReplacedMemoryIsToldByTheRecordBeforeTheCursorNotByTheCountAlone) {
    // The count replies of two ticks after the memory below the cursor 8 either was replaced by 4
    // new records or stayed as it was; on the third tick the terminal answers soundly.
    const struct {
        const char* name;
        std::string first, second;
        bool lineErrors;
    } replies[] = {
        {"emptied", "\x02N0000\r", "\x02N0000\r", false},
        {"same low count, not 0", "\x02N0003\r", "\x02N0003\r", false},
        {"low count once", "\x02N0000\r", "\x02N0008\r", false},
        {"two different low counts", "\x02N0002\r", "\x02N0003\r", false},
        {"cut after two digits", "\x02N00", "\x02N00", false},
        {"not hexadecimal", "\x02N00X0\r", "\x02N00X0\r", false},
        {"no end", "\x02N0000", "\x02N0000", false},
        {"with line errors", "\x02N0000\r", "\x02N0000\r", true},
    };
    for (const auto& c : replies) {
        for (bool replaced : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (replaced ? ", replaced" : ", kept"));
            Desk desk(8);
            desk.Tick();
            std::vector<std::string> counts = {c.first, c.second};
            desk.port.script = [&](const std::string& frame, std::string& reply) {
                if (frame != kCountFrame || counts.empty()) return false;
                reply = counts.front();
                counts.erase(counts.begin());
                return true;
            };
            desk.port.lineErrorOn = [&](const std::string& frame) {
                return c.lineErrors && frame == kCountFrame && !counts.empty();
            };
            if (replaced) desk.port.records = {"N0,a", "N1,b", "N2,c", "N3,d"};
            desk.Tick();
            desk.Tick();
            desk.Tick();
            const std::vector<std::string> fresh = {"N0\r\n", "N1\r\n", "N2\r\n", "N3\r\n"};
            EXPECT_EQ(desk.sink.lines, replaced ? fresh : std::vector<std::string>{});
            EXPECT_EQ(desk.poll.cursor, replaced ? 4u : 8u);
        }
    }
}

TEST(LinkBreaks, AMemoryEmptiedWhileTheOperatorGoesOnScanningLosesNothing) {
    Desk desk(8);
    desk.Tick();
    desk.port.records.clear();
    for (int scan = 0; scan < 10; ++scan) {
        desk.port.records.push_back("S" + std::to_string(scan) + ",t" + std::to_string(scan));
        desk.Tick();
    }
    std::vector<std::string> scans;
    for (int scan = 0; scan < 10; ++scan) scans.push_back("S" + std::to_string(scan) + "\r\n");
    EXPECT_EQ(desk.sink.lines, scans);
}

TEST(LinkBreaks, AMemoryRefilledPastTheCursorDuringAnOutageIsFetchedFromZeroOnce) {
    Desk desk(2);
    desk.Store(1);
    desk.Tick();
    ASSERT_EQ(desk.sink.lines, Lines(2, 3));
    desk.port.Unplug();
    desk.Tick();
    desk.port.records.clear();
    for (int i = 0; i < 6; ++i) desk.port.records.push_back("M" + std::to_string(i) + ",new");
    desk.port.PlugIn();
    desk.Tick();
    desk.Tick();
    std::vector<std::string> expected = Lines(2, 3);
    for (int i = 0; i < 6; ++i) expected.push_back("M" + std::to_string(i) + "\r\n");
    EXPECT_EQ(desk.sink.lines, expected);
    EXPECT_EQ(desk.poll.cursor, 6u);
}

TEST(LinkBreaks, ConnectWithoutASoundCountFetchesFromZeroOnceATickReadsOne) {
    const struct {
        const char* name;
        std::string reply;  // to every count frame at Connect
    } cases[] = {
        {"silent", ""},
        {"cut each time", "\x02N00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        desk.Store(26);
        desk.port.script = [&](const std::string& frame, std::string& reply) {
            if (frame != kCountFrame) return false;
            reply = c.reply;
            return true;
        };
        desk.Connect();
        desk.Tick();
        // Scanned while it did not answer: what it held at Connect cannot be told from these.
        desk.Store(2);
        desk.port.script = nullptr;
        desk.Tick();
        EXPECT_EQ(desk.sink.lines, Lines(0, 28));
        desk.Store(1);
        desk.Tick();
        EXPECT_EQ(desk.sink.lines, Lines(0, 29));
    }
}

TEST(LinkBreaks, ConnectWaitsForASlowReplyBeforeItTakesTheCount) {
    const struct {
        const char* name;
        std::uint64_t turnaroundMs;
        bool silent;
        std::uint32_t cursor;
    } cases[] = {
        {"prompt", 2, false, 26},
        {"late, within the wait", 450, false, 26},
        {"silent", 0, true, 0},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.port.wire = &desk.time;
        desk.port.turnaroundUs = c.turnaroundMs * 1000;
        desk.port.silent = c.silent;
        desk.port.records.assign(26, "r,x");
        desk.poll.cursor = 9;
        desk.Connect();
        EXPECT_EQ(desk.poll.cursor, c.cursor) << c.name;
    }
}

TEST(LinkBreaks, ConnectAsksAgainForACountThatCameCutOrDamaged) {
    const struct {
        const char* name;
        std::string firstReply;
        bool lineError;
    } cases[] = {
        {"cut", "\x02N00", false},
        {"not hexadecimal", "\x02N0X1A\r", false},
        {"line error", "\x02N001A\r", true},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.port.records.assign(26, "r,x");
        // The line's check of each frame comes before its reply is made.
        int counts = 0;
        desk.port.lineErrorOn = [&](const std::string& frame) {
            if (frame == kCountFrame) ++counts;
            return c.lineError && counts == 1;
        };
        desk.port.script = [&](const std::string& frame, std::string& reply) {
            if (frame != kCountFrame || counts != 1) return false;
            reply = c.firstReply;
            return true;
        };
        desk.Connect();
        EXPECT_EQ(desk.poll.cursor, 26u) << c.name;
    }
}

// The erase as the terminal takes it: done, answered but refused, or its confirming count lost
// once or for good.
enum class Erase { Done, Refused, Silent, ConfirmationLostOnce, ConfirmationNeverComes };

void EraseBehaves(Desk& desk, Erase erase) {
    desk.port.script = [&desk, erase, erased = false, lost = 0](const std::string& frame,
                                                                std::string& reply) mutable {
        if (erase == Erase::Silent) {
            reply.clear();
            return true;
        }
        if (frame[1] == 'E') {
            erased = erase != Erase::Refused;
            if (erased) desk.port.records.clear();
            reply = "\x02E\x06\r";
            return true;
        }
        const bool loses = erase == Erase::ConfirmationNeverComes ||
                           (erase == Erase::ConfirmationLostOnce && lost == 0);
        if (frame == kCountFrame && erased && loses) {
            ++lost;
            reply.clear();
            return true;
        }
        return false;
    };
}

TEST(LinkBreaks, ClearHandsOnWhatTheTickHasNotFetchedAndSaysSoOnlyWhenTheTerminalErased) {
    const struct {
        const char* name;
        Erase erase;
        bool cleared;
        std::vector<std::string> handedOn;
        std::uint32_t cursor;
    } cases[] = {
        {"erased", Erase::Done, true, Lines(3, 5), 0},
        {"refused", Erase::Refused, false, Lines(3, 5), 5},
        {"silent terminal", Erase::Silent, false, {}, 3},
        {"confirmation lost once", Erase::ConfirmationLostOnce, true, Lines(3, 5), 0},
        {"confirmation never comes", Erase::ConfirmationNeverComes, false, Lines(3, 5), 5},
    };
    for (const auto& c : cases) {
        Desk desk(3);
        desk.Store(2);  // stored since the last tick's count
        EraseBehaves(desk, c.erase);
        EXPECT_EQ(desk.Clear(), c.cleared) << c.name;
        EXPECT_EQ(desk.sink.lines, c.handedOn) << c.name;
        EXPECT_EQ(desk.poll.cursor, c.cursor) << c.name;

        // Whatever the terminal did, nothing is handed on twice and nothing is lost.
        desk.port.script = nullptr;
        desk.Store(1);
        desk.Tick();
        desk.Tick();
        std::vector<std::string> expected = c.handedOn;
        if (c.cleared || c.erase == Erase::ConfirmationNeverComes) {
            expected.push_back("R0\r\n");  // the memory restarted at 0
        } else {
            for (const std::string& line : Lines(expected.empty() ? 3 : 5, 6)) {
                expected.push_back(line);
            }
        }
        EXPECT_EQ(desk.sink.lines, expected) << c.name;
    }
}

// The operator goes on scanning while Clear hands on: a record stored every few exchanges.
void StoresWhileClearing(Desk& desk, unsigned everyFrames, unsigned stores,
                         std::size_t& heldAtErase) {
    desk.port.onFrame = [&desk, everyFrames, stores, &heldAtErase,
                         frames = 0u](const std::string& frame) mutable {
        if (frame[1] == 'E') {
            heldAtErase = desk.port.records.size();
            return;
        }
        if (++frames % everyFrames == 0 && frames / everyFrames <= stores) desk.Store(1);
    };
}

TEST(LinkBreaks, ClearErasesOnlyRightAfterTwoCountsInARowAgreeWithWhatWasHandedOn) {
    Desk desk(2);
    desk.Store(30);
    std::size_t heldAtErase = 0;
    StoresWhileClearing(desk, 3, 9, heldAtErase);
    const std::size_t from = desk.port.Frames().size();
    ASSERT_TRUE(desk.Clear());

    // Every record stored while Clear handed on reached the log before the erase went out.
    EXPECT_EQ(heldAtErase, 2u + 30u + 9u);
    EXPECT_EQ(desk.sink.lines, Lines(2, heldAtErase));
    const std::vector<std::string> frames = desk.FramesSince(from);
    const auto erase = std::find(frames.begin(), frames.end(), std::string("\x02") + "E\r");
    ASSERT_NE(erase, frames.end());
    ASSERT_NE(erase, frames.begin());
    EXPECT_EQ(*(erase - 1), kCountFrame) << "the erase follows the count that held at once";
}

TEST(LinkBreaks, ARecordStoredWhileClearReadsTheOneBeforeTheCursorIsHandedOnNotErased) {
    // Clear reads the record before the cursor again just before its erase, to tell a refused
    // erase later, and the operator scans meanwhile. Connect's first reading of it came to nothing.
    Desk desk;
    desk.Store(3);
    desk.port.script = [unanswered = false](const std::string& frame, std::string& reply) mutable {
        reply.clear();
        return frame == RecordFrame(2) && !std::exchange(unanswered, true);
    };
    desk.Connect();
    desk.port.script = nullptr;
    desk.port.onFrame = [&desk](const std::string& frame) {
        if (frame == RecordFrame(2) && desk.port.records.size() == 3) desk.Store(1);
    };
    EXPECT_TRUE(desk.Clear());
    EXPECT_EQ(desk.sink.lines, Lines(3, 4));
}

TEST(LinkBreaks, ATerminalThatStoresFasterThanClearFetchesIsNeverErased) {
    Desk desk(2);
    desk.Store(5);
    std::size_t heldAtErase = 0;
    StoresWhileClearing(desk, 1, 1000000, heldAtErase);
    EXPECT_FALSE(desk.Clear());
    for (const std::string& frame : desk.port.Frames()) EXPECT_NE(frame[1], 'E');
    // What was handed on is handed on once, in order, and the poll goes on behind it.
    const std::size_t handedOn = desk.sink.lines.size();
    EXPECT_EQ(desk.sink.lines, Lines(2, 2 + handedOn));
    EXPECT_EQ(desk.poll.cursor, 2 + handedOn);
}

TEST(LinkBreaks, ALateReplyIsNeverTakenForClearsCount) {
    for (unsigned lateMs : {105u, 400u, 650u}) {
        Desk desk(4);
        desk.port.wire = &desk.time;
        desk.Store(6);
        // The tick's first record reply is late, and Clear is pressed while it is on its way.
        desk.port.onFrame = [&desk, lateMs, pressed = false](const std::string& frame) mutable {
            const bool late = frame == RecordFrame(4) && !pressed;
            desk.port.turnaroundUs = late ? lateMs * 1000 : 2000;
            if (late) desk.control.RequestClear();
            pressed = pressed || late;
        };
        desk.Tick();
        EXPECT_EQ(desk.sink.clearedShown, 1u) << lateMs;
        EXPECT_EQ(desk.sink.lines, Lines(4, 10)) << lateMs << " ms late";
        EXPECT_EQ(desk.poll.cursor, 0u) << lateMs;
    }
}

TEST(LinkBreaks, AfterTheEraseARecordStoredMeanwhileIsToldFromARefusal) {
    const struct {
        const char* name;
        bool erased;
        bool scannedAfterErase;
        bool cleared;
        std::vector<std::string> handedOnAfter;  // after the record handed on before
    } cases[] = {
        {"refused", false, false, false, {}},
        {"refused, then a scan", false, true, false, {"NEW\r\n"}},
        {"erased, then a scan", true, true, true, {"NEW\r\n"}},
        {"erased", true, false, true, {}},
    };
    for (const auto& c : cases) {
        Desk desk(0);
        desk.Store(1);
        desk.port.onFrame = [&desk, &c](const std::string& frame) {
            if (frame[1] != 'E') return;
            desk.port.script = [&desk, &c, scanned = false](const std::string& f,
                                                            std::string& reply) mutable {
                if (f[1] != 'E') return false;
                if (c.erased) desk.port.records.clear();
                if (c.scannedAfterErase && !scanned) desk.port.records.push_back("NEW,12:00");
                scanned = true;
                reply = "\x02E\r";
                return true;
            };
        };
        EXPECT_EQ(desk.Clear(), c.cleared) << c.name;
        desk.port.onFrame = nullptr;
        desk.port.script = nullptr;
        desk.Tick();
        desk.Tick();
        std::vector<std::string> expected = {"R0\r\n"};
        expected.insert(expected.end(), c.handedOnAfter.begin(), c.handedOnAfter.end());
        EXPECT_EQ(desk.sink.lines, expected) << c.name;
    }
}

TEST(LinkBreaks, AMemoryEmptiedAndRefilledBeforeClearIsHandedOnFromZeroBeforeTheErase) {
    Desk desk(8);
    desk.port.records = {"N0,a", "N1,b", "N2,c"};
    EXPECT_TRUE(desk.Clear());
    EXPECT_EQ(desk.sink.lines, (std::vector<std::string>{"N0\r\n", "N1\r\n", "N2\r\n"}));
    EXPECT_TRUE(desk.port.records.empty());
}

TEST(LinkBreaks, ClearPressedAgainBeforeOrWhileItRunsIsOneClearAndSetTimeDuringItIsSent) {
    Desk desk(1);
    desk.Store(4);
    desk.control.RequestClear();
    desk.port.onFrame = [&desk](const std::string& frame) {
        if (frame != RecordFrame(2)) return;
        desk.control.RequestClock({2026, 12, 17, 9, 30, 0});
        desk.control.RequestClear();
    };
    EXPECT_TRUE(desk.Clear());
    unsigned erases = 0, clocks = 0;
    for (const std::string& frame : desk.port.Frames()) {
        erases += frame[1] == 'E';
        if (frame[1] == 'S') {
            ++clocks;
            EXPECT_EQ(frame.substr(2, 14), "20261217133000");
        }
    }
    EXPECT_EQ(erases, 1u);
    EXPECT_EQ(clocks, 1u);
    EXPECT_EQ(desk.sink.lines, Lines(1, 5));
}

// The terminal's answer to the next record frames, each bent once as the line or the terminal
// bends it; every other frame is answered as the terminal would.
void BendRecordReplies(Desk& desk, std::vector<std::string (*)(std::string)> bends) {
    desk.port.script = [&desk, bends](const std::string& frame, std::string& reply) mutable {
        if (frame[1] != 'G' || bends.empty()) return false;
        reply = bends.front()(desk.port.Answer(frame));
        bends.erase(bends.begin());
        return true;
    };
}

// One bit of the last field, as a line without parity flips it unseen.
std::string FlipLastField(std::string reply) {
    reply[reply.size() - 2] ^= 0x01;
    return reply;
}

std::string CutAfterTheFirstField(std::string reply) {
    return reply.substr(0, reply.find(',') + 3);
}

void PullAndPutBack(Desk& desk) {
    desk.port.Unplug();
    desk.Tick();
    desk.port.PlugIn();
}

// The adapter out for a tick and back, a record stored meanwhile, and the tick that checks the
// memory before it fetches that record.
void BackAfterAPullWithANewRecord(Desk& desk) {
    PullAndPutBack(desk);
    desk.Store(1);
    desk.Tick();
}

// Clear pressed while the memory is in doubt: a reply to its check that came cut tells nothing,
// and Clear checks again in its next round rather than end with nothing done.
TEST(LinkBreaks, ClearPressedWithTheMemoryInDoubtChecksAgainAfterACutReading) {
    Desk desk(3);
    PullAndPutBack(desk);
    BendRecordReplies(desk, {CutAfterTheFirstField});
    EXPECT_TRUE(desk.Clear());
    EXPECT_TRUE(desk.port.records.empty());
    EXPECT_EQ(desk.sink.lines, std::vector<std::string>{});
}

const std::string kEraseAcknowledged =
    "\x02"
    "E\x06\r";

// Clear's count fell below the cursor, its check found two readings that disagree, and the memory
// was replaced meanwhile: the next count, above the cursor again, is no reason to hand on from a
// memory still in doubt, and the records below the cursor would go with the erase.
TEST(LinkBreaks, AMemoryLeftInDoubtDuringClearIsCheckedBeforeClearHandsOnFromIt) {
    Desk desk(6);
    desk.port.script = [&desk, counts = 0, readings = 0](const std::string& frame,
                                                         std::string& reply) mutable {
        if (frame[1] == 'N' && counts++ == 0) {
            reply = "\x02N0002\r";
            return true;
        }
        if (frame[1] != 'G' || readings >= 2) return false;
        reply = desk.port.Answer(frame);
        reply[reply.size() - 2] ^= readings == 0 ? 0x01 : 0x02;
        if (++readings == 2) {
            desk.port.records.clear();
            for (int i = 0; i < 8; ++i) desk.port.records.push_back("M" + std::to_string(i) + ",x");
        }
        return true;
    };
    EXPECT_TRUE(desk.Clear());
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) expected.push_back("M" + std::to_string(i) + "\r\n");
    EXPECT_EQ(desk.sink.lines, expected);
    EXPECT_TRUE(desk.port.records.empty());
}

TEST(LinkBreaks, OneDamagedReadingNeverReplaysLosesOrShowsAnErase) {
    const struct {
        const char* name;
        void (*run)(Desk&);
        std::vector<std::string> lines;
        unsigned clearedShown;
    } cases[] = {
        {"a flipped bit in the check after the adapter came back",
         [](Desk& desk) {
             PullAndPutBack(desk);
             desk.Store(1);
             BendRecordReplies(desk, {FlipLastField});
             desk.Tick();
         },
         Lines(5, 6), 0},
        {"a byte at offset 6 that changes with every reply",
         [](Desk& desk) {
             desk.port.script = [&desk, status = 'A'](const std::string& frame,
                                                      std::string& reply) mutable {
                 if (frame[1] != 'G') return false;
                 reply = desk.port.Answer(frame);
                 reply[6] = status++;
                 return true;
             };
             BackAfterAPullWithANewRecord(desk);
         },
         Lines(5, 6), 0},
        {"the copy kept of the last record came with a flipped bit",
         [](Desk& desk) {
             desk.Store(1);
             BendRecordReplies(desk, {FlipLastField});
             desk.Tick();
             BackAfterAPullWithANewRecord(desk);
         },
         Lines(5, 7), 0},
        {"Connect's reading of the record before its count came with a flipped bit",
         [](Desk& desk) {
             BendRecordReplies(desk, {FlipLastField});
             desk.Connect();
             BackAfterAPullWithANewRecord(desk);
         },
         Lines(5, 6), 0},
        {"the first record after an erase came with a flipped bit",
         [](Desk& desk) {
             desk.Clear();
             desk.Store(1);
             BendRecordReplies(desk, {FlipLastField});
             desk.Tick();
             BackAfterAPullWithANewRecord(desk);
         },
         Lines(0, 2), 1},
        {"the last record handed on came cut",
         [](Desk& desk) {
             desk.Store(1);
             BendRecordReplies(desk, {CutAfterTheFirstField});
             desk.Tick();
             BackAfterAPullWithANewRecord(desk);
         },
         Lines(5, 7), 0},
        {"a refused erase, a flipped bit in the record read after it",
         [](Desk& desk) {
             desk.port.script = [&desk, erased = false, flipped = false](
                                    const std::string& frame, std::string& reply) mutable {
                 if (frame[1] == 'E') {
                     erased = true;
                     reply = kEraseAcknowledged;
                     return true;
                 }
                 if (!erased || flipped || frame[1] != 'G') return false;
                 flipped = true;
                 reply = FlipLastField(desk.port.Answer(frame));
                 return true;
             };
             desk.Clear();
             desk.port.script = nullptr;
             desk.Store(1);
         },
         Lines(5, 6), 0},
        {"a refused erase, a count digit read low after it",
         [](Desk& desk) {
             desk.port.script = [erased = false, lowered = false](const std::string& frame,
                                                                  std::string& reply) mutable {
                 if (frame[1] == 'E') {
                     erased = true;
                     reply = kEraseAcknowledged;
                     return true;
                 }
                 if (!erased || lowered || frame != kCountFrame) return false;
                 lowered = true;
                 reply = "\x02N0004\r";
                 return true;
             };
             desk.Clear();
             desk.port.script = nullptr;
             desk.Store(1);
         },
         Lines(5, 6), 0},
        {"out of its cradle before the first new record, emptied and scanned again",
         [](Desk& desk) {
             desk.port.silent = true;
             desk.Tick();
             desk.Tick();
             desk.port.records.clear();
             for (int i = 0; i < 12; ++i)
                 desk.port.records.push_back("N" + std::to_string(i) + ",b");
             desk.port.silent = false;
             desk.Tick();
         },
         {"N0\r\n", "N1\r\n", "N2\r\n", "N3\r\n", "N4\r\n", "N5\r\n", "N6\r\n", "N7\r\n", "N8\r\n",
          "N9\r\n", "N10\r\n", "N11\r\n"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk(5);
        c.run(desk);
        desk.port.script = nullptr;
        desk.Tick();
        EXPECT_EQ(desk.sink.lines, c.lines);
        EXPECT_EQ(desk.sink.clearedShown, c.clearedShown);
    }
}

TEST(LinkBreaks, ARecordThatNeverReadsIsPassedOverAfterFiveWholeRepliesInARow) {
    Desk desk;
    desk.Store(3);
    desk.port.records[1] = "NOCOMMA";
    for (int tick = 1; tick <= 4; ++tick) {
        const std::vector<std::string> frames = desk.Tick();
        EXPECT_NE(std::find(frames.begin(), frames.end(), RecordFrame(1)), frames.end()) << tick;
    }
    EXPECT_EQ(desk.sink.lines, Lines(0, 1));
    EXPECT_EQ(desk.Tick(), (std::vector<std::string>{kCountFrame, RecordFrame(1), RecordFrame(2),
                                                     RecordFrame(2)}));
    EXPECT_EQ(desk.sink.lines, (std::vector<std::string>{"R0\r\n", "R2\r\n"}));
    EXPECT_EQ(desk.poll.cursor, 3u);
}

TEST(LinkBreaks, OnlyWholeCleanRepliesCountTowardPassingARecordOver) {
    // Four whole replies without a first field, then one of these: the row starts again after it,
    // so the record is passed over only on the fifth tick after it.
    const struct {
        const char* name;
        std::string reply;
        bool lineError;
    } breaks[] = {
        {"silent", "", false},
        {"cut", "\x02G0000:NOC", false},
        {"noisy", "\x02G0000:NOCOMMA\r", true},
    };
    for (const auto& b : breaks) {
        Desk desk;
        desk.port.records = {"NOCOMMA", "R1,more"};
        for (int tick = 0; tick < 4; ++tick) desk.Tick();
        desk.port.script = [&](const std::string& frame, std::string& reply) {
            if (frame != RecordFrame(0)) return false;
            reply = b.reply;
            return true;
        };
        desk.port.lineErrorOn = [&](const std::string& frame) {
            return b.lineError && frame == RecordFrame(0);
        };
        desk.Tick();
        desk.port.script = nullptr;
        desk.port.lineErrorOn = nullptr;
        for (int tick = 0; tick < 4; ++tick) desk.Tick();
        EXPECT_EQ(desk.poll.cursor, 0u) << b.name;
        EXPECT_EQ(desk.sink.lines, std::vector<std::string>{}) << b.name;
        desk.Tick();
        EXPECT_EQ(desk.sink.lines, std::vector<std::string>{"R1\r\n"}) << b.name;
    }
}

TEST(LinkBreaks, ARecordReplyWithALineErrorIsNoReplyAndIsAskedForAgain) {
    Desk desk;
    desk.Store(3);
    bool damaged = true;
    desk.port.lineErrorOn = [&](const std::string& frame) {
        const bool now = damaged && frame == RecordFrame(1);
        if (now) damaged = false;
        return now;
    };
    // The last record handed on is read twice, after the hand-offs.
    EXPECT_EQ(desk.Tick(), (std::vector<std::string>{kCountFrame, RecordFrame(0), RecordFrame(1),
                                                     RecordFrame(0)}));
    EXPECT_EQ(desk.sink.lines, Lines(0, 1));
    EXPECT_EQ(desk.Tick(), (std::vector<std::string>{kCountFrame, RecordFrame(1), RecordFrame(2),
                                                     RecordFrame(2)}));
    EXPECT_EQ(desk.sink.lines, Lines(0, 3));

    // A count read with a line error fetches nothing.
    desk.Store(1);
    desk.port.lineErrorOn = [](const std::string& frame) { return frame == kCountFrame; };
    EXPECT_EQ(desk.Tick(), std::vector<std::string>{kCountFrame});
}

}  // namespace
}  // namespace px340

namespace px340 {
namespace {

// Replies to `frame` that the line shapes, one per frame in turn; the terminal's own once they run
// out.
void ShapeReplies(FakeTerminalPort& port, const std::string& frame,
                  std::vector<std::function<std::string(const std::string&)>> shapes) {
    port.script = [&port, frame, shapes = std::move(shapes), next = std::size_t{0}](
                      const std::string& sent, std::string& reply) mutable {
        if (sent != frame || next == shapes.size()) return false;
        reply = shapes[next++](port.Answer(sent));
        return true;
    };
}

std::string FlipBit(std::string reply, std::size_t at, unsigned bit) {
    reply[at] = static_cast<char>(reply[at] ^ (1u << bit));
    return reply;
}

// Every record the terminal held at Connect is one the operator has, whatever one reading says.
TEST(LinkBreaks, ConnectStartsAtACountOnlyWhenTwoReadingsAgree) {
    const struct {
        const char* name;
        std::vector<std::function<std::string(const std::string&)>> counts;
        std::vector<std::string> lines;
    } cases[] = {
        // 0013 held: a bit flipped makes 0017 or 0011.
        {"a digit read high",
         {[](const std::string& r) { return FlipBit(r, 5, 2); }},
         Lines(19, 21)},
        {"a digit read low",
         {[](const std::string& r) { return FlipBit(r, 5, 1); }},
         Lines(19, 21)},
        {"cut, then high",
         {[](const std::string& r) { return r.substr(0, 4); },
          [](const std::string& r) { return FlipBit(r, 5, 2); }},
         Lines(19, 21)},
        // Every reading another count: none is sound, and no record may be lost.
        {"no two alike",
         {[](const std::string& r) { return FlipBit(r, 5, 2); },
          [](const std::string& r) { return FlipBit(r, 5, 1); },
          [](const std::string& r) { return FlipBit(r, 4, 0); },
          [](const std::string& r) { return FlipBit(r, 5, 3); },
          [](const std::string& r) { return FlipBit(r, 4, 1); },
          [](const std::string& r) { return FlipBit(r, 4, 2); }},
         Lines(0, 21)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        desk.Store(19);
        ShapeReplies(desk.port, kCountFrame, c.counts);
        desk.Connect();
        desk.port.script = nullptr;
        desk.Store(2);
        desk.Tick();
        EXPECT_EQ(desk.sink.lines, c.lines);
    }
}

// The record kept at Connect is read until two readings agree: without it a memory replaced later
// could not be told, and with a reading cut the records of the new memory below the cursor waited.
TEST(LinkBreaks, TheRecordBeforeConnectsCountIsKeptOnceTwoReadingsAgree) {
    for (const char* kept : {"R4,more", "NOCOMMA"}) {
        SCOPED_TRACE(kept);
        Desk desk;
        desk.Store(5);
        desk.port.records[4] = kept;
        ShapeReplies(desk.port, RecordFrame(4),
                     {[](const std::string&) { return std::string("\x02G0004:R"); },
                      [](const std::string& r) { return r; },
                      [](const std::string& r) { return r.substr(0, 9); }});
        desk.Connect();
        desk.port.script = nullptr;
        EXPECT_EQ(desk.poll.cursor, 5u);
        // Replaced while the adapter was out: told by the record kept, and handed on from 0.
        desk.port.Unplug();
        desk.Tick();
        desk.port.records = {"N0,a", "N1,b", "N2,c", "N3,d", "N4,e", "N5,f"};
        desk.port.PlugIn();
        desk.Tick();
        EXPECT_EQ(desk.sink.lines, (std::vector<std::string>{"N0\r\n", "N1\r\n", "N2\r\n", "N3\r\n",
                                                             "N4\r\n", "N5\r\n"}));
        // Not replaced: nothing comes again.
        Desk same;
        same.Store(5);
        same.port.records[4] = kept;
        same.Connect();
        same.port.Unplug();
        same.Tick();
        same.port.PlugIn();
        same.Store(1);
        same.Tick();
        EXPECT_EQ(same.sink.lines, Lines(5, 6));
    }
}

// Noise changes from reading to reading; a first field is every byte the terminal stored.
TEST(LinkBreaks, NoiseAheadOfARecordReplyNeverBecomesARecordAndTheRecordComes) {
    const std::string noises[] = {"U~\xAA#,\x11\xFFZ\x13U", "\x02G0002:R9,", ",\x02,", "\x02"};
    for (const std::string& field : {std::string("R2"), std::string("AB\x02G0003:CD\x1D"
                                                                    "EF")}) {
        SCOPED_TRACE(field);
        Desk desk(2);
        desk.port.records.push_back(field + ",6-12-15 12:00:00,1");
        desk.port.script = [&desk, &noises, reading = std::size_t{0}](const std::string& frame,
                                                                      std::string& reply) mutable {
            if (frame[1] != 'G') return false;
            reply = noises[reading++ % 4] + desk.port.Answer(frame);
            return true;
        };
        desk.Tick();
        desk.Tick();
        EXPECT_EQ(desk.sink.lines, std::vector<std::string>{field + "\r\n"});
        EXPECT_EQ(desk.poll.cursor, 3u);
    }
}

// A terminal that does not end its replies with CR, emptied at its keypad: its reply saying no
// record is there is shorter than a record's head, and whole.
TEST(LinkBreaks, ATerminalWithoutCrEmptiedAtItsKeypadHandsOnWhatIsScannedNext) {
    Desk desk;
    desk.Store(5);
    desk.port.script = [&desk](const std::string& frame, std::string& reply) {
        reply = desk.port.Answer(frame);
        reply.pop_back();
        return true;
    };
    desk.Connect();
    ASSERT_EQ(desk.poll.cursor, 5u);
    desk.port.records = {"N0,a", "N1,b", "N2,c"};
    for (int tick = 0; tick < 3; ++tick) desk.Tick();
    EXPECT_EQ(desk.sink.lines, (std::vector<std::string>{"N0\r\n", "N1\r\n", "N2\r\n"}));
    EXPECT_TRUE(desk.Clear());
}

// Five ticks of noise on every reply, as a cradle's contacts half touching, while the terminal is
// emptied and scanned into: as after silence, the memory is in doubt and told anew.
TEST(LinkBreaks, ANoisyOutageIsAnOutage) {
    Desk desk(3);
    desk.port.script = [](const std::string&, std::string& reply) {
        static const char* const noise[] = {"\x7F\x13,U", "\x02\xAA", "Z,,\x02N0", "\x11"};
        static std::size_t next = 0;
        reply = noise[next++ % 4];
        return true;
    };
    desk.port.records.clear();
    for (int tick = 0; tick < 5; ++tick) {
        desk.port.records.push_back("N" + std::to_string(tick) + ",t");
        desk.Tick();
    }
    desk.port.script = nullptr;
    desk.Tick();
    desk.Tick();
    EXPECT_EQ(desk.sink.lines,
              (std::vector<std::string>{"N0\r\n", "N1\r\n", "N2\r\n", "N3\r\n", "N4\r\n"}));
}

TEST(LinkBreaks, ClearPassesOverARecordWithoutAFirstFieldAsTheTickDoes) {
    Desk desk(2);
    desk.port.records.push_back("NOCOMMA");
    desk.Store(1);
    EXPECT_TRUE(desk.Clear());
    EXPECT_EQ(desk.sink.lines, Lines(3, 4));
    EXPECT_EQ(desk.poll.cursor, 0u);
}

// The memory replaced between two hand-offs with nothing to show it, and the last record's one
// reading flipped: Clear reads both records it kept before its erase, finds another memory and
// hands it on from 0 (its last record a second time: nothing tells it was this memory's), and
// the refused erase shows nothing.
TEST(LinkBreaks, ARefusedEraseIsToldByTheRecordBeforeTheCursorReadTwiceAlike) {
    Desk desk(3);
    desk.port.records = {"B0,x", "B1,x", "B2,x", "B3,x"};
    ShapeReplies(desk.port, RecordFrame(3),
                 {[](const std::string& r) { return FlipBit(r, r.size() - 2, 0); }});
    desk.Tick();
    ASSERT_EQ(desk.sink.lines, std::vector<std::string>{"B3\r\n"});
    desk.port.script = [&desk](const std::string& frame, std::string& reply) {
        if (frame[1] != 'E') return false;
        reply =
            "\x02"
            "E\x06\r";
        return true;
    };
    EXPECT_FALSE(desk.Clear());
    desk.Store(1);
    desk.Tick();
    EXPECT_EQ(desk.sink.lines, (std::vector<std::string>{"B3\r\n", "B0\r\n", "B1\r\n", "B2\r\n",
                                                         "B3\r\n", "R4\r\n"}));
}

}  // namespace
}  // namespace px340

namespace px340 {
namespace {

// Two records handed on in one tick, each reply with a bit flipped past its first field: the last
// is read again after the hand-offs, and a check after a reopen finds the memory as it was.
TEST(LinkBreaks, TwoRecordsKeptFromFlippedReadingsNeverReplayTheMemory) {
    Desk desk(2);
    desk.Store(2);
    desk.port.script = [&desk, flipped = std::vector<bool>(4, false)](const std::string& frame,
                                                                      std::string& reply) mutable {
        if (frame != RecordFrame(2) && frame != RecordFrame(3)) return false;
        const std::size_t index = frame == RecordFrame(2) ? 2 : 3;
        if (flipped[index]) return false;
        flipped[index] = true;
        reply = FlipBit(desk.port.Answer(frame), desk.port.Answer(frame).size() - 2, 0);
        return true;
    };
    desk.Tick();
    desk.port.script = nullptr;
    ASSERT_EQ(desk.sink.lines, Lines(2, 4));
    desk.port.Unplug();
    desk.Tick();
    desk.port.PlugIn();
    desk.Store(1);
    desk.Tick();
    EXPECT_EQ(desk.sink.lines, Lines(2, 5));
}

}  // namespace
}  // namespace px340
