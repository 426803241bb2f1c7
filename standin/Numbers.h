// The numbers an operator gives the stand-in, on its command line or its console: read whole,
// within the bounds below, or not at all.
#pragma once

#include <string>

#include "standin/Clock.h"

namespace px340::standin {

constexpr long long kLongestDelayMs = 600000;
constexpr long long kMostPieces = 1000;
constexpr long long kMostGarbage = 1000;
constexpr long long kMostFlippedReplies = 1000;
constexpr long long kLowestBaud = 50;
constexpr long long kHighestBaud = 4000000;
constexpr long long kLongestTurnaroundMs = 10000;
constexpr double kLongestRateSeconds = 1e6;
constexpr long long kLongestUnplugMs = 600000;
constexpr long long kAllReplies = 100;  // percent
constexpr long long kLargestSeed = 4294967295;

// A decimal integer within low..high and nothing else: no space before it, no text after it.
bool ReadWhole(const std::string& text, long long low, long long high, long long& value);
// Seconds within 0..kLongestRateSeconds; a non-zero value must come to at least a millisecond.
bool ReadSeconds(const std::string& text, Millis& period);

}  // namespace px340::standin
