#include "link/ProcessLinkWin32.h"

namespace px340 {

namespace {
SleepPause exchangePause;
PerformanceClock exchangeClock;
}  // namespace

SerialPortWin32 linkPort;
LinkState linkState(linkPort, exchangePause, exchangeClock);
PollGate pollGate;

}  // namespace px340
