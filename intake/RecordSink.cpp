#include "intake/RecordSink.h"

namespace px340 {

bool RecordSink::AppendRecord(const char* line, std::uint64_t epoch, std::uint32_t index) {
    bool appended = false;
    window_.Run([&] {
        // Connect runs on the window's thread too: one that came since the hand-off began voids
        // the line, and none can come between the cursor's raise and the append.
        if (!RaiseCursor(state_, epoch, index)) return;
        log_.Append(line);
        appended = true;
    });
    if (!appended) return false;
    courier_.Offer(line);
    log_.Redraw();
    return true;
}

void RecordSink::ShowCleared() {
    window_.Run([&] { log_.ShowCleared(); });
}

}  // namespace px340
