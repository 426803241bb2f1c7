#include "intake/PollTickWin32.h"

#include <windows.h>

#include "intake/Tick.h"
#include "link/ProcessLinkWin32.h"

namespace px340 {

void RunPollTick(RecordSink& sink) {
    RunTick(linkState, pollGate, sink, GetTickCount64());
}

}  // namespace px340
