#include "intake/RecordSink.h"

namespace px340 {

bool RecordSink::AppendRecord(const char* line, std::uint64_t epoch) {
    bool appended = false;
    window_.Run([&] {
        // A Clear or Connect runs on the window's thread too: one that came between the tick's
        // count and now voids the line, and none can come between this check and the append.
        if (!EpochIsCurrent(state_, epoch)) return;
        log_.Append(line);
        appended = true;
    });
    if (!appended) return false;
    // Emptying the clipboard waits for the window's thread, its owner: the log is drawn after the
    // line is on the clipboard, so that the drawing is not waited for.
    clipboard_.Put(line);
    log_.Redraw();
    return true;
}

}  // namespace px340
