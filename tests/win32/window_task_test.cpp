// The message that hands a task to a window's thread, sent by someone who has no task pending.
#include "framework/WindowTask.h"

#include <gtest/gtest.h>

#include "tests/win32/FromAnotherThread.h"

namespace px340 {
namespace {

LRESULT CALLBACK TaskWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (fw::RunWindowTask(message, wParam, lParam, result)) return result;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeTaskWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = TaskWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"StrayTaskWindow";
    RegisterClassW(&windowClass);
    return CreateWindowW(L"StrayTaskWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

TEST(WindowTask, AStrayTaskMessageRunsNothingAndTheNextTaskStillRuns) {
    HWND window = MakeTaskWindow();
    ASSERT_TRUE(window);
    const UINT message = RegisterWindowMessageW(L"PX340.WindowTask");
    int runs = 0;
    // A task that exists in this process but that nobody is handing over.
    const std::function<void()> notPending = [&] { ++runs; };
    const LPARAM strays[] = {0, 1, 0x7FFF0010, reinterpret_cast<LPARAM>(&notPending)};
    test::FromAnotherThread([&] {
        for (LPARAM stray : strays) {
            DWORD_PTR result = 0;
            EXPECT_TRUE(SendMessageTimeoutW(window, message, 0, stray, SMTO_NORMAL, 5000, &result))
                << stray;
        }
    });
    EXPECT_EQ(runs, 0);

    bool ran = false;
    test::FromAnotherThread(
        [&] { EXPECT_TRUE(fw::RunOnWindowThread(window, [&] { ran = true; })); });
    EXPECT_TRUE(ran);
    DestroyWindow(window);
}

}  // namespace
}  // namespace px340
