// A serial port with a small scripted terminal behind it, for the platform-free rules.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "intake/PollControl.h"
#include "intake/PollGate.h"
#include "intake/PollState.h"
#include "intake/PollTimer.h"
#include "intake/RecordSink.h"
#include "intake/Tick.h"
#include "intake/WindowThread.h"
#include "link/Connection.h"
#include "link/LinkState.h"

namespace px340::test {

// The frames the poll sends, as the fake terminal receives them.
inline const std::string kCountFrame = "\x02N\r";
inline const std::string kSelectFrame = std::string("\x02") + "D00\r";
inline const std::string kEraseFrame = std::string("\x02") + "E\r";
// The log's lines for the records R<from> to R<to - 1>, as the fakes store them.
inline std::vector<std::string> Lines(std::size_t from, std::size_t to) {
    std::vector<std::string> lines;
    for (std::size_t i = from; i < to; ++i) lines.push_back("R" + std::to_string(i) + "\r\n");
    return lines;
}
inline std::string RecordFrame(unsigned index) {
    char frame[8];
    std::snprintf(frame, sizeof frame, "\x02G%04X\r", index);
    return frame;
}

// Time that passes only when the link pauses: tests run at once, and waits bounded by the clock
// end. With `tickUs` set every pause is rounded up to a whole number of ticks, as a sleep is on
// a system whose timer ticks every 15.6 ms.
class SimulatedTime : public Pause, public Clock {
  public:
    std::uint64_t tickUs = 0;

    void Milliseconds(unsigned ms) override {
        std::uint64_t us = std::uint64_t{ms} * 1000;
        if (tickUs) us = (us + tickUs - 1) / tickUs * tickUs;
        std::lock_guard<std::mutex> lock(mutex_);
        nowUs_ += us;
    }
    std::uint64_t NowMs() override { return NowUs() / 1000; }
    std::uint64_t NowUs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return nowUs_;
    }

  private:
    std::mutex mutex_;
    // Moved on by whichever thread pauses, read by every thread that looks at the clock: both
    // under `mutex_`.
    std::uint64_t nowUs_ = 0;
};

using NoPause = SimulatedTime;

// One byte of 8N1 at 19200 baud is ten bit times.
constexpr std::uint64_t kByteAt19200Us = 521;

// Answers N with its count and G with its records, as a terminal would; every frame it takes is
// kept. A test can replace the answer to any frame.
class FakeTerminalPort : public SerialPort {
  public:
    std::vector<std::string> records;  // index -> whole record ("first,rest")
    std::uint32_t countOverride = 0;
    bool overrideCount = false;
    bool silent = false;
    // Called with each frame; when it returns true, `reply` is what the port then reads.
    std::function<bool(const std::string& frame, std::string& reply)> script;
    // Called after each frame is taken, before its reply is produced.
    std::function<void(const std::string& frame)> onFrame;

    // Outcomes of the open and settings steps, for Connect's failure table.
    PortOutcome openOutcome = PortOutcome::Succeeded, readSettingsOutcome = PortOutcome::Succeeded,
                queueSizesOutcome = PortOutcome::Succeeded, applyOutcome = PortOutcome::Succeeded,
                timeoutsOutcome = PortOutcome::Succeeded;
    // With a time set, each reply goes out a byte every `byteUs` of that time, after a
    // turnaround, as over a serial line; without, it is all there at once.
    SimulatedTime* wire = nullptr;
    std::uint64_t byteUs = kByteAt19200Us;
    std::uint64_t turnaroundUs = 2000;
    // When set, the time from `frame` to its reply's first byte, in place of `turnaroundUs`.
    std::function<std::uint64_t(const std::string& frame)> replyAfterUs;
    // Each reply falls silent this long after its first `pauseAfterBytes` bytes, as a terminal
    // that stalls mid-reply.
    std::size_t pauseAfterBytes = 0;
    std::uint64_t pauseUs = 0;
    std::vector<std::string> calls;
    // Called with each frame: true when the line is to report an error (framing, overrun, a
    // break) with its reply.
    std::function<bool(const std::string& frame)> lineErrorOn;

    // The adapter pulled out: the open handle fails its writes and its status calls as the bench's
    // pty does (reads go on returning nothing, as with some drivers), and the port cannot be
    // opened until it is plugged in again.
    void Unplug() {
        std::lock_guard<std::mutex> lock(mutex_);
        unplugged_ = true;
        handleDead_ = open_;
        pending_.clear();
    }
    void PlugIn() {
        std::lock_guard<std::mutex> lock(mutex_);
        unplugged_ = false;
    }

    std::vector<std::string> Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

    bool IsOpen() const override { return open_; }
    PortResult Open(std::uint32_t portNumber) override {
        calls.push_back("open COM" + std::to_string(portNumber));
        std::lock_guard<std::mutex> lock(mutex_);
        const PortOutcome outcome = unplugged_ ? PortOutcome::Failed : openOutcome;
        open_ = outcome == PortOutcome::Succeeded;
        handleDead_ = false;
        return {outcome};
    }
    PortResult ReadSettings() override { return Step("read settings", readSettingsOutcome); }
    PortResult SetQueueSizes() override { return Step("queue sizes", queueSizesOutcome); }
    PortResult ApplySettings() override { return Step("apply settings", applyOutcome); }
    PortResult SetTimeouts() override { return Step("timeouts", timeoutsOutcome); }
    // What is still on the wire is not in the port's input yet, and is not discarded.
    void DiscardInput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::uint64_t now = Now();
        while (!pending_.empty() && pending_.front().atUs <= now) pending_.pop_front();
    }
    PortResult Write(const char* bytes, std::size_t count) override {
        std::string frame(bytes, count);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!open_) return {PortOutcome::Failed};
            if (handleDead_) return {PortOutcome::DeviceGone};
            frames_.push_back(frame);
        }
        if (onFrame) onFrame(frame);
        const bool damaged = lineErrorOn && lineErrorOn(frame);
        std::string reply;
        bool scripted = script && script(frame, reply);
        if (!scripted && !silent) reply = Answer(frame);
        std::lock_guard<std::mutex> lock(mutex_);
        std::uint64_t now = Now();
        std::uint64_t atUs = wire ? now + (replyAfterUs ? replyAfterUs(frame) : turnaroundUs) : 0;
        // A reply goes on the wire behind whatever is still on it.
        if (!pending_.empty() && pending_.back().atUs > atUs) atUs = pending_.back().atUs;
        for (std::size_t i = 0; i < reply.size(); ++i) {
            if (wire) atUs += byteUs + (i == pauseAfterBytes ? pauseUs : 0);
            pending_.push_back({atUs, reply[i]});
        }
        lineError_ = lineError_ || damaged;
        return {PortOutcome::Succeeded, count};
    }
    PortResult Read(char* buffer, std::size_t most) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return {PortOutcome::Failed};
        PortResult read;
        if (handleDead_) return read;
        std::uint64_t now = Now();
        while (read.bytes < most && !pending_.empty() && pending_.front().atUs <= now) {
            buffer[read.bytes++] = pending_.front().byte;
            pending_.pop_front();
        }
        return read;
    }
    PortResult CheckLine() override {
        std::lock_guard<std::mutex> lock(mutex_);
        PortResult check;
        if (!open_) check.outcome = PortOutcome::Failed;
        if (handleDead_) check.outcome = PortOutcome::DeviceGone;
        check.lineError = lineError_;
        lineError_ = false;
        return check;
    }
    void Close() override {
        calls.push_back("close");
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        handleDead_ = false;
    }

    // The reply a terminal gives to `frame`.
    std::string Answer(const std::string& frame) {
        if (frame.size() >= 2 && frame[1] == 'N') {
            char reply[16];
            std::snprintf(reply, sizeof reply, "\x02N%04X\r",
                          overrideCount ? countOverride : static_cast<unsigned>(records.size()));
            return reply;
        }
        if (frame.size() == 7 && frame[1] == 'G') {
            std::size_t index = std::stoul(frame.substr(2, 4), nullptr, 16);
            if (index >= records.size()) return "\x02G" + frame.substr(2, 4) + "?\r";
            return "\x02G" + frame.substr(2, 4) + ":" + records[index] + "\r";
        }
        if (frame.size() >= 2 && frame[1] == 'E') records.clear();
        return std::string("\x02") + (frame.size() >= 2 ? frame[1] : '?') + "\r";
    }

  private:
    PortResult Step(const char* name, PortOutcome outcome) {
        calls.push_back(name);
        return {outcome};
    }

    std::uint64_t Now() { return wire ? wire->NowUs() : 0; }

    struct TimedByte {
        std::uint64_t atUs;
        char byte;
    };
    std::mutex mutex_;
    bool open_ = false;
    bool unplugged_ = false;
    // The handle open when the adapter was pulled: it never works again.
    bool handleDead_ = false;
    // The line's error flags, taken by the next CheckLine.
    bool lineError_ = false;
    std::deque<TimedByte> pending_;
    std::vector<std::string> frames_;
};

// A stand-in for the window's thread: work handed to it waits in a queue until the thread that
// plays the window serves it, as sent messages wait for the window's thread.
class FakeWindowThread : public WindowThread {
  public:
    // The thread that makes it plays the window's.
    FakeWindowThread() : windowThread_(std::this_thread::get_id()) {}

    // Called from the poll's thread: blocks until the window's thread has run `task`. On the
    // window's thread itself it runs at once, as a message sent to one's own window does.
    bool Run(const std::function<void()>& task) override {
        if (std::this_thread::get_id() == windowThread_) {
            task();
            return true;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&task);
        std::size_t ticket = ++posted_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return served_ >= ticket; });
        return true;
    }
    // Called on the window's thread.
    void ServeFor(unsigned) override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(1), [&] { return !queue_.empty(); });
        while (!queue_.empty()) {
            const std::function<void()>* task = queue_.front();
            queue_.erase(queue_.begin());
            lock.unlock();
            (*task)();
            lock.lock();
            ++served_;
            changed_.notify_all();
        }
    }

  private:
    const std::thread::id windowThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<const std::function<void()>*> queue_;
    std::size_t posted_ = 0, served_ = 0;
};

// Takes every line, as the program's sink does while its window stands.
class CollectingSink : public RecordTaker {
  public:
    std::vector<std::string> lines;
    // How often the log said the records were erased.
    unsigned clearedShown = 0;
    bool AppendRecord(const RecordLine& line) override {
        lines.emplace_back(line.text, line.length);
        return true;
    }
    void ShowCleared() override { ++clearedShown; }
    // How often Connect's exchanges ended with the connected buttons.
    unsigned connectedShown = 0;
    void ShowConnected() override { ++connectedShown; }
};

// A poll timer that always starts, and a window that shows nothing: for tests of the rules behind
// Connect and Disconnect rather than of what they show.
class NullTimer : public PollTimer {
  public:
    std::uint32_t Start() override { return 1; }
    void RunSoon() override {}
    void Cancel(std::uint32_t) override {}
};

class NullView : public ConnectionView {
  public:
    void ShowButtons(LinkButtons) override {}
    void ShowPortOpenFailure() override {}
};

}  // namespace px340::test
