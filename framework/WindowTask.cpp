#include "framework/WindowTask.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace fw {

namespace {

UINT TaskMessage() {
    static const UINT message = RegisterWindowMessageW(L"PX340.WindowTask");
    return message;
}

constexpr LRESULT kTaskRan = 0x7A5C;

// The message is registered by name, so any program on the desktop can send it with any value:
// only the address of a task that a thread of this process is handing over right now is run.
std::mutex pendingLock;
// Added by RunOnWindowThread before it sends the message and taken out by whichever comes first:
// the window's thread when it runs the task, or the sender when the message has returned. Both
// under `pendingLock`.
std::vector<const std::function<void()>*> pendingTasks;

// Takes `task` out of the pending ones; false when it was not among them.
bool TakePending(const std::function<void()>* task) {
    std::lock_guard<std::mutex> lock(pendingLock);
    auto found = std::find(pendingTasks.begin(), pendingTasks.end(), task);
    if (found == pendingTasks.end()) return false;
    pendingTasks.erase(found);
    return true;
}

}  // namespace

bool RunOnWindowThread(HWND window, const std::function<void()>& task) {
    if (!IsWindow(window)) return false;
    {
        std::lock_guard<std::mutex> lock(pendingLock);
        pendingTasks.push_back(&task);
    }
    SendMessageW(window, TaskMessage(), 0, reinterpret_cast<LPARAM>(&task));
    // Still pending: the window was gone before it took the message, and nothing ran.
    return !TakePending(&task);
}

void ServeSentMessagesFor(unsigned ms) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_SENDMESSAGE) == WAIT_OBJECT_0) {
        // Peeking runs the messages sent from other threads; nothing posted is taken.
        MSG msg;
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

bool RunWindowTask(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    if (message != TaskMessage()) return false;
    const auto* task = reinterpret_cast<const std::function<void()>*>(lParam);
    result = 0;
    if (!TakePending(task)) return true;
    (*task)();
    result = kTaskRan;
    return true;
}

}  // namespace fw
