/*
 * Drives Connect, Disconnect and the poll's tick against fakes that log the calls made to them,
 * then compares those logs with exact sequences. Connect does the port setup and starts the timer;
 * the select, count and record frames go out only in the tick, which the tests run by hand. The
 * two sides share the link state, the poll state and the gate, so a test sets up faults or records
 * first, then connects, then ticks.
 */
#include "link/Connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLink.h"

namespace px340 {
namespace {

using test::CollectingSink;
using test::FakeTerminalPort;
using test::FakeWindowThread;
using test::NoPause;

class RecordingView : public ConnectionView {
  public:
    std::vector<std::string> shown;
    void ShowButtons(LinkButtons buttons) override {
        // Any value other than Connected or Connecting is logged as "disconnected".
        shown.push_back(buttons == LinkButtons::Connected    ? "connected"
                        : buttons == LinkButtons::Connecting ? "connecting"
                                                             : "disconnected");
    }
    void ShowPortOpenFailure() override { shown.push_back("port-open failure"); }
};

class FakeTimer : public PollTimer {
  public:
    // Start hands this out as the timer's id, so 7 comes back later in "cancel 7". A test sets it
    // to 0 to play a timer that could not be started.
    std::uint32_t nextId = 7;
    std::vector<std::string> calls;
    std::uint32_t Start() override {
        calls.push_back("start");
        return nextId;
    }
    void RunSoon() override { calls.push_back("run soon"); }
    void Cancel(std::uint32_t id) override { calls.push_back("cancel " + std::to_string(id)); }
};

// Members are built in the order declared, and state, control and connection are built from the
// ones above them, so keep that order. Each test makes its own Link and so starts with empty logs.
struct Link {
    FakeTerminalPort port;
    NoPause pause;
    LinkState state{port, pause, pause};
    PollState poll;
    PollGate gate;
    FakeTimer timer;
    RecordingView view;
    FakeWindowThread window;
    PollControl control{gate, timer, window};
    Connection connection{state, control, view};
    CollectingSink sink;
    // Tick adds 1000 before passing it on, so the first tick sees 1000 and each later one comes a
    // second after the last.
    std::uint64_t nowMs = 0;

    // The tick the timer runs soon after Connect.
    void Tick() { RunTick(state, poll, gate, sink, nowMs += 1000); }
    // The fake timer only logs "run soon", so the tick has to be called here. It runs even when
    // Connect has failed, which lets a test show that such a tick sends nothing.
    void ConnectAndTick() {
        Connect(connection);
        Tick();
    }
};

TEST(Connect, OpensAndSetsUpThePortThenThePollSelectsCountsAndReadsTheRecordBeforeTheCount) {
    Link link;
    link.state.portNumber = 12;
    link.state.terminalId = 7;
    link.port.records.assign(26, "r,x");
    Connect(link.connection);

    // The window's thread waits on nothing the terminal does.
    EXPECT_EQ(link.port.calls,
              (std::vector<std::string>{"open COM12", "read settings", "queue sizes",
                                        "apply settings", "timeouts"}));
    EXPECT_TRUE(link.port.Frames().empty());
    EXPECT_EQ(link.view.shown, std::vector<std::string>{"connecting"});
    // The cancel comes before the start, with id 0 because no timer has been started yet.
    EXPECT_EQ(link.timer.calls, (std::vector<std::string>{"cancel 0", "start", "run soon"}));

    // The ID field changed before the poll's side selected: the link keeps the one Connect took.
    link.state.terminalId = 9;
    link.Tick();
    // The 26 records end at index 25, which is 0x19, hence G0019: the last record is read before
    // the count.
    EXPECT_EQ(
        link.port.Frames(),
        (std::vector<std::string>{std::string("\x02"
                                              "D07\r",
                                              5),
                                  // Each read twice: one reading never decides.
                                  std::string("\x02N\r", 3), std::string("\x02N\r", 3),
                                  std::string("\x02G0019\r", 7), std::string("\x02G0019\r", 7)}));
    EXPECT_EQ(link.poll.cursor, 26u);
    EXPECT_EQ(link.sink.connectedShown, 1u);

    // From the next tick on, the poll fetches.
    link.port.records.push_back("new,x");
    // The new record gets index 26, just where the cursor stands, so it is the first one fetched;
    // the 26 held at connect are passed over.
    link.Tick();
    EXPECT_EQ(link.sink.lines, std::vector<std::string>{"new\r\n"});
    EXPECT_EQ(link.sink.connectedShown, 1u);
}

// A step's failure ends Connect the same way whether the handle may still serve or its device has
// gone: either way the port is let go.
TEST(Connect, FailureAtEachStepEndsAsItShould) {
    // The expected values cover Connect and one tick together. The last two rows ignore the
    // outcome they are given, so both of their runs are alike.
    const struct {
        const char* name;
        void (*fail)(FakeTerminalPort&, FakeTimer&, PortOutcome);
        std::vector<std::string> shown;
        bool portOpen;
        bool pollRuns;
        std::size_t framesSent;
    } cases[] = {
        {"open",
         [](FakeTerminalPort& p, FakeTimer&, PortOutcome o) { p.openOutcome = o; },
         {"port-open failure"},
         false,
         false,
         0},
        // Silent, but the port is not kept from other programs.
        {"read settings",
         [](FakeTerminalPort& p, FakeTimer&, PortOutcome o) { p.readSettingsOutcome = o; },
         {},
         false,
         false,
         0},
        {"queue sizes",
         [](FakeTerminalPort& p, FakeTimer&, PortOutcome o) { p.queueSizesOutcome = o; },
         {},
         false,
         false,
         0},
        {"apply settings",
         [](FakeTerminalPort& p, FakeTimer&, PortOutcome o) { p.applyOutcome = o; },
         {"disconnected"},
         false,
         false,
         0},
        // With time-outs unknown a write might never end.
        {"time-outs",
         [](FakeTerminalPort& p, FakeTimer&, PortOutcome o) { p.timeoutsOutcome = o; },
         {"disconnected"},
         false,
         false,
         0},
        // The select frame, and two count frames without a reply.
        {"terminal silent",
         [](FakeTerminalPort& p, FakeTimer&, PortOutcome) { p.silent = true; },
         {"connecting"},
         true,
         true,
         3},
        {"timer refused",
         [](FakeTerminalPort&, FakeTimer& t, PortOutcome) { t.nextId = 0; },
         {"connecting", "disconnected"},
         false,
         false,
         0},
    };
    for (const auto& c : cases) {
        for (PortOutcome failure : {PortOutcome::Failed, PortOutcome::DeviceGone}) {
            const char* how = failure == PortOutcome::DeviceGone ? ", device gone" : "";
            Link link;
            link.port.records.assign(3, "r,x");
            // The fault must be in place before Connect, which runs the setup steps straight away.
            c.fail(link.port, link.timer, failure);
            link.ConnectAndTick();
            EXPECT_EQ(link.view.shown, c.shown) << c.name << how;
            EXPECT_EQ(link.port.IsOpen(), c.portOpen) << c.name << how;
            EXPECT_EQ(link.gate.Enter(0), c.pollRuns) << c.name << how;
            EXPECT_EQ(link.port.Frames().size(), c.framesSent) << c.name << how;
        }
    }
}

TEST(Connect, SilentTerminalLeavesTheCursorAtZero) {
    Link link;
    // Starts away from zero, so the check fails if nothing resets the cursor.
    link.poll.cursor = 9;
    link.port.silent = true;
    link.ConnectAndTick();
    EXPECT_EQ(link.poll.cursor, 0u);
}

TEST(Connect, ASecondConnectClosesAndReopens) {
    Link link;
    Connect(link.connection);
    ASSERT_TRUE(link.port.IsOpen());
    // Both logs are emptied so that front() is the second Connect's first call: the old port must
    // be closed before the new open.
    link.port.calls.clear();
    link.view.shown.clear();
    Connect(link.connection);
    EXPECT_EQ(link.port.calls.front(), "close");
    EXPECT_EQ(link.port.calls[1], "open COM1");
    EXPECT_EQ(link.view.shown, std::vector<std::string>{"connecting"});
}

TEST(Connect, ASilentSetupFailureLetsThePortGo) {
    // One step fails per round while the other succeeds, so each is seen to let the port go by
    // itself.
    for (bool readFails : {true, false}) {
        Link link;
        link.port.readSettingsOutcome = readFails ? PortOutcome::Failed : PortOutcome::Succeeded;
        link.port.queueSizesOutcome = readFails ? PortOutcome::Succeeded : PortOutcome::Failed;
        Connect(link.connection);
        EXPECT_EQ(link.port.calls.back(), "close") << readFails;
        EXPECT_FALSE(link.port.IsOpen()) << readFails;
        EXPECT_TRUE(link.view.shown.empty()) << "no box, buttons as they were";
        // Either the timer was never touched or its last call was a cancel, so none is left
        // running. The empty check comes first because back() needs an element; rfind from 0
        // matches only at the start.
        EXPECT_TRUE(link.timer.calls.empty() || link.timer.calls.back().rfind("cancel", 0) == 0);
    }
}

TEST(Disconnect, ClosesThePortStopsThePollAndShowsDisconnected) {
    Link link;
    Connect(link.connection);
    link.view.shown.clear();
    // A marker value: Disconnect must leave the cursor as it was.
    link.poll.cursor = 5;
    Disconnect(link.connection);
    EXPECT_FALSE(link.port.IsOpen());
    EXPECT_EQ(link.view.shown, std::vector<std::string>{"disconnected"});
    EXPECT_EQ(link.timer.calls.back(), "cancel 7");
    EXPECT_FALSE(link.gate.Enter(0));
    EXPECT_EQ(link.poll.cursor, 5u);

    // Never connected: the cancel is harmless.
    Link fresh;
    Disconnect(fresh.connection);
    EXPECT_EQ(fresh.view.shown, std::vector<std::string>{"disconnected"});
}

}  // namespace
}  // namespace px340
