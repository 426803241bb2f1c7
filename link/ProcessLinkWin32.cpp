/*
 * Builds the shared link state after the port, pause and clock it references.
 */
#include "link/ProcessLinkWin32.h"

#include "link/SerialPortWin32.h"

namespace px340 {

namespace {
SleepPause exchangePause;
PerformanceClock exchangeClock;
SerialPortWin32 linkPort;
}  // namespace

LinkState linkState(linkPort, exchangePause, exchangeClock);

}  // namespace px340
