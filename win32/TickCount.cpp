#include "win32/TickCount.h"

#include <windows.h>

#include <atomic>

namespace px340 {

namespace {

// Written by every reader, on any thread, through compare-and-swap: the latest reading given.
std::atomic<std::uint64_t> lastReading{0};

}  // namespace

std::uint64_t TickCountMs() {
    std::uint64_t last = lastReading.load();
    for (;;) {
        // Read after `last`, so that it is no earlier than the count behind it.
        const std::uint64_t next = NextTickCount(last, GetTickCount());
        if (lastReading.compare_exchange_weak(last, next)) return next;
    }
}

}  // namespace px340

// The threads library linked into every program calls GetTickCount64 in its timed waits. That
// call is Vista's: a program importing it fails to start on XP with a missing entry point. The
// linker takes the import slot defined here for the one in kernel32's import library, so in a
// program that links this file the library's waits read TickCountMs, and its import table names
// no GetTickCount64. The waits need only differences, which TickCountMs gives alike.
extern "C" {

static ULONGLONG WINAPI TickCountInPlaceOfTheVistaCall() {
    return px340::TickCountMs();
}

using TickCount64Function = ULONGLONG(WINAPI*)();
#ifdef _WIN64
#define PX340_TICK_COUNT_64_SLOT "__imp_GetTickCount64"
#else
#define PX340_TICK_COUNT_64_SLOT "__imp__GetTickCount64@0"
#endif
TickCount64Function tickCount64Slot __asm__(PX340_TICK_COUNT_64_SLOT) =
    &TickCountInPlaceOfTheVistaCall;
}
