#include "intake/RecordSink.h"

namespace px340 {

bool RecordSink::AppendRecord(const char* line, std::uint64_t epoch, std::uint32_t index) {
    return HandOn(line, epoch, index, true);
}

void RecordSink::CatchUp() {
    PlaceNewest(true);
}

bool RecordSink::HandOn(const char* line, std::uint64_t epoch, std::uint32_t index,
                        bool mayWaitForClipboard) {
    bool appended = false;
    window_.Run([&] {
        // A Clear or Connect runs on the window's thread too: one that came between the tick's
        // count and now voids the line, and none can come between the cursor's raise and the
        // append.
        if (!RaiseCursor(state_, epoch, index)) return;
        log_.Append(line);
        std::lock_guard<std::mutex> lock(newestLock_);
        newest_ = line;
        ++newestNumber_;
        appended = true;
    });
    if (!appended) return false;
    // Emptying the clipboard waits for the window's thread, its owner: the log is drawn after the
    // line is on the clipboard, so that the drawing is not waited for.
    PlaceNewest(mayWaitForClipboard);
    log_.Redraw();
    return true;
}

void RecordSink::PlaceNewest(bool mayWait) {
    std::unique_lock<std::mutex> turn(clipboardTurn_, std::defer_lock);
    if (mayWait) {
        turn.lock();
    } else if (!turn.try_lock()) {
        return;
    }
    std::string line;
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(newestLock_);
        if (placedNumber_ == newestNumber_) return;
        line = newest_;
        number = newestNumber_;
    }
    if (!clipboard_.Put(line.c_str())) return;
    std::lock_guard<std::mutex> lock(newestLock_);
    placedNumber_ = number;
}

}  // namespace px340
