// The hand-off of each record line: into the log on the window's thread, then onto the clipboard.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "intake/Tick.h"
#include "link/LinkState.h"
#include "link/WindowThread.h"

namespace px340 {

// The log that the operator reads.
class RecordLog {
  public:
    virtual ~RecordLog() = default;
    // On the window's thread: adds `line` after the log's last character. What changed is drawn
    // once Redraw is called.
    virtual void Append(const char* line) = 0;
    // From any thread.
    virtual void Redraw() = 0;
};

// The clipboard, which holds the newest record line for pasting elsewhere.
class RecordClipboard {
  public:
    virtual ~RecordClipboard() = default;
    // Leaves `line` alone on the clipboard; false when another program kept it busy or the line
    // could not be set there.
    virtual bool Put(const char* line) = 0;
};

// Takes each record line of the poll, on the poll's thread, and of Clear, on the window's.
class RecordSink final : public RecordTaker {
  public:
    RecordSink(LinkState& state, WindowThread& window, RecordLog& log, RecordClipboard& clipboard)
        : state_(state), window_(window), log_(log), clipboard_(clipboard), fromWindow_(*this) {}

    // On the poll's thread: appends the line and raises the cursor past `index` on the window's
    // thread if `epoch` is still the cursor's there, then puts the line on the clipboard and has
    // the log drawn. A line refused there reaches neither.
    bool AppendRecord(const char* line, std::uint64_t epoch, std::uint32_t index) override;
    // A line that could not be put on the clipboard is tried again, unless a newer one took its
    // place.
    void CatchUp() override;

    // The same hand-off for Clear, which runs on the window's thread. There the clipboard is not
    // waited for: emptying it waits for the window's thread, its owner, if the poll's thread is
    // putting a line there meanwhile. A line left off it is placed by the next tick.
    RecordTaker& FromWindowThread() { return fromWindow_; }

  private:
    class WindowThreadTaker final : public RecordTaker {
      public:
        explicit WindowThreadTaker(RecordSink& sink) : sink_(sink) {}
        bool AppendRecord(const char* line, std::uint64_t epoch, std::uint32_t index) override {
            return sink_.HandOn(line, epoch, index, false);
        }

      private:
        RecordSink& sink_;
    };

    bool HandOn(const char* line, std::uint64_t epoch, std::uint32_t index,
                bool mayWaitForClipboard);
    void PlaceNewest(bool mayWait);

    LinkState& state_;
    WindowThread& window_;
    RecordLog& log_;
    RecordClipboard& clipboard_;
    WindowThreadTaker fromWindow_;

    // Held across every Put, so that the clipboard's lines are put one at a time and the last one
    // put is the newest taken. The poll's thread waits for it; the window's thread only tries it.
    std::mutex clipboardTurn_;
    // Guards the three below, never across a Put.
    std::mutex newestLock_;
    // The newest line the log took, and its number in the log's order: written by the window's
    // thread as it appends (the order is the log's).
    std::string newest_;
    std::uint64_t newestNumber_ = 0;
    // The number of the newest line put on the clipboard: written by whichever thread put it.
    std::uint64_t placedNumber_ = 0;
};

}  // namespace px340
