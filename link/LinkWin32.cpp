/*
 * Defines the link's objects, the state after those it references.
 */
#include "link/LinkWin32.h"

namespace px340 {

namespace {
SleepPause exchangePause;
}

SerialPortWin32 linkPort;
LinkState linkState(linkPort, exchangePause);
PollGate pollGate;

}  // namespace px340
