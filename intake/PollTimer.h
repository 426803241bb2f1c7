// The poll's timer, as the platform gives one.
#pragma once

#include <cstdint>

namespace px340 {

class PollTimer {
  public:
    virtual ~PollTimer() = default;
    // Starts the periodic tick and returns its identifier, or 0 when the platform refuses.
    virtual std::uint32_t Start() = 0;
    // One tick as soon as the timer's thread is free, beside the periodic ones: what the
    // operator asks is carried out at once, not at the next period.
    virtual void RunSoon() = 0;
    virtual void Cancel(std::uint32_t id) = 0;
};

}  // namespace px340
