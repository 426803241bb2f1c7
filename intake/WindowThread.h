// The thread that owns the main window, as the poll's hand-offs and its stop need it.
#pragma once

#include <functional>

namespace px340 {

// The thread that owns the main window: the only one that may change the log. Work that another
// thread hands it waits there until the thread serves it.
class WindowThread {
  public:
    virtual ~WindowThread() = default;
    // Runs `task` there and returns once it has run; returns false, without running it, when the
    // window is gone. Called on that thread itself, it runs `task` at once.
    virtual bool Run(const std::function<void()>& task) = 0;
    // On that thread, while it waits for the poll, for up to `ms`: it keeps carrying out the work
    // that a tick hands it (the log's part of every hand-off), so that the tick can finish.
    virtual void ServeFor(unsigned ms) = 0;
};

}  // namespace px340
