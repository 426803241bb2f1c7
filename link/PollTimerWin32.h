// The poll's periodic multimedia timer.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include "link/Connection.h"

namespace px340 {

constexpr UINT kPollPeriodMs = 1000;
constexpr UINT kPollResolutionMs = 10;

class MultimediaPollTimer final : public PollTimer {
  public:
    MultimediaPollTimer(LPTIMECALLBACK callback, DWORD_PTR userValue)
        : callback_(callback), userValue_(userValue) {}
    std::uint32_t Start() override;
    void Cancel(std::uint32_t id) override;

  private:
    LPTIMECALLBACK callback_;
    DWORD_PTR userValue_;
};

// Serves the messages that other threads send to this thread's windows, for up to `ms`.
class SentMessageWait final : public WindowWait {
  public:
    void ServeWindowFor(unsigned ms) override;
};

}  // namespace px340
