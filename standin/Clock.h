// The terminal's own calendar clock: set by the utility, running on with the line's time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace px340::standin {

// Time on the line, counted from a start the I/O shell chooses. The core never reads a real clock.
using Millis = std::chrono::milliseconds;
// Bytes on a 19200-baud wire are about half a millisecond apart: their due times need finer steps.
using Micros = std::chrono::microseconds;

struct CalendarTime {
    int year = 2026, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

bool operator==(const CalendarTime& a, const CalendarTime& b);

// True only for a date and time that exists: a real day of a real month, hours 0..23 and so on.
bool IsRealTime(const CalendarTime& time);

std::int64_t SecondsSinceEpoch(const CalendarTime& time);
CalendarTime FromSecondsSinceEpoch(std::int64_t seconds);

// "YYYY-MM-DD hh:mm:ss", the way the terminal stamps a record.
std::string FormatStamp(const CalendarTime& time);

class TerminalClock {
  public:
    void Set(const CalendarTime& time, Millis now);
    CalendarTime At(Millis now) const;

  private:
    std::int64_t secondsAtSet_ = SecondsSinceEpoch(CalendarTime{});
    Millis setAt_{0};
};

}  // namespace px340::standin
