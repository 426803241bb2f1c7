// A menu that the window owns (the system menu): wrapped, never destroyed here.
#pragma once

#include <windows.h>

class CMenu {
  public:
    explicit CMenu(HMENU menu) : menu_(menu) {}

    explicit operator bool() const { return menu_ != nullptr; }
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) {
        return ::AppendMenuW(menu_, flags, id, text);
    }

  private:
    HMENU menu_;
};
