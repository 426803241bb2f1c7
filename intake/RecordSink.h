// The hand-off of each record line: into the log on the window's thread, then onto the clipboard.
#pragma once

#include <cstdint>
#include <functional>

#include "intake/Tick.h"
#include "link/LinkState.h"

namespace px340 {

// The thread that owns the main window: the only one that may change the log.
class WindowThread {
  public:
    virtual ~WindowThread() = default;
    // Runs `task` there and returns once it has run; returns false, without running it, when the
    // window is gone.
    virtual bool Run(const std::function<void()>& task) = 0;
};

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
    // Leaves `line` alone on the clipboard, unless another program keeps it busy.
    virtual void Put(const char* line) = 0;
};

// Takes each record line of the poll, on the poll's thread.
class RecordSink final : public RecordTaker {
  public:
    RecordSink(LinkState& state, WindowThread& window, RecordLog& log, RecordClipboard& clipboard)
        : state_(state), window_(window), log_(log), clipboard_(clipboard) {}

    // Appends the line on the window's thread if `epoch` is still the cursor's there, then puts it
    // on the clipboard and has the log drawn. A line refused there reaches neither.
    bool AppendRecord(const char* line, std::uint64_t epoch) override;

  private:
    LinkState& state_;
    WindowThread& window_;
    RecordLog& log_;
    RecordClipboard& clipboard_;
};

}  // namespace px340
