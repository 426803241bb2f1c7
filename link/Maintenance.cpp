/*
 * Converts UTC to the terminal's time and passes it to the set-clock exchange.
 */
#include "link/Maintenance.h"

#include "link/Exchanges.h"

namespace px340 {

namespace {

constexpr int kTerminalHoursAheadOfUtc = 4;

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Carries only as far as needed: December 31 becomes day 32, then month 13, then January 1 of the
// next year.
void NextDay(ClockTime& t) {
    if (++t.day <= DaysInMonth(t.year, t.month)) return;
    t.day = 1;
    if (++t.month <= 12) return;
    t.month = 1;
    ++t.year;
}

}  // namespace

ClockTime TerminalClockFromUtc(const ClockTime& utc) {
    ClockTime t = utc;
    t.hour += kTerminalHoursAheadOfUtc;
    // One subtraction suffices: hour 23 gives 27, then 3 on the next day.
    if (t.hour >= 24) {
        t.hour -= 24;
        NextDay(t);
    }
    return t;
}

void SetTerminalClockLocked(LinkState& state, const ClockTime& utc) {
    SetClockExchangeLocked(state, TerminalClockFromUtc(utc));
}

}  // namespace px340
