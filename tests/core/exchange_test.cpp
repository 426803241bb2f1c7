#include "link/Exchanges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLink.h"

namespace px340 {
namespace {

using test::FakeTerminalPort;
using test::SimulatedTime;

// A sleep on a system whose timer ticks at 64 Hz lasts at least one tick.
constexpr std::uint64_t kTimerTickUs = 15600;

struct Line {
    FakeTerminalPort port;
    SimulatedTime time;
    LinkState state{port, time, time};

    explicit Line(std::uint64_t tickUs) {
        time.tickUs = tickUs;
        port.wire = &time;
        port.Open(1);
    }
    std::string Fetch(std::uint32_t index) {
        ReplyBuffer buffer;
        if (RecordExchangeLocked(state, index, buffer) != RecordReply::Line) {
            return "(no first field)";
        }
        return std::string(buffer.bytes);
    }
};

TEST(Exchange, ARecordReplyThatOutlastsThePauseIsReadToItsEnd) {
    // At 19200 baud about 190 bytes arrive within the pause; a field of 247 bytes fills the
    // buffer with its ',' in the last byte.
    for (std::uint64_t tickUs : {std::uint64_t{0}, kTimerTickUs}) {
        for (std::size_t length : {10u, 170u, 190u, 230u, 247u}) {
            Line line(tickUs);
            const std::string field(length, 'F');
            line.port.records = {field + ",2026-12-15 21:40:03,1", "R1,x"};
            EXPECT_EQ(line.Fetch(0), field + "\r\n") << length << " bytes, tick " << tickUs;
            // The exchange after it gets its own reply, untouched by the long one.
            EXPECT_EQ(line.Fetch(1), "R1\r\n") << length << " bytes, tick " << tickUs;
            EXPECT_EQ(CountExchangeLocked(line.state).count, 2u)
                << length << " bytes, tick " << tickUs;
        }
    }
}

TEST(Exchange, ACountReplyCutByTheReadIsReadToItsEnd) {
    Line line(0);
    line.port.records.assign(0x1A, "r,x");
    // The terminal is slow to start: only the reply's first bytes are in at the read.
    line.port.turnaroundUs = 97000;
    EXPECT_EQ(CountExchangeLocked(line.state).count, 0x1Au);
}

TEST(Exchange, RepliesThatHaveEndedOrNotBegunCostOnlyThePause) {
    const struct {
        const char* name;
        std::uint64_t turnaroundUs;
        bool silent;
    } cases[] = {
        {"short reply", 2000, false},
        {"no reply", 2000, true},
        {"reply after the pause", 120000, false},
    };
    for (const auto& c : cases) {
        Line line(0);
        line.port.records.assign(3, "R,2026-12-15 21:40:03,1");
        line.port.turnaroundUs = c.turnaroundUs;
        line.port.silent = c.silent;
        std::uint64_t start = line.time.NowUs();
        CountExchangeLocked(line.state).count;
        EXPECT_EQ(line.time.NowUs() - start, kExchangePauseMs * 1000u) << c.name;
    }
}

TEST(Exchange, WaitsForTheRestOfAReplyAreBoundedByTheClockWhateverASleepLasts) {
    // The terminal sends the start of a record reply and never its end.
    Line line(kTimerTickUs);
    line.port.script = [](const std::string& frame, std::string& reply) {
        if (frame[1] != 'G') return false;
        reply = "\x02G0000:" + std::string(40, 'x');
        return true;
    };
    std::uint64_t writtenAtUs = 0;
    line.port.onFrame = [&](const std::string&) { writtenAtUs = line.time.NowUs(); };
    line.port.records.assign(1, "r,x");

    const std::uint64_t oneSleepUs = kTimerTickUs;
    std::uint64_t start = line.time.NowUs();
    EXPECT_EQ(line.Fetch(0), "(no first field)");
    EXPECT_LE(line.time.NowUs() - start,
              (kExchangePauseMs + kRestOfReplyWaitMs) * 1000u + 2 * oneSleepUs);

    // The next exchange waits for the unended reply before its write, within its own bound.
    start = line.time.NowUs();
    EXPECT_EQ(CountExchangeLocked(line.state).count, 1u);
    EXPECT_LE(writtenAtUs - start, kLateReplyWaitMs * 1000u + oneSleepUs);
}

TEST(Exchange, TailOfAReplyBeyondEveryBoundIsNeitherLostNorTakenForTheNextReply) {
    // A line so slow that the record's ',' comes after the exchange has stopped reading on.
    Line line(0);
    const std::string field(90, 'S');
    line.port.records = {field + ",2026-12-15 21:40:03,1"};
    line.port.byteUs = 3000;
    EXPECT_EQ(line.Fetch(0), "(no first field)");
    EXPECT_TRUE(line.state.replyStillArriving);

    // The line is sound again; the tail still on its way is waited out, not read as a reply.
    line.port.byteUs = test::kByteAt19200Us;
    EXPECT_EQ(CountExchangeLocked(line.state).count, 1u);
    EXPECT_EQ(line.Fetch(0), field + "\r\n");
    EXPECT_FALSE(line.state.replyStillArriving);
}

}  // namespace
}  // namespace px340
