// Watches the clipboard from a thread of its own and notes, on the stand-in's clock, the first
// moment each text was on it.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "standin/StandinPeerWin32.h"

namespace px340::bench {

class ClipboardWatch {
  public:
    // `clock` is the peer whose Now() stamped the stores and the frames, so that one clock
    // measures every interval.
    explicit ClipboardWatch(const standin::StandinPeerWin32& clock);
    ~ClipboardWatch();
    ClipboardWatch(const ClipboardWatch&) = delete;
    ClipboardWatch& operator=(const ClipboardWatch&) = delete;

    // When `line` (without its CR LF) was first read off the clipboard, if it has been.
    std::optional<standin::Millis> SeenAt(const std::string& line);
    // Waits up to `timeout` for `line` to be seen.
    std::optional<standin::Millis> WaitFor(const std::string& line, standin::Millis timeout);

  private:
    void Watch();

    const standin::StandinPeerWin32& clock_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, standin::Millis> seen_;
    std::thread thread_;
};

}  // namespace px340::bench
