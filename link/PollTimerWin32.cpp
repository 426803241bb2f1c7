#include "link/PollTimerWin32.h"

namespace px340 {

std::uint32_t MultimediaPollTimer::Start() {
    return timeSetEvent(kPollPeriodMs, kPollResolutionMs, callback_, userValue_, TIME_PERIODIC);
}

void MultimediaPollTimer::Cancel(std::uint32_t id) {
    // Not TIME_KILL_SYNCHRONOUS: that would wait here for a callback that may itself be waiting
    // for this thread. The poll gate has already brought any running tick to its end.
    timeKillEvent(id);
}

void SentMessageWait::ServeWindowFor(unsigned ms) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_SENDMESSAGE) == WAIT_OBJECT_0) {
        // Peeking runs the messages sent from other threads; nothing posted is taken.
        MSG msg;
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

}  // namespace px340
