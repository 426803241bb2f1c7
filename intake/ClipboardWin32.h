// The newest record line on the clipboard.
#pragma once

#include <windows.h>

namespace px340 {

// How long a clipboard that another program holds open is waited for before the record is left
// off it: long enough for a program that only glances at it.
constexpr DWORD kClipboardWaitMs = 50;

// Puts `line` alone on the clipboard as CF_TEXT in the system's code page, tagged with the
// system's default locale (CF_LOCALE), with `owner` as the clipboard's owner. Returns
// false when the clipboard stayed busy or the line could not be set on it.
bool PutLineOnClipboard(HWND owner, const char* line);

}  // namespace px340
