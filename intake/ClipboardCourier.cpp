#include "intake/ClipboardCourier.h"

#include <chrono>
#include <thread>

namespace px340 {

struct ClipboardCourier::Shared {
    explicit Shared(RecordClipboard& target) : clipboard(&target) {}

    std::mutex lock;
    std::condition_variable changed;
    // Written under `lock` by Offer and TryAgain on the poll's thread and by the courier's thread
    // as it takes a line; `ending` by the courier's owner as it goes.
    std::string newest;
    std::uint64_t newestNumber = 0;
    // The newest line the courier tried, and the newest the clipboard took.
    std::uint64_t triedNumber = 0;
    std::uint64_t placedNumber = 0;
    bool tryAgain = false;
    bool busy = false;
    bool ending = false;
    bool ended = false;
    // Read by the courier's thread only while `ending` is false: the owner's clipboard may be
    // gone after.
    RecordClipboard* clipboard;
};

ClipboardCourier::ClipboardCourier(RecordClipboard& clipboard)
    : shared_(std::make_shared<Shared>(clipboard)) {
    std::thread(&ClipboardCourier::Deliver, shared_).detach();
}

ClipboardCourier::~ClipboardCourier() {
    std::unique_lock<std::mutex> lock(shared_->lock);
    shared_->ending = true;
    shared_->changed.notify_all();
    shared_->changed.wait_for(lock, std::chrono::milliseconds(kEndWaitMs),
                              [&] { return shared_->ended; });
}

void ClipboardCourier::Offer(const char* line) {
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->newest = line;
    ++shared_->newestNumber;
    shared_->changed.notify_all();
}

void ClipboardCourier::TryAgain() {
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->tryAgain = true;
    shared_->changed.notify_all();
}

void ClipboardCourier::AwaitSettled() {
    while (!AwaitSettledFor(kEndWaitMs)) {
    }
}

bool ClipboardCourier::AwaitSettledFor(unsigned ms) {
    std::unique_lock<std::mutex> lock(shared_->lock);
    return shared_->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        const bool retryDue = shared_->tryAgain && shared_->placedNumber != shared_->newestNumber;
        return shared_->ended ||
               (!shared_->busy && !retryDue && shared_->triedNumber == shared_->newestNumber);
    });
}

void ClipboardCourier::Deliver(std::shared_ptr<Shared> shared) {
    std::unique_lock<std::mutex> lock(shared->lock);
    std::uint64_t& placedNumber = shared->placedNumber;
    for (;;) {
        shared->changed.wait(lock, [&] {
            const bool retry = shared->tryAgain && placedNumber != shared->newestNumber;
            return shared->ending || shared->triedNumber != shared->newestNumber || retry;
        });
        shared->tryAgain = false;
        if (shared->ending) break;
        if (placedNumber == shared->newestNumber) {
            shared->triedNumber = placedNumber;
            continue;
        }
        const std::string line = shared->newest;
        const std::uint64_t number = shared->newestNumber;
        RecordClipboard* clipboard = shared->clipboard;
        shared->busy = true;
        lock.unlock();
        const bool placed = clipboard->Put(line.c_str());
        lock.lock();
        shared->busy = false;
        shared->triedNumber = number;
        if (placed) placedNumber = number;
        shared->changed.notify_all();
    }
    shared->ended = true;
    shared->changed.notify_all();
}

}  // namespace px340
