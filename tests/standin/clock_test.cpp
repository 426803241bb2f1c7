/*
 * Checks that the terminal clock carries a set time forward by elapsed line time over calendar
 * borders, and that dates convert to epoch seconds and back.
 */
#include "standin/Clock.h"

#include <gtest/gtest.h>

namespace px340::standin {
namespace {

TEST(TerminalClock, RunsOnWithLineTimeAcrossMonthYearAndLeapDay) {
    TerminalClock clock;
    // Set at 5000, the clock shows one second more at 6999, since 1999 ms holds one whole second.
    clock.Set({2027, 12, 31, 23, 59, 58}, Millis{5000});
    EXPECT_EQ(FormatStamp(clock.At(Millis{6999})), "2027-12-31 23:59:59");
    EXPECT_EQ(FormatStamp(clock.At(Millis{7000})), "2028-01-01 00:00:00");
    clock.Set({2028, 2, 28, 23, 59, 59}, Millis{0});
    EXPECT_EQ(FormatStamp(clock.At(Millis{1000})), "2028-02-29 00:00:00");
    EXPECT_EQ(FormatStamp(clock.At(Millis{86401000})), "2028-03-01 00:00:00");
}

TEST(TerminalClock, ConvertsToAndFromEpochSeconds) {
    const CalendarTime time{2026, 12, 15, 21, 40, 3};
    EXPECT_EQ(SecondsSinceEpoch({1970, 1, 1, 0, 0, 0}), 0);
    EXPECT_EQ(SecondsSinceEpoch(time), 1797370803);
    EXPECT_EQ(FromSecondsSinceEpoch(SecondsSinceEpoch(time)), time);
}

}  // namespace
}  // namespace px340::standin
