#include "framework/WindowTask.h"

namespace fw {

namespace {

UINT TaskMessage() {
    static const UINT message = RegisterWindowMessageW(L"PX340.WindowTask");
    return message;
}

constexpr LRESULT kTaskRan = 0x7A5C;

}  // namespace

bool RunOnWindowThread(HWND window, const std::function<void()>& task) {
    if (!IsWindow(window)) return false;
    LPARAM taskAddress = reinterpret_cast<LPARAM>(&task);
    return SendMessageW(window, TaskMessage(), 0, taskAddress) == kTaskRan;
}

bool RunWindowTask(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    if (message != TaskMessage()) return false;
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    result = kTaskRan;
    return true;
}

}  // namespace fw
