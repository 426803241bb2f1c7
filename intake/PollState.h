// What the poll carries from one tick to the next. Written and read by ticks alone, on the poll's
// thread: Connect's exchanges and Clear run in ticks too, and ticks never overlap (PollGate), so
// nothing else can come between a hand-off and the cursor it raises.
#pragma once

#include <cstdint>

#include "intake/PollMemory.h"

namespace px340 {

struct PollState {
    // How the link has been, and what the terminal held below the cursor.
    PollMemory memory;
    // The index of the next record to fetch. Set by Connect's exchanges and by Clear, raised by
    // the tick once a record's hand-off has returned.
    std::uint32_t cursor = 0;
};

}  // namespace px340
