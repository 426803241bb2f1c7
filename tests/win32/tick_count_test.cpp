// The 64-bit tick count made from the 32-bit one: across the wrap, against the system's count,
// and from several threads at once.
#include "win32/TickCount.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace px340 {
namespace {

// Checks two functions: NextTickCount, which carries a 64-bit count forward from a new 32-bit
// reading, and TickCountMs, which reads the running clock. The first is tried on fixed pairs, so a
// wrap, which takes about 49.7 days of real time, needs no waiting. The second is held against
// GetTickCount and then read from four threads at once.
constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;

struct NextCase {
    const char* name;
    std::uint64_t last;
    std::uint32_t now;
    std::uint64_t expected;
};

void PrintTo(const NextCase& c, std::ostream* out) {
    *out << c.last << " then " << c.now;
}

// A reading below the low half of the last count means that one wrap has passed: 4294967196 then
// 50 gives 4294967346, 150 ms on. An equal reading is no wrap, so 5000 stays 5000.
const NextCase kNextCases[] = {
    {"Start", 0, 1234, 1234},
    {"SameReadingAgain", 5000, 5000, 5000},
    {"OnWithinAWrap", 5000, 6000, 6000},
    {"AcrossTheFirstWrap", kWrap - 100, 50, kWrap + 50},
    {"ToTheLastMillisecondBeforeIt", kWrap - 100, 0xFFFFFFFF, kWrap - 1},
    {"OnWithinALaterWrap", 3 * kWrap + 10, 20, 3 * kWrap + 20},
    {"AcrossALaterWrap", 4 * kWrap - 1, 0, 4 * kWrap},
};

class NextTickCountOf : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextTickCountOf, FollowsTheCountForward) {
    EXPECT_EQ(NextTickCount(GetParam().last, GetParam().now), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NextTickCountOf, ::testing::ValuesIn(kNextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TickCount, ReadsAsTheSystemsCountBetweenTwoReadingsOfIt) {
    for (int i = 0; i < 1000; ++i) {
        const DWORD before = GetTickCount();
        const auto low = static_cast<std::uint32_t>(TickCountMs());
        const DWORD after = GetTickCount();
        // Unsigned differences stay right if the 32-bit count wraps between the readings:
        // 0xFFFFFFFE, 1 and 2 give 3 <= 4.
        ASSERT_LE(low - before, after - before) << before << " " << low << " " << after;
    }
}

TEST(TickCount, NeverGoesBackOnAnyOfSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kReadings = 100000;
    // Each thread counts in its own element, so no lock is needed, and the counts are read after
    // the joins.
    std::vector<int> backwards(kThreads, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&backwards, t] {
            std::uint64_t last = TickCountMs();
            for (int i = 0; i < kReadings; ++i) {
                const std::uint64_t now = TickCountMs();
                if (now < last) ++backwards[t];
                last = now;
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(backwards, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace px340
