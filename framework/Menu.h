// A menu that the window owns (the system menu): wrapped, never destroyed here.
#pragma once

#include <windows.h>

class CMenu {
  public:
    explicit CMenu(HMENU menu = nullptr) : m_hMenu(menu) {}

    explicit operator bool() const { return m_hMenu != nullptr; }
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) {
        return ::AppendMenuW(m_hMenu, flags, id, text);
    }

    HMENU m_hMenu;
};
