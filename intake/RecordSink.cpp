#include "intake/RecordSink.h"

namespace px340 {

bool RecordSink::AppendRecord(const RecordLine& line) {
    if (!window_.Run([&] { log_.Append(line.text); })) return false;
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

void RecordSink::ShowConnected() {
    // Disconnect closes the gate on the window's thread before it serves the tick's work: read
    // there, an open gate means no Disconnect came since these exchanges began.
    window_.Run([&] {
        if (gate_.IsOpen()) view_.ShowButtons(LinkButtons::Connected);
    });
}

}  // namespace px340
