// The record log: a multi-line edit control whose text is the log.
#pragma once

#include <windows.h>

namespace px340 {

// Adds `line` (8-bit text in the system's code page) after the last character of the log's
// text, keeps the operator's selection, and brings the newest line into view. Runs on the
// thread that owns the control.
void AppendLineToLog(HWND log, const char* line);

// Replaces the log's whole text with `text` (UTF-16), without scrolling.
void ReplaceLogText(HWND log, const wchar_t* text);

}  // namespace px340
