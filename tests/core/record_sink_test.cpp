// The record sink's hand-off of each line: to the log on the window's thread, then to the
// clipboard and the log's drawing from the poll's, and nowhere once Clear or Connect voided it.
#include "intake/RecordSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLink.h"

namespace px340 {
namespace {

using test::FakeTerminalPort;
using test::NoPause;

// Runs each task at once, on the calling thread, while noting that the window's thread is the
// one running: what the log and the clipboard see is written down with the thread it ran on.
struct Desk : WindowThread, RecordLog, RecordClipboard {
    bool windowGone = false;
    bool onWindowThread = false;
    bool clipboardBusy = false;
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
    bool Put(const char* line) override {
        Note(clipboardBusy ? "clipboard busy" : "clipboard", line);
        return !clipboardBusy;
    }

  private:
    void Note(const std::string& what, const char* line) {
        events.push_back(what + (onWindowThread ? " on window " : " on poll ") + line);
    }
};

TEST(RecordSink, HandsALineOnOnlyWhileItsEpochIsCurrentAndTheWindowStands) {
    const struct {
        const char* name;
        bool cursorSetSince;  // Clear or Connect came between the tick's count and the hand-off
        bool windowGone;
        bool taken;
        std::vector<std::string> events;
    } cases[] = {
        {"current",
         false,
         false,
         true,
         {"log on window R7\r\n", "clipboard on poll R7\r\n", "draw on poll "}},
        {"voided by Clear or Connect", true, false, false, {}},
        {"window gone", false, true, false, {}},
    };
    for (const auto& c : cases) {
        FakeTerminalPort port;
        NoPause pause;
        LinkState state{port, pause, pause};
        const std::uint64_t epoch = MarkCursor(state).epoch;
        if (c.cursorSetSince) ResetCursor(state, 0);
        Desk desk;
        desk.windowGone = c.windowGone;
        RecordSink sink{state, desk, desk, desk};

        EXPECT_EQ(sink.AppendRecord("R7\r\n", epoch, 7), c.taken) << c.name;
        EXPECT_EQ(desk.events, c.events) << c.name;
    }
}

TEST(RecordSink, ALineLeftOffABusyClipboardIsPlacedLaterUnlessANewerOneTookItsPlace) {
    FakeTerminalPort port;
    NoPause pause;
    LinkState state{port, pause, pause};
    const std::uint64_t epoch = MarkCursor(state).epoch;
    Desk desk;
    RecordSink sink{state, desk, desk, desk};

    desk.clipboardBusy = true;
    ASSERT_TRUE(sink.AppendRecord("R0\r\n", epoch, 0));
    sink.CatchUp();
    desk.clipboardBusy = false;
    desk.events.clear();
    sink.CatchUp();
    sink.CatchUp();
    EXPECT_EQ(desk.events, std::vector<std::string>{"clipboard on poll R0\r\n"});

    desk.clipboardBusy = true;
    ASSERT_TRUE(sink.AppendRecord("R1\r\n", epoch, 1));
    desk.clipboardBusy = false;
    ASSERT_TRUE(sink.AppendRecord("R2\r\n", epoch, 2));
    desk.events.clear();
    sink.CatchUp();
    EXPECT_EQ(desk.events, std::vector<std::string>{}) << "R2 is there; R1 must not replace it";
}

}  // namespace
}  // namespace px340
