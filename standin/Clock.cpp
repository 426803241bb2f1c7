#include "standin/Clock.h"

#include <cstdio>

namespace px340::standin {

namespace {

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool InRange(int value, int low, int high) {
    return value >= low && value <= high;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, counted in 400-year eras.
std::int64_t DaysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = static_cast<int>(year - era * 400);
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(std::int64_t days, CalendarTime& time) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int dayOfEra = static_cast<int>(days - era * 146097);
    const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int shiftedMonth = (5 * dayOfYear + 2) / 153;
    time.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    time.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2));
}

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

}  // namespace

bool operator==(const CalendarTime& a, const CalendarTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

bool IsRealTime(const CalendarTime& t) {
    return InRange(t.month, 1, 12) && InRange(t.day, 1, DaysInMonth(t.year, t.month)) &&
           InRange(t.hour, 0, 23) && InRange(t.minute, 0, 59) && InRange(t.second, 0, 59);
}

std::int64_t SecondsSinceEpoch(const CalendarTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

CalendarTime FromSecondsSinceEpoch(std::int64_t seconds) {
    CalendarTime time;
    const std::int64_t days = FloorDivide(seconds, 86400);
    const int secondOfDay = static_cast<int>(seconds - days * 86400);
    CivilFromDays(days, time);
    time.hour = secondOfDay / 3600;
    time.minute = secondOfDay / 60 % 60;
    time.second = secondOfDay % 60;
    return time;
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
