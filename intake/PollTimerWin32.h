// The poll's periodic multimedia timer.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <mutex>
#include <functional>
#include <utility>

#include "intake/PollTimer.h"

namespace px340 {

constexpr UINT kPollPeriodMs = 1000;
constexpr UINT kPollResolutionMs = 10;
constexpr UINT kSoonDelayMs = 1;

// Calls `onTick` once a period on the multimedia timer's thread, from Start until Cancel, and once
// soon after a RunSoon (after several, while the first has not fired, once for them all). Cancel
// must come once the poll gate is closed; whatever it left is killed when the object goes.
class MultimediaPollTimer final : public PollTimer {
  public:
    explicit MultimediaPollTimer(std::function<void()> onTick) : onTick_(std::move(onTick)) {}
    ~MultimediaPollTimer() override;
    MultimediaPollTimer(const MultimediaPollTimer&) = delete;
    MultimediaPollTimer& operator=(const MultimediaPollTimer&) = delete;

    std::uint32_t Start() override;
    void RunSoon() override;
    void Cancel(std::uint32_t id) override;

  private:
    static void CALLBACK Fire(UINT id, UINT, DWORD_PTR self, DWORD_PTR, DWORD_PTR);
    // Whether a call from timer `id` is to tick: a one-shot is claimed by its call, so that nothing
    // kills it afterwards.
    bool Claim(UINT id);
    // The one-shot that has not fired yet, taken so that nothing else kills it.
    UINT TakeSoon();
    // Kills a one-shot that has not fired, once the poll gate is closed: its call, if the
    // platform has begun it, finds it unclaimed and returns at once.
    static void KillSoon(UINT id);

    const std::function<void()> onTick_;
    std::mutex lock_;
    // The periodic timer that may tick. Written by Start and Cancel on the window's thread, read
    // by every call on the timer's thread, all under `lock_`.
    UINT currentId_ = 0;
    // The one-shot of the latest RunSoon until it fires or is killed. Written by RunSoon and
    // Cancel on the window's thread and cleared by its own call on the timer's thread, all under
    // `lock_`.
    UINT soonId_ = 0;
    // While RunSoon makes its one-shot, and whether that one fired before RunSoon knew its
    // identifier. Written by RunSoon and by that call, under `lock_`.
    bool arming_ = false;
    bool firedWhileArming_ = false;
};

}  // namespace px340
