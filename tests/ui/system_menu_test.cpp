// The main window's system menu, read in the window's own process: another process cannot
// read a window's menus.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "res/resource.h"
#include "tests/support/ProgramUnderTest.h"
#include "ui/LinkDlg.h"

namespace px340::test {
namespace {

struct MenuItem {
    UINT id;
    UINT type;
    std::wstring text;
};

// Goes through the menu by position, because separators have no useful id to look up. For an
// invalid menu handle GetMenuItemCount gives -1, the loop does not run and the list is empty.
std::vector<MenuItem> ItemsOf(HMENU menu) {
    std::vector<MenuItem> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        // A new zeroed buffer for each item, so a separator gets empty text and not the text of
        // the item before it.
        wchar_t text[128] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 128;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        items.push_back({info.wID, info.fType, text});
    }
    return items;
}

// The dialog shows itself only once its initialisation, the system-menu step included, is done.
BOOL CALLBACK KeepMainWindow(HWND window, LPARAM found) {
    if (GetDlgItem(window, IDC_LOG) && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
    }
    return TRUE;
}

HWND WindowOfThread(DWORD threadId) {
    HWND found = nullptr;
    EnumThreadWindows(threadId, KeepMainWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST(SystemMenu, EndsWithASeparatorAndTheAboutEntry) {
    // Taken here because inside the lambda the call would give the inspector's own thread.
    DWORD dialogThread = GetCurrentThreadId();
    std::vector<MenuItem> items;
    // Must start before DoModal, which keeps this thread busy until the dialog ends. The inspector
    // waits for the window, copies its menu and then posts Cancel, which lets DoModal return.
    std::thread inspector([&] {
        HWND window = nullptr;
        WaitUntil([&] { return (window = WindowOfThread(dialogThread)) != nullptr; });
        items = ItemsOf(GetSystemMenu(window, FALSE));
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    CLinkDlg dlg;
    dlg.DoModal();
    // After the join the inspector no longer writes `items`, so this thread can read them.
    inspector.join();

    ASSERT_GE(items.size(), 3u);
    const MenuItem& separator = items[items.size() - 2];
    const MenuItem& about = items.back();
    EXPECT_TRUE(separator.type & MFT_SEPARATOR);
    EXPECT_EQ(about.id, static_cast<UINT>(IDM_ABOUTBOX));
    EXPECT_EQ(about.type & MFT_SEPARATOR, 0u);
    EXPECT_EQ(about.text, L"&About PX340...");
}

}  // namespace
}  // namespace px340::test
