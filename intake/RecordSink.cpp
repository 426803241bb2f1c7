#include "intake/RecordSink.h"

namespace px340 {

bool RecordSink::AppendRecord(const RecordLine& line, std::uint64_t epoch, std::uint32_t index) {
    bool appended = false;
    window_.Run([&] {
        // Connect runs on the window's thread too: one that came since the hand-off began voids
        // the line, and none can come between the cursor's raise and the append.
        if (!RaiseCursor(state_, epoch, index)) return;
        log_.Append(line.text);
        appended = true;
    });
    if (!appended) return false;
    courier_.Offer(line.text);
    // Emptying the clipboard waits for its owner, this window's thread once a record is there:
    // drawing the log first would hold the line back for as long as the drawing takes. An owner
    // that does not answer holds the log back no longer than this.
    courier_.AwaitSettledFor(kClipboardBeforeDrawingMs);
    log_.Redraw();
    return true;
}

void RecordSink::ShowCleared() {
    window_.Run([&] { log_.ShowCleared(); });
}

}  // namespace px340
