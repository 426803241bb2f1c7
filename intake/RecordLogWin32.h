// The record log: a multi-line edit control whose text is the log.
#pragma once

#include <windows.h>

#include "intake/RecordSink.h"

namespace px340 {

// Adds `line` (8-bit text in the system's code page) after the last character of the log's
// text, keeps the operator's selection and caret, and brings the newest line into view unless
// the operator has scrolled up to read. Runs on the thread that owns the control. What it
// changed is drawn once RedrawLog is called, so that the caller can first finish what must not
// wait for the drawing.
void AppendLineToLog(HWND log, const char* line);

// Has the log drawn anew, scroll bar included, when its thread next idles. Callable from any
// thread: it only marks the log as out of date.
void RedrawLog(HWND log);

// Replaces the log's whole text with `text` (UTF-16), without scrolling.
void ReplaceLogText(HWND log, const wchar_t* text);

// The record sink's log: an edit control of the main window.
class EditControlLog final : public RecordLog {
  public:
    // On the window's thread, once the control exists and before the poll can start.
    void Attach(HWND log) { log_ = log; }
    void Append(const char* line) override { AppendLineToLog(log_, line); }
    void Redraw() override { RedrawLog(log_); }
    void ShowCleared() override { ReplaceLogText(log_, L"База очищена...\r\n"); }

  private:
    // Written by Attach on the window's thread before any Connect starts the poll, read by both
    // threads afterwards. The control is destroyed only after Disconnect has stopped the poll.
    HWND log_ = nullptr;
};

}  // namespace px340
