// The process-wide link of the program: its state, over its one serial port, and its poll gate.
#pragma once

#include "link/LinkState.h"
#include "link/PollGate.h"

namespace px340 {

extern LinkState linkState;
extern PollGate pollGate;

}  // namespace px340
