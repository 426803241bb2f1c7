#include "intake/PollTimerProc.h"

#include "intake/Tick.h"
#include "link/ProcessLinkWin32.h"
#include "ui/LinkDlg.h"

void CALLBACK PollTimerProc(UINT uTimerID, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR) {
    // A cancelled timer may still call once after it was killed; only the current one polls.
    if (uTimerID != px340::linkState.pollTimerId) return;
    px340::RunTick(px340::linkState, px340::pollGate, *reinterpret_cast<CLinkDlg*>(dwUser),
                   GetTickCount64());
}
