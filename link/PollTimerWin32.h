// The poll's periodic multimedia timer.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <functional>
#include <utility>

#include "link/Connection.h"

namespace px340 {

constexpr UINT kPollPeriodMs = 1000;
constexpr UINT kPollResolutionMs = 10;
constexpr UINT kSoonDelayMs = 1;

// Calls `onTick` once a period on the multimedia timer's thread, from Start until Cancel. Cancel
// must come once the poll gate is closed, and before the object goes.
class MultimediaPollTimer final : public PollTimer {
  public:
    explicit MultimediaPollTimer(std::function<void()> onTick) : onTick_(std::move(onTick)) {}
    MultimediaPollTimer(const MultimediaPollTimer&) = delete;
    MultimediaPollTimer& operator=(const MultimediaPollTimer&) = delete;

    std::uint32_t Start() override;
    void RunSoon() override;
    void Cancel(std::uint32_t id) override;

  private:
    static void CALLBACK Fire(UINT id, UINT, DWORD_PTR self, DWORD_PTR, DWORD_PTR);

    const std::function<void()> onTick_;
    // The timer that may tick. Written by Start and Cancel on the window's thread, read by every
    // call on the timer's thread: a call from a timer that is no longer the current one is
    // ignored.
    std::atomic<UINT> currentId_{0};
    // The one-shot timer of the latest RunSoon. Written by RunSoon and Cancel on the window's
    // thread, read by every call on the timer's thread.
    std::atomic<UINT> soonId_{0};
};

}  // namespace px340
