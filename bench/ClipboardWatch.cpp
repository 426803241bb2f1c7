#include "bench/ClipboardWatch.h"

#include <utility>

#include "win32/Paste.h"

namespace px340::bench {

ClipboardWatch::ClipboardWatch(const standin::StandinPeerWin32& clock)
    : clock_(clock), listening_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    listener_ = std::thread([this] { Listen(); });
    // A change made before the listener has its window would go unannounced.
    WaitForSingleObject(listening_.get(), 10000);
    poller_ = std::thread([this] { Poll(); });
}

ClipboardWatch::~ClipboardWatch() {
    stopping_ = true;
    poller_.join();
    if (DWORD id = listenerThreadId_) PostThreadMessageW(id, WM_QUIT, 0, 0);
    listener_.join();
}

void ClipboardWatch::Poll() {
    DWORD seen = GetClipboardSequenceNumber();
    while (!stopping_) {
        // The number moves when the utility empties the clipboard, while it still holds it
        // open: the text is read, and stamped, once the utility has let go of it. The paste
        // tries once, so that the next try is this loop's, 1 ms on.
        DWORD sequence = GetClipboardSequenceNumber();
        Pasted pasted;
        if (sequence != seen) pasted = Paste(PasteFormats::Text, 0);
        if (pasted.opened) {
            standin::Millis at = clock_.Now();
            seen = sequence;
            std::string& text = pasted.text;
            if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
                text.resize(text.size() - 2);
            std::lock_guard<std::mutex> lock(mutex_);
            read_.emplace(std::move(text), Read{at, pasted.sequence});
        }
        Sleep(1);
    }
}

void ClipboardWatch::Listen() {
    HWND window =
        CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window) AddClipboardFormatListener(window);
    MSG msg;
    // The queue exists once a window does: the quit message can be posted from now on.
    listenerThreadId_ = GetCurrentThreadId();
    SetEvent(listening_.get());
    while (window && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != WM_CLIPBOARDUPDATE) continue;
        standin::Millis at = clock_.Now();
        DWORD sequence = GetClipboardSequenceNumber();
        std::lock_guard<std::mutex> lock(mutex_);
        announced_.emplace(sequence, at);
    }
    if (window) {
        RemoveClipboardFormatListener(window);
        DestroyWindow(window);
    }
}

std::optional<standin::Millis> ClipboardWatch::SeenAt(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = read_.find(line);
    if (found == read_.end()) return std::nullopt;
    return found->second.at;
}

std::optional<standin::Millis> ClipboardWatch::AnnouncedAt(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = read_.find(line);
    if (found == read_.end()) return std::nullopt;
    auto announced = announced_.find(found->second.sequence);
    if (announced == announced_.end()) return std::nullopt;
    return announced->second;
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
