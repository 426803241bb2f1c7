#include "standin/Clock.h"

#include <cstdio>
#include <ctime>

namespace px340::standin {

namespace {

// The C library on Windows knows only the years 1970 to 3000, but a set-clock frame may name any
// year from 0000 to 9999, and the clock runs on past that. The Gregorian calendar repeats every
// 400 years, so a time goes to the library moved by whole cycles into 2000..2399 and comes back.
constexpr int kCycleYears = 400;
constexpr std::int64_t kCycleSeconds = 146097 * std::int64_t{86400};
constexpr int kFirstLibraryYear = 2000;
constexpr std::int64_t kFirstLibrarySecond = 946684800;  // 2000-01-01 00:00:00

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// Fields out of their ranges carry on into the next ones, as a 31 April is the 1st of May.
std::int64_t LibrarySecondsFromFields(std::tm fields) {
#ifdef _WIN32
    return _mkgmtime64(&fields);
#else
    return timegm(&fields);
#endif
}

std::tm LibraryFieldsFromSeconds(std::int64_t seconds) {
    std::tm fields{};
#ifdef _WIN32
    const __time64_t time = seconds;
    _gmtime64_s(&fields, &time);
#else
    const std::time_t time = seconds;
    gmtime_r(&time, &fields);
#endif
    return fields;
}

}  // namespace

bool operator==(const CalendarTime& a, const CalendarTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// The calendar carries anything out of range on into the next field, so only a time that exists
// comes back as it went.
bool IsRealTime(const CalendarTime& time) {
    return FromSecondsSinceEpoch(SecondsSinceEpoch(time)) == time;
}

std::int64_t SecondsSinceEpoch(const CalendarTime& t) {
    const int cycles = static_cast<int>(FloorDivide(t.year - kFirstLibraryYear, kCycleYears));
    std::tm fields{};
    fields.tm_year = t.year - cycles * kCycleYears - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    return LibrarySecondsFromFields(fields) + cycles * kCycleSeconds;
}

CalendarTime FromSecondsSinceEpoch(std::int64_t seconds) {
    const std::int64_t cycles = FloorDivide(seconds - kFirstLibrarySecond, kCycleSeconds);
    const std::tm fields = LibraryFieldsFromSeconds(seconds - cycles * kCycleSeconds);
    return {fields.tm_year + 1900 + static_cast<int>(cycles) * kCycleYears,
            fields.tm_mon + 1,
            fields.tm_mday,
            fields.tm_hour,
            fields.tm_min,
            fields.tm_sec};
}

std::string FormatStamp(const CalendarTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

void TerminalClock::Set(const CalendarTime& time, Millis now) {
    secondsAtSet_ = SecondsSinceEpoch(time);
    setAt_ = now;
}

CalendarTime TerminalClock::At(Millis now) const {
    const std::int64_t elapsed = FloorDivide((now - setAt_).count(), 1000);
    return FromSecondsSinceEpoch(secondsAtSet_ + elapsed);
}

}  // namespace px340::standin
