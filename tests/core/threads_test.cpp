// The rules across the window's thread and the poll's, run on real threads (and under
// ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeLink.h"
#include "intake/RecordSink.h"
#include "intake/Tick.h"
#include "link/Connection.h"
#include "link/Exchanges.h"
#include "link/Maintenance.h"

namespace px340 {
namespace {

using test::FakeTerminalPort;
using test::FakeWindowThread;
using test::kEraseFrame;
using test::kSelectFrame;
using test::Lines;
using test::NullTimer;

// A short real pause, so that the threads' exchanges get every chance to interleave.
// Pauses are brief in real time; the link's clock moves on by what was asked.
class BriefPause : public Pause, public Clock {
  public:
    void Milliseconds(unsigned ms) override {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        nowMs_ += ms;
    }
    std::uint64_t NowMs() override { return nowMs_; }

  private:
    // Moved on by whichever thread pauses, read by the thread whose exchange looks at the clock.
    std::atomic<std::uint64_t> nowMs_{0};
};

// Fails a test if a frame is written while another exchange waits for its reply.
class OverlapCheckingPort : public FakeTerminalPort {
  public:
    std::atomic<int> overlaps{0};
    PortResult Write(const char* bytes, std::size_t count) override {
        if (inExchange_.exchange(true)) ++overlaps;
        return FakeTerminalPort::Write(bytes, count);
    }
    PortResult Read(char* buffer, std::size_t most) override {
        PortResult read = FakeTerminalPort::Read(buffer, most);
        inExchange_ = false;
        return read;
    }

  private:
    std::atomic<bool> inExchange_{false};
};

// The log on the window's thread, behind the program's record sink.
class FakeLog : public RecordLog {
  public:
    // Both touched on the window's thread only. `lines` is what the operator sees; `handedOn`
    // every line that ever reached it, whatever replaced the text since.
    std::vector<std::string> lines;
    std::vector<std::string> handedOn;
    void Append(const char* line) override {
        lines.push_back(line);
        handedOn.push_back(line);
    }
    void Redraw() override {}
    void ShowCleared() override { lines = {"CLEARED"}; }
};

// The buttons as the operator sees them, all shown on the window's thread.
class ButtonsView : public ConnectionView {
  public:
    std::vector<LinkButtons> shown;
    void ShowButtons(LinkButtons buttons) override { shown.push_back(buttons); }
    void ShowPortOpenFailure() override {}
};

class NoClipboard : public RecordClipboard {
  public:
    bool Put(const char*) override { return true; }
};

struct Rig {
    OverlapCheckingPort port;
    BriefPause pause;
    LinkState state{port, pause, pause};
    PollState poll;
    PollGate gate;
    FakeWindowThread window;
    FakeLog log;
    NoClipboard clipboard;
    ButtonsView view;
    RecordSink sink{gate, window, view, log, clipboard};
    NullTimer timer;
    PollControl control{gate, timer, window};
    Connection connection{state, control, view};

    std::uint64_t nowMs = 0;
    std::uint64_t NextTickTime() { return nowMs += 1000; }

    Rig() {
        port.Open(1);
        gate.Open();
    }
    void Store(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            port.records.push_back("R" + std::to_string(port.records.size()) + ",x");
        }
    }
    // Serves the window until `done` holds.
    template <typename Done>
    void ServeUntil(Done done) {
        while (!done()) window.ServeFor(1);
    }
};

TEST(Threads, SetTimePressedWhileATickFetchesGoesOutBetweenItsExchanges) {
    Rig rig;
    rig.Store(40);
    std::atomic<bool> tickDone{false};
    std::thread poll([&] {
        RunTick(rig.state, rig.poll, rig.gate, rig.sink, rig.NextTickTime());
        tickDone = true;
    });
    for (int i = 0; i < 20; ++i) {
        rig.control.RequestClock({2026, 12, 15, 10, 0, 0});
        rig.window.ServeFor(0);
    }
    rig.ServeUntil([&] { return tickDone.load(); });
    poll.join();
    EXPECT_EQ(rig.port.overlaps, 0);
    EXPECT_EQ(rig.log.lines.size(), 40u);
    const std::vector<std::string> frames = rig.port.Frames();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                            [](const std::string& frame) { return frame[1] == 'S'; }));
}

TEST(Threads, ClearInTheMiddleOfABurstHandsOnTheRestOnceThenRestartsAtZeroBelowItsLine) {
    Rig rig;
    rig.Store(30);
    std::atomic<bool> tickDone{false};
    std::thread poll([&] {
        RunTick(rig.state, rig.poll, rig.gate, rig.sink, rig.NextTickTime());
        tickDone = true;
    });
    rig.ServeUntil([&] { return rig.log.lines.size() >= 3; });
    // The click only asks: the window's thread makes no exchange and goes on serving the poll,
    // which hands on the rest, erases and shows the outcome between its own exchanges.
    const std::size_t framesBefore = rig.port.Frames().size();
    rig.control.RequestClear();
    rig.control.RequestClear();
    EXPECT_LE(rig.port.Frames().size(), framesBefore + 1) << "no more than the tick's own";
    rig.ServeUntil([&] { return tickDone.load(); });
    poll.join();

    EXPECT_EQ(rig.poll.cursor, 0u);
    EXPECT_EQ(rig.log.lines, std::vector<std::string>{"CLEARED"});
    // Every record the terminal held reached the log before it was erased, each once, in order.
    EXPECT_EQ(rig.log.handedOn, Lines(0, 30));
    // No record was asked for once the erase had gone out, and the two clicks erased once.
    std::vector<std::string> frames = rig.port.Frames();
    auto erase = std::find(frames.begin(), frames.end(), kEraseFrame);
    ASSERT_NE(erase, frames.end());
    EXPECT_EQ(std::count(frames.begin(), frames.end(), kEraseFrame), 1);
    EXPECT_EQ(std::count_if(erase, frames.end(), [](const std::string& f) { return f[1] == 'G'; }),
              0);

    rig.Store(1);
    tickDone = false;
    std::thread next([&] {
        RunTick(rig.state, rig.poll, rig.gate, rig.sink, rig.NextTickTime());
        tickDone = true;
    });
    rig.ServeUntil([&] { return tickDone.load(); });
    next.join();
    EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"CLEARED", "R0\r\n"}));
    EXPECT_EQ(rig.poll.cursor, 1u);
}

TEST(Threads, DisconnectDuringClearsHandOnEndsItAndNoEraseFollows) {
    Rig rig;
    rig.Store(30);
    std::thread poll([&] {
        rig.control.RequestClear();
        RunTick(rig.state, rig.poll, rig.gate, rig.sink, rig.NextTickTime());
    });
    rig.ServeUntil([&] { return rig.log.lines.size() >= 5; });
    Disconnect(rig.connection);
    poll.join();

    const std::vector<std::string> frames = rig.port.Frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), kEraseFrame), 0);
    const std::size_t handedOn = rig.log.lines.size();
    EXPECT_EQ(rig.log.lines, Lines(0, handedOn));
    EXPECT_EQ(rig.poll.cursor, handedOn);
    EXPECT_LT(handedOn, 30u);
}

TEST(Threads, DisconnectDuringABurstEndsTheTickWithoutLosingOrRepeating) {
    Rig rig;
    rig.Store(30);
    std::thread poll([&] { RunTick(rig.state, rig.poll, rig.gate, rig.sink, rig.NextTickTime()); });
    rig.ServeUntil([&] { return rig.log.lines.size() >= 5; });
    // The tick is waiting for this thread at almost every moment: Disconnect must serve it.
    Disconnect(rig.connection);
    poll.join();

    EXPECT_FALSE(rig.port.IsOpen());
    std::size_t handedOn = rig.log.lines.size();
    EXPECT_EQ(rig.poll.cursor, handedOn);
    for (std::size_t i = 0; i < handedOn; ++i) {
        EXPECT_EQ(rig.log.lines[i], "R" + std::to_string(i) + "\r\n");
    }
    EXPECT_LT(handedOn, 30u);
}

// Runs a tick on the poll's thread and presses Disconnect while its first frame is on the line;
// gives the frames the tick sent.
std::vector<std::string> DisconnectWhileTheTicksFirstFrameIsOut(Rig& rig) {
    const std::size_t before = rig.port.Frames().size();
    rig.port.onFrame = [&](const std::string&) {
        while (!rig.state.cutWaits) std::this_thread::yield();
    };
    std::thread poll([&] { RunTick(rig.state, rig.poll, rig.gate, rig.sink, rig.NextTickTime()); });
    while (rig.port.Frames().size() == before) std::this_thread::yield();
    Disconnect(rig.connection);
    poll.join();
    rig.port.onFrame = nullptr;
    const std::vector<std::string> frames = rig.port.Frames();
    return std::vector<std::string>(frames.begin() + static_cast<long>(before), frames.end());
}

TEST(Threads, DisconnectDuringConnectsExchangesEndsThemAtOnceAndTheLinkIsNeverShown) {
    Rig rig;
    rig.port.silent = true;
    Connect(rig.connection);
    EXPECT_EQ(DisconnectWhileTheTicksFirstFrameIsOut(rig), std::vector<std::string>{kSelectFrame});
    EXPECT_FALSE(rig.port.IsOpen());
    EXPECT_EQ(rig.view.shown,
              (std::vector<LinkButtons>{LinkButtons::Connecting, LinkButtons::Disconnected}));

    // Connect again: the poll's side makes the exchanges and the link is shown.
    rig.port.silent = false;
    rig.Store(3);
    Connect(rig.connection);
    std::thread again(
        [&] { RunTick(rig.state, rig.poll, rig.gate, rig.sink, rig.NextTickTime()); });
    rig.ServeUntil([&] { return rig.view.shown.size() == 4; });
    again.join();
    EXPECT_EQ(rig.view.shown.back(), LinkButtons::Connected);
    EXPECT_EQ(rig.poll.cursor, 3u);
}

TEST(Threads, DisconnectInTheTickAfterTheAdapterCameBackSendsNothingAfterTheSelect) {
    Rig rig;
    rig.Store(3);
    Connect(rig.connection);
    RunTick(rig.state, rig.poll, rig.gate, rig.sink, rig.NextTickTime());
    rig.port.Unplug();
    rig.Store(2);
    RunTick(rig.state, rig.poll, rig.gate, rig.sink, rig.NextTickTime());
    rig.port.PlugIn();
    // That tick would select, count and check the memory before it fetched.
    EXPECT_EQ(DisconnectWhileTheTicksFirstFrameIsOut(rig), std::vector<std::string>{kSelectFrame});
    EXPECT_TRUE(rig.log.lines.empty());
    EXPECT_EQ(rig.poll.cursor, 3u);
}

}  // namespace
}  // namespace px340
