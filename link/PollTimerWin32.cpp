#include "link/PollTimerWin32.h"

namespace px340 {

std::uint32_t MultimediaPollTimer::Start() {
    // Synchronous killing: once Cancel returns, no call of the timer is running or still to come,
    // and the object may go. Cancel comes after the poll gate has closed, so a call it waits for
    // does not itself wait for the window's thread: it finds the gate closed and returns.
    UINT id =
        timeSetEvent(kPollPeriodMs, kPollResolutionMs, &Fire, reinterpret_cast<DWORD_PTR>(this),
                     TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    currentId_ = id;
    return id;
}

void MultimediaPollTimer::RunSoon() {
    // On the same thread as the periodic calls, so that the gate sees the two as ticks alike.
    soonId_ = timeSetEvent(kSoonDelayMs, kPollResolutionMs, &Fire,
                           reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
}

void MultimediaPollTimer::Cancel(std::uint32_t id) {
    // A call that the platform had already begun for this timer then finds it no longer current.
    UINT current = id;
    currentId_.compare_exchange_strong(current, 0);
    timeKillEvent(id);
    // A one-shot that has fired is gone already; killing it again does nothing.
    if (UINT soon = soonId_.exchange(0)) timeKillEvent(soon);
}

void CALLBACK MultimediaPollTimer::Fire(UINT id, UINT, DWORD_PTR self, DWORD_PTR, DWORD_PTR) {
    const auto* timer = reinterpret_cast<const MultimediaPollTimer*>(self);
    if (id != timer->currentId_ && id != timer->soonId_) return;
    timer->onTick_();
}

}  // namespace px340
