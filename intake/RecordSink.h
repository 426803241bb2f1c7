// The hand-off of each record line: into the log on the window's thread, then onto the clipboard.
#pragma once

#include <cstdint>

#include "intake/ClipboardCourier.h"
#include "intake/PollGate.h"
#include "intake/Tick.h"
#include "link/Connection.h"
#include "intake/WindowThread.h"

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
    // On the window's thread: the whole text becomes the line that says the terminal's records
    // were erased.
    virtual void ShowCleared() = 0;
};

// How long a hand-off waits for the clipboard before it has the log drawn.
constexpr unsigned kClipboardBeforeDrawingMs = 30;

// Takes each record line of the poll, and the outcomes of Clear and Connect, on the poll's thread.
class RecordSink final : public RecordTaker {
  public:
    RecordSink(PollGate& gate, WindowThread& window, ConnectionView& view, RecordLog& log,
               RecordClipboard& clipboard)
        : gate_(gate), window_(window), view_(view), log_(log), courier_(clipboard) {}

    // Appends the line on the window's thread, then hands it to the clipboard's courier and has
    // the log drawn. False when the window is gone.
    bool AppendRecord(const RecordLine& line) override;
    void ShowCleared() override;
    void ShowConnected() override;
    // A line that could not be put on the clipboard is tried again, unless a newer one took its
    // place.
    void CatchUp() override { courier_.TryAgain(); }
    // Waits until the clipboard holds the newest line, or refused it. For tests.
    void AwaitClipboard() { courier_.AwaitSettled(); }

  private:
    PollGate& gate_;
    WindowThread& window_;
    ConnectionView& view_;
    RecordLog& log_;
    ClipboardCourier courier_;
};

}  // namespace px340
