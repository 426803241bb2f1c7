// The process-wide link of the program: its one serial port, state and poll gate.
#pragma once

#include "link/LinkState.h"
#include "link/PollGate.h"
#include "link/SerialPortWin32.h"

namespace px340 {

extern SerialPortWin32 linkPort;
extern LinkState linkState;
extern PollGate pollGate;

}  // namespace px340
