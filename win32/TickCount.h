// Milliseconds since the machine started, as a 64-bit count that never wraps, made from the
// 32-bit tick count that every Windows has: the 64-bit call came with Vista, and a program that
// imports it does not start on the older Windows versions this one runs on.
#pragma once

#include <cstdint>

namespace px340 {

// A monotonic reading for differences: it follows the 32-bit count across its wrap every 49.7
// days as long as it is read once in each wrap. Any thread may read it.
std::uint64_t TickCountMs();

// The reading that follows `last` when the 32-bit count reads `now`: `now` is taken to come
// after `last`, less than one wrap later.
constexpr std::uint64_t NextTickCount(std::uint64_t last, std::uint32_t now) {
    return last + static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(last));
}

}  // namespace px340
