// A window object: the handle of the platform's window and the few operations done on it.
#pragma once

#include <windows.h>

#include "framework/CmdTarget.h"
#include "framework/Menu.h"

class CWnd : public CCmdTarget {
  public:
    // The platform's window while it exists, null before it is created and after it is gone.
    HWND m_hWnd = nullptr;

    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    // The window's own system menu (revert = FALSE) or a reset copy; a null menu when it has none.
    CMenu GetSystemMenu(BOOL revert) const { return CMenu(::GetSystemMenu(m_hWnd, revert)); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    HICON SetIcon(HICON icon, BOOL big) {
        return reinterpret_cast<HICON>(
            SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
    }

  protected:
    // Called by a handler that leaves the message to the platform's default handling as well.
    void Default() { defaultRequested_ = true; }
    // For the window procedure: runs the tables' handler and says whether the platform's
    // default handling is still wanted (no handler, or the handler called Default).
    bool DispatchWantsDefault(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  private:
    bool defaultRequested_ = false;
};
