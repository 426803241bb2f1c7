// Hands a piece of work to the thread that owns a window and waits until it has run there; and
// lets that thread, while it waits itself, carry out what other threads hand it.
#pragma once

#include <windows.h>

#include <functional>

namespace fw {

// Runs `task` on `window`'s thread; returns false, without running it, when the window is gone.
// The owning thread runs it whenever it takes sent messages, inside modal loops too.
bool RunOnWindowThread(HWND window, const std::function<void()>& task);

// Serves the messages that other threads send to this thread's windows, the tasks among them,
// for up to `ms`; nothing posted is taken.
void ServeSentMessagesFor(unsigned ms);

// Called first by the dialog procedure, which serves every window of the program: true when the
// message was a task, which it has then run.
bool RunWindowTask(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

}  // namespace fw
