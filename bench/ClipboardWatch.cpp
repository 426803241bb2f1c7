#include "bench/ClipboardWatch.h"

#include <windows.h>

namespace px340::bench {

namespace {

// False while another program holds the clipboard open.
bool ReadClipboardText(std::string& text) {
    if (!OpenClipboard(nullptr)) return false;
    text.clear();
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* bytes = static_cast<const char*>(GlobalLock(data))) text = bytes;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return true;
}

}  // namespace

ClipboardWatch::ClipboardWatch(const standin::StandinPeerWin32& clock)
    : clock_(clock), thread_([this] { Watch(); }) {}

ClipboardWatch::~ClipboardWatch() {
    stopping_ = true;
    thread_.join();
}

void ClipboardWatch::Watch() {
    DWORD seen = GetClipboardSequenceNumber();
    std::string text;
    while (!stopping_) {
        // The number moves when the utility empties the clipboard, while it still holds it
        // open: the text is read, and stamped, once the utility has let go of it.
        DWORD sequence = GetClipboardSequenceNumber();
        if (sequence != seen && ReadClipboardText(text)) {
            standin::Millis at = clock_.Now();
            seen = sequence;
            if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
                text.resize(text.size() - 2);
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.emplace(text, at);
        }
        Sleep(1);
    }
}

std::optional<standin::Millis> ClipboardWatch::SeenAt(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = seen_.find(line);
    if (found == seen_.end()) return std::nullopt;
    return found->second;
}

std::optional<standin::Millis> ClipboardWatch::WaitFor(const std::string& line,
                                                       standin::Millis timeout) {
    standin::Millis deadline = clock_.Now() + timeout;
    while (clock_.Now() < deadline) {
        if (auto at = SeenAt(line)) return at;
        Sleep(5);
    }
    return SeenAt(line);
}

}  // namespace px340::bench
