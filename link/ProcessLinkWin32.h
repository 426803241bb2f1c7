// The process-wide line of the program: its state, over its one serial port.
#pragma once

#include "link/LinkState.h"

namespace px340 {

extern LinkState linkState;

}  // namespace px340
