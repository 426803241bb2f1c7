// The poll timer's callback: one tick per period, on the multimedia timer's thread.
#pragma once

#include <windows.h>

// `dwUser` is the main window object, which takes each record line.
void CALLBACK PollTimerProc(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                            DWORD_PTR dw2);
