#include "intake/PollTimerWin32.h"

namespace px340 {

MultimediaPollTimer::~MultimediaPollTimer() {
    UINT periodic = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::swap(periodic, currentId_);
    }
    if (periodic) timeKillEvent(periodic);
    KillSoon(TakeSoon());
}

std::uint32_t MultimediaPollTimer::Start() {
    // Synchronous killing: once Cancel returns, no call of the timer is running or still to come,
    // and the object may go. Cancel comes after the poll gate has closed, so a call it waits for
    // does not itself wait for the window's thread: it finds the gate closed and returns.
    const UINT id =
        timeSetEvent(kPollPeriodMs, kPollResolutionMs, &Fire, reinterpret_cast<DWORD_PTR>(this),
                     TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    std::lock_guard<std::mutex> lock(lock_);
    currentId_ = id;
    return id;
}

void MultimediaPollTimer::RunSoon() {
    {
        // One that has not fired yet carries out whatever was asked since, so it stays: killing
        // it here could wait on the timer's thread, which runs every call of every timer and may
        // be in a tick waiting for this very thread.
        std::lock_guard<std::mutex> lock(lock_);
        if (soonId_ != 0 || arming_) return;
        arming_ = true;
        firedWhileArming_ = false;
    }
    // On the same thread as the periodic calls, so that the gate sees the two as ticks alike.
    const UINT id =
        timeSetEvent(kSoonDelayMs, kPollResolutionMs, &Fire, reinterpret_cast<DWORD_PTR>(this),
                     TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
    std::lock_guard<std::mutex> lock(lock_);
    arming_ = false;
    soonId_ = firedWhileArming_ ? 0 : id;
}

void MultimediaPollTimer::Cancel(std::uint32_t id) {
    {
        // A call that the platform had already begun for this timer then finds it no longer
        // current.
        std::lock_guard<std::mutex> lock(lock_);
        if (currentId_ == id) currentId_ = 0;
    }
    timeKillEvent(id);
    KillSoon(TakeSoon());
}

UINT MultimediaPollTimer::TakeSoon() {
    std::lock_guard<std::mutex> lock(lock_);
    UINT soon = 0;
    std::swap(soon, soonId_);
    return soon;
}

void MultimediaPollTimer::KillSoon(UINT id) {
    if (id) timeKillEvent(id);
}

bool MultimediaPollTimer::Claim(UINT id) {
    std::lock_guard<std::mutex> lock(lock_);
    if (id == 0) return false;
    if (id == soonId_) {
        soonId_ = 0;
        return true;
    }
    if (id == currentId_) return true;
    // Every earlier timer has been killed or has fired, so a call from a timer not yet known
    // comes from the one-shot RunSoon is making, before its identifier was stored.
    if (arming_) firedWhileArming_ = true;
    return arming_;
}

void CALLBACK MultimediaPollTimer::Fire(UINT id, UINT, DWORD_PTR self, DWORD_PTR, DWORD_PTR) {
    auto* timer = reinterpret_cast<MultimediaPollTimer*>(self);
    if (timer->Claim(id)) timer->onTick_();
}

}  // namespace px340
