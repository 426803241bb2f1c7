/*
 * Parses numbers with the C library and accepts only text that is consumed to its end and within
 * bounds; on failure the caller's variable keeps its old value.
 */
#include "standin/Numbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace px340::standin {

bool ReadWhole(const std::string& text, long long low, long long high, long long& value) {
    // strtoll itself would skip leading space.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long long read = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || read < low || read > high) return false;
    value = read;
    return true;
}

bool ReadSeconds(const std::string& text, Millis& period) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // Written as !(seconds >= 0) so that NaN fails too.
    if (*end != '\0' || !(seconds >= 0) || seconds > kLongestRateSeconds) return false;
    const Millis read{static_cast<long long>(std::llround(seconds * 1000))};
    // 0.0004 rounds to 0 ms and is refused; a plain 0 passes.
    if (seconds != 0 && read <= Millis{0}) return false;
    period = read;
    return true;
}

}  // namespace px340::standin
