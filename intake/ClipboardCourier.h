// Carries the newest record line to the clipboard from a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace px340 {

// The clipboard, which holds the newest record line for pasting elsewhere.
class RecordClipboard {
  public:
    virtual ~RecordClipboard() = default;
    // Leaves `line` alone on the clipboard; false when another program kept it busy or the line
    // could not be set there.
    virtual bool Put(const char* line) = 0;
};

// Emptying the clipboard waits until its owner, which may be another program, has answered: one
// that has stopped taking messages holds up whoever empties it next, for as long as it hangs.
// So the clipboard is filled on a thread that nothing else waits for: the poll, the log and the
// buttons go on meanwhile, and once the owner answers again the newest line is put there.
class ClipboardCourier {
  public:
    // How long the courier's end waits for a Put under way before it leaves the thread to
    // itself: a program that ends must not wait on another that hangs.
    static constexpr unsigned kEndWaitMs = 200;

    explicit ClipboardCourier(RecordClipboard& clipboard);
    ~ClipboardCourier();
    ClipboardCourier(const ClipboardCourier&) = delete;
    ClipboardCourier& operator=(const ClipboardCourier&) = delete;

    // `line` is the newest: it takes the place of any line not yet put there.
    void Offer(const char* line);
    // A line the clipboard refused (another program held it open) is tried again, unless a
    // newer one has taken its place.
    void TryAgain();
    // Waits until the courier has nothing it could still do without a TryAgain: every line
    // offered was put there or refused. For tests and benchmarks.
    void AwaitSettled();
    // The same for at most `ms`; false when the courier was still at work then.
    bool AwaitSettledFor(unsigned ms);

  private:
    struct Shared;
    static void Deliver(std::shared_ptr<Shared> shared);

    // Shared with the courier's thread, which may outlive this object when a Put never returns.
    std::shared_ptr<Shared> shared_;
};

}  // namespace px340
