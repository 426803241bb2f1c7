// The newest record line on the clipboard.
#pragma once

#include <windows.h>

#include "intake/ClipboardCourier.h"

namespace px340 {

// How long a clipboard that another program holds open is waited for before the record is left
// off it: long enough for a program that only glances at it.
constexpr DWORD kClipboardWaitMs = 50;

// Puts `line` alone on the clipboard as CF_TEXT in the system's code page, tagged with the
// system's default locale (CF_LOCALE), with `owner` as the clipboard's owner. Returns
// false when the clipboard stayed busy or the line could not be set on it.
bool PutLineOnClipboard(HWND owner, const char* line);

// The record sink's clipboard, owned by the main window.
class WindowClipboard final : public RecordClipboard {
  public:
    // On the window's thread, once the window exists and before the poll can start.
    void Attach(HWND owner) { owner_ = owner; }
    bool Put(const char* line) override { return PutLineOnClipboard(owner_, line); }

  private:
    // Written by Attach on the window's thread before any Connect starts the poll, read on the
    // courier's thread afterwards. A line put after the window went finds no owner, and the
    // clipboard refuses it.
    HWND owner_ = nullptr;
};

}  // namespace px340
