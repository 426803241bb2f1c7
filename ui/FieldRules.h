// The ranges that the port and ID fields clamp their values into.
#pragma once

#include <cstdint>

namespace px340 {

constexpr std::uint32_t kLowestPort = 1;
constexpr std::uint32_t kHighestPort = 100;
constexpr std::uint32_t kHighestTerminalId = 255;

// A text that reads as no number arrives here as 0, and becomes the lowest port.
constexpr std::uint32_t ClampPortNumber(std::uint32_t value) {
    if (value > kHighestPort) return kHighestPort;
    return value == 0 ? kLowestPort : value;
}

constexpr std::uint32_t ClampTerminalId(std::uint32_t value) {
    return value > kHighestTerminalId ? kHighestTerminalId : value;
}

}  // namespace px340
