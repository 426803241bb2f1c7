#include "framework/Wnd.h"

bool CWnd::DispatchWantsDefault(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // A handler may send messages that come back here: each keeps its own request.
    bool outer = defaultRequested_;
    defaultRequested_ = false;
    bool handled = DispatchToTables(message, wParam, lParam, result);
    bool wantsDefault = !handled || defaultRequested_;
    defaultRequested_ = outer;
    return wantsDefault;
}
