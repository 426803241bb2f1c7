/*
 * Checks conversion and formatting in one pass: each UTC time is moved to the terminal's clock,
 * written into a set-clock frame, and only the frame's digits are compared. The cases sit where
 * four added hours carry into the day, month or year.
 */
#include "link/Maintenance.h"

#include <gtest/gtest.h>

#include <string>

namespace px340 {
namespace {

std::string Digits(const ClockTime& t) {
    ReplyBuffer buffer;
    std::size_t count = FormatSetClockFrame(buffer, t);
    // The frame is 18 bytes, with two ahead of the digits and two after, so 18 - 4 leaves the 14
    // digits.
    return std::string(buffer.bytes + 2, count - 4);
}

TEST(SetClock, TerminalClockIsFourHoursAheadOfUtcWithCarries) {
    const struct {
        const char* name;
        ClockTime utc;
        const char* sent;
    } cases[] = {
        {"afternoon", {2005, 7, 21, 14, 5, 9}, "20050721180509"},
        {"night", {2005, 7, 21, 3, 0, 0}, "20050721070000"},
        {"20:00 moves to the next day", {2005, 7, 21, 20, 0, 0}, "20050722000000"},
        {"end of January", {2007, 1, 31, 23, 59, 59}, "20070201035959"},
        {"28 February, leap year", {2008, 2, 28, 22, 0, 0}, "20080229020000"},
        {"28 February, common year", {2007, 2, 28, 22, 0, 0}, "20070301020000"},
        {"29 February", {2008, 2, 29, 21, 0, 0}, "20080301010000"},
        {"century without a leap day", {2100, 2, 28, 20, 0, 0}, "21000301000000"},
        {"new year", {2026, 12, 31, 21, 30, 0}, "20270101013000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Digits(TerminalClockFromUtc(c.utc)), c.sent) << c.name;
    }
}

}  // namespace
}  // namespace px340
