// The one owner of a Win32 kernel handle (a port, a pipe end, an event, a process or a thread):
// it closes the handle when it goes and hands it on only by moving, so that every handle is
// closed once. Header-only, so that link/, the stand-in and the tests can all use it. Not for
// windows, icons or global memory, which have other ways of being freed.
#pragma once

#include <windows.h>

namespace px340 {

class UniqueHandle {
  public:
    UniqueHandle() noexcept = default;
    // CreateFile says "none" with INVALID_HANDLE_VALUE, most other calls with null: both are
    // taken here as none, so that a caller never has to know which of the two a call returns.
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(None(handle) ? nullptr : handle) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    // Null when it holds none.
    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

    // Gives the handle up without closing it: the caller closes it now.
    HANDLE release() noexcept {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }

    // Takes `handle` and closes the one held before, unless the two are the same.
    void reset(HANDLE handle = nullptr) noexcept {
        if (None(handle)) handle = nullptr;
        HANDLE old = handle_;
        handle_ = handle;
        if (old && old != handle) ::CloseHandle(old);
    }

  private:
    static bool None(HANDLE handle) noexcept {
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    }

    HANDLE handle_ = nullptr;
};

// A started process's two handles, owned together; the id is the one its windows carry.
struct UniqueProcess {
    UniqueProcess() = default;
    explicit UniqueProcess(const PROCESS_INFORMATION& started) noexcept
        : process(started.hProcess), thread(started.hThread), id(started.dwProcessId) {}

    UniqueHandle process;
    UniqueHandle thread;
    DWORD id = 0;
};

}  // namespace px340
