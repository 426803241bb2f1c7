// Watches the clipboard from threads of its own and notes, on the stand-in's clock, when each
// text came onto it, two ways: when the change was announced, and when it could be read back.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "standin/StandinPeerWin32.h"
#include "win32/UniqueHandle.h"

namespace px340::bench {

class ClipboardWatch {
  public:
    // `clock` is the peer whose Now() stamped the stores and the frames, so that one clock
    // measures every interval.
    explicit ClipboardWatch(const standin::StandinPeerWin32& clock);
    ~ClipboardWatch();
    ClipboardWatch(const ClipboardWatch&) = delete;
    ClipboardWatch& operator=(const ClipboardWatch&) = delete;

    // When `line` (without its CR LF) was first read off the clipboard, if it has been. The read
    // polls the sequence number every 1 ms and opens the clipboard, which under Wine first waits
    // for the clipboard's owner's window thread to answer a message of the X11 driver's (at most
    // once per 2 s per process): the owner's drawing is then waited for too.
    std::optional<standin::Millis> SeenAt(const std::string& line);
    // When the change that put `line` there was announced (WM_CLIPBOARDUPDATE, which the
    // clipboard's closing posts to listeners), if it was and `line` has been read: the moment
    // the text was on the clipboard, as near as a program can see it without opening it.
    std::optional<standin::Millis> AnnouncedAt(const std::string& line);
    // Waits up to `timeout` for `line` to be seen.
    std::optional<standin::Millis> WaitFor(const std::string& line, standin::Millis timeout);

  private:
    void Poll();
    void Listen();

    const standin::StandinPeerWin32& clock_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    // Both under `mutex_`: `read_` written by the polling thread, `announced_` by the listening
    // thread; either read by the bench's thread. A text's sequence number is the one it was read
    // under, which the closing that announced it had set.
    struct Read {
        standin::Millis at;
        DWORD sequence;
    };
    std::map<std::string, Read> read_;
    std::map<DWORD, standin::Millis> announced_;
    // Set by the listening thread before it takes its first message, read by the destructor to
    // end it; `listening_` is signalled once it is set.
    std::atomic<DWORD> listenerThreadId_{0};
    UniqueHandle listening_;
    std::thread poller_, listener_;
};

}  // namespace px340::bench
