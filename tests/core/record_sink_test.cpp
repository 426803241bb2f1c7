// The record sink's hand-off of each line: to the log on the window's thread, then to the
// clipboard from a courier of its own, and nowhere once Connect voided it.
#include "intake/RecordSink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "FakeLink.h"

namespace px340 {
namespace {

using test::FakeTerminalPort;
using test::NoPause;

RecordLine LineOf(const std::string& field) {
    return MakeRecordLine(field.data(), field.size());
}

// Runs each task at once, on the calling thread, while noting that the window's thread is the
// one running. The clipboard is filled from the courier's thread: what it took is kept apart,
// and it can be made busy, or made to hang as a clipboard owner that stopped taking messages
// holds up whoever empties the clipboard.
struct FakeDesktop : WindowThread, RecordLog, RecordClipboard, ConnectionView {
    bool windowGone = false;
    bool onWindowThread = false;
    // Touched on the calling thread only.
    std::vector<std::string> events;

    bool Run(const std::function<void()>& task) override {
        if (windowGone) return false;
        onWindowThread = true;
        task();
        onWindowThread = false;
        return true;
    }
    void ServeFor(unsigned) override {}
    void Append(const char* line) override { Note("log", line); }
    void Redraw() override { Note("draw", ""); }
    void ShowCleared() override { Note("cleared", ""); }
    void ShowButtons(LinkButtons buttons) override {
        Note(buttons == LinkButtons::Connected ? "connected" : "other buttons", "");
    }
    void ShowPortOpenFailure() override {}

    bool Put(const char* line) override {
        std::unique_lock<std::mutex> lock(mutex_);
        tried_.push_back(line);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hung_; });
        if (busy_) return false;
        placed_.push_back(line);
        changed_.notify_all();
        return true;
    }
    void SetBusy(bool busy) {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = busy;
    }
    void SetHung(bool hung) {
        std::lock_guard<std::mutex> lock(mutex_);
        hung_ = hung;
        changed_.notify_all();
    }
    void AwaitPlaced(const std::string& line) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !placed_.empty() && placed_.back() == line; });
    }
    void AwaitTries(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return tried_.size() >= n; });
    }
    std::vector<std::string> Placed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return placed_;
    }
    std::vector<std::string> Tried() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tried_;
    }

  private:
    void Note(const std::string& what, const char* line) {
        events.push_back(what + (onWindowThread ? " on window " : " on poll ") + line);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Written by the test's thread and the courier's, under `mutex_`.
    bool busy_ = false;
    bool hung_ = false;
    std::vector<std::string> tried_, placed_;
};

struct Sinking {
    PollGate gate;
};

TEST(RecordSink, HandsALineOnOnlyWhileTheWindowStands) {
    const struct {
        const char* name;
        bool windowGone;
        bool taken;
        std::vector<std::string> events;
    } cases[] = {
        {"window there", false, true, {"log on window R7\r\n", "draw on poll "}},
        {"window gone", true, false, {}},
    };
    for (const auto& c : cases) {
        Sinking sinking;
        FakeDesktop desk;
        desk.windowGone = c.windowGone;
        RecordSink sink{sinking.gate, desk, desk, desk, desk};

        EXPECT_EQ(sink.AppendRecord(LineOf("R7")), c.taken) << c.name;
        sink.AwaitClipboard();
        EXPECT_EQ(desk.events, c.events) << c.name;
        EXPECT_EQ(desk.Placed(),
                  c.taken ? std::vector<std::string>{"R7\r\n"} : std::vector<std::string>{})
            << c.name;
    }
}

TEST(RecordSink, ConnectedButtonsAreShownOnTheWindowsThreadOnlyWhileThePollRuns) {
    Sinking sinking;
    FakeDesktop desk;
    RecordSink sink{sinking.gate, desk, desk, desk, desk};
    sinking.gate.OpenToConnect();
    sink.ShowConnected();
    // Disconnect closed the gate before the window's thread took the outcome of the exchanges.
    sinking.gate.Close(desk);
    sink.ShowConnected();
    EXPECT_EQ(desk.events, std::vector<std::string>{"connected on window "});
}

TEST(RecordSink, ALineLeftOffABusyClipboardIsPlacedLaterUnlessANewerOneTookItsPlace) {
    Sinking sinking;
    FakeDesktop desk;
    RecordSink sink{sinking.gate, desk, desk, desk, desk};

    desk.SetBusy(true);
    ASSERT_TRUE(sink.AppendRecord(LineOf("R0")));
    sink.AwaitClipboard();
    sink.CatchUp();
    sink.AwaitClipboard();
    desk.SetBusy(false);
    sink.CatchUp();
    sink.AwaitClipboard();
    sink.CatchUp();
    sink.AwaitClipboard();
    EXPECT_EQ(desk.Placed(), std::vector<std::string>{"R0\r\n"});

    desk.SetBusy(true);
    ASSERT_TRUE(sink.AppendRecord(LineOf("R1")));
    sink.AwaitClipboard();
    desk.SetBusy(false);
    ASSERT_TRUE(sink.AppendRecord(LineOf("R2")));
    sink.AwaitClipboard();
    sink.CatchUp();
    sink.AwaitClipboard();
    EXPECT_EQ(desk.Placed(), (std::vector<std::string>{"R0\r\n", "R2\r\n"}))
        << "R2 is there; R1 must not replace it";
}

TEST(RecordSink, AClipboardThatHangsHoldsUpNeitherTheLogNorTheSinksEnd) {
    Sinking sinking;
    FakeDesktop desk;
    {
        RecordSink sink{sinking.gate, desk, desk, desk, desk};
        desk.SetHung(true);
        ASSERT_TRUE(sink.AppendRecord(LineOf("R0")));
        desk.AwaitTries(1);
        // Meanwhile every record reaches the log.
        for (std::uint32_t i = 1; i < 50; ++i) {
            ASSERT_TRUE(sink.AppendRecord(LineOf("R" + std::to_string(i))));
        }
        EXPECT_EQ(desk.events.size(), 100u) << "50 appends and their drawing";

        // Once the clipboard answers again, the newest line is put there, and no line between.
        desk.SetHung(false);
        sink.AwaitClipboard();
        EXPECT_EQ(desk.Tried(), (std::vector<std::string>{"R0\r\n", "R49\r\n"}));
        EXPECT_EQ(desk.Placed().back(), "R49\r\n");

        // The sink goes while a line is still held up: its end does not wait for the clipboard.
        desk.SetHung(true);
        ASSERT_TRUE(sink.AppendRecord(LineOf("R50")));
        desk.AwaitTries(3);
    }
    // The courier's thread, left to itself, ends once its clipboard returns.
    desk.SetHung(false);
    desk.AwaitPlaced("R50\r\n");
}

}  // namespace
}  // namespace px340
