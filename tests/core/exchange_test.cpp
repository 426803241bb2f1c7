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
        const RecordRead read = RecordExchangeLocked(state, index);
        if (read.kind != RecordReply::Line) return "(no first field)";
        return std::string(read.line.text, read.line.length);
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

// One frame of each command, as its exchange formats it.
struct FrameKind {
    const char* name;
    std::size_t (*format)(ReplyBuffer&);
};

const FrameKind kSelect{"select", [](ReplyBuffer& b) { return FormatSelectFrame(b, 7); }};
const FrameKind kCount{"count", [](ReplyBuffer& b) { return FormatCountFrame(b); }};
const FrameKind kRecord{"record", [](ReplyBuffer& b) { return FormatRecordFrame(b, 1); }};
const FrameKind kErase{"erase", [](ReplyBuffer& b) { return FormatEraseFrame(b); }};
const FrameKind kSetClock{"set clock", [](ReplyBuffer& b) {
                              return FormatSetClockFrame(b, {2026, 12, 17, 10, 0, 0});
                          }};

TEST(Exchange, AReplyThatBeginsAfterItsExchangeStoppedReadingIsNoOtherExchangesReply) {
    for (const FrameKind& late : {kCount, kRecord, kSelect}) {
        for (unsigned lateMs : {105u, 400u, 650u}) {
            for (const FrameKind& next : {kSelect, kCount, kRecord, kErase, kSetClock}) {
                const std::string name = std::string(late.name) + " late by " +
                                         std::to_string(lateMs) + " ms, then " + next.name;
                Line line(0);
                line.port.records = {"R0,x", "R1,y"};
                bool first = true;
                line.port.replyAfterUs = [&](const std::string&) {
                    const std::uint64_t us = first ? lateMs * 1000u : 2000u;
                    first = false;
                    return us;
                };
                ReplyBuffer lateOne;
                ExchangeLocked(line.state, lateOne, late.format(lateOne));
                // Long after the late reply, each exchange reads its own reply or none.
                std::string got, own;
                for (int exchange = 0; exchange < 10; ++exchange) {
                    ReplyBuffer reply;
                    const std::size_t bytes = next.format(reply);
                    const std::string frame(reply.bytes, bytes);
                    ExchangeLocked(line.state, reply, bytes);
                    got.assign(reply.bytes, reply.arrived);
                    own = line.port.Answer(frame);
                    EXPECT_TRUE(got.empty() || got == own) << name << ", exchange " << exchange;
                }
                EXPECT_EQ(got, own) << name;
            }
        }
    }
}

TEST(Exchange, TheTailOfALongReplyIsNotTheNextRecordsReply) {
    for (std::uint64_t tickUs : {std::uint64_t{0}, kTimerTickUs}) {
        Line line(tickUs);
        // 1,000 bytes on the wire: the buffer holds the first 255.
        line.port.records = {"R0," + std::string(992, 'x'), "R1,y"};
        EXPECT_EQ(line.Fetch(0), "R0\r\n") << "tick " << tickUs;
        EXPECT_EQ(line.Fetch(1), "R1\r\n") << "tick " << tickUs;
    }
}

TEST(Exchange, AnExchangeAfterRepliesThatCameOnTimeCostsOnlyThePause) {
    Line line(0);
    line.port.records = {"R0,x", "R1,y"};
    for (int round = 0; round < 3; ++round) {
        for (const FrameKind& kind : {kSelect, kCount, kRecord, kSetClock}) {
            ReplyBuffer reply;
            const std::uint64_t start = line.time.NowUs();
            ExchangeLocked(line.state, reply, kind.format(reply));
            EXPECT_EQ(line.time.NowUs() - start, kExchangePauseMs * 1000u) << kind.name;
        }
    }
}

TEST(Exchange, AReplyEndedWithCrThatPausesMidwayIsReadWholeNotPiecedWithTheNext) {
    // The first 15 bytes are in within 10 ms; the rest comes before or after the read.
    for (std::uint64_t pauseMs : {20u, 130u, 170u}) {
        Line line(0);
        line.port.records = {"2000000000015,2026-12-15 23:22:26,1",
                             "2000000000022,2026-12-15 23:22:27,2"};
        line.port.pauseAfterBytes = 15;
        line.port.pauseUs = pauseMs * 1000;
        EXPECT_EQ(CountExchangeLocked(line.state).count, 2u) << pauseMs << " ms";
        EXPECT_EQ(line.Fetch(0), "2000000000015\r\n") << pauseMs << " ms";
        EXPECT_EQ(line.Fetch(1), "2000000000022\r\n") << pauseMs << " ms";
        EXPECT_EQ(CountExchangeLocked(line.state).count, 2u) << pauseMs << " ms";
    }
}

TEST(Exchange, OneReplyHeldUpPastTheEndByteWaitDoesNotTakeTheNextOnesApart) {
    // A terminal that ends its replies with CR, sending each in two pieces 80 ms apart: one
    // reply held up for longer reads as cut, and those after it still come whole, never pieced
    // into a first field of two replies.
    Line line(0);
    line.port.records = {"2000000000015,2026-12-15 23:22:26,1",
                         "2000000000022,2026-12-15 23:22:27,2",
                         "2000000000039,2026-12-15 23:22:28,3"};
    line.port.pauseAfterBytes = 15;
    line.port.pauseUs = 80000;
    EXPECT_EQ(CountExchangeLocked(line.state).count, 3u);
    line.port.pauseUs = 400000;
    EXPECT_EQ(RecordExchangeLocked(line.state, 0).kind, RecordReply::None);
    line.port.pauseUs = 80000;
    // Its tail may still come in the next exchange: that one reads as none, never as a field.
    std::string again = line.Fetch(0);
    if (again == "(no first field)") again = line.Fetch(0);
    EXPECT_EQ(again, "2000000000015\r\n");
    EXPECT_EQ(line.Fetch(1), "2000000000022\r\n");
    EXPECT_EQ(line.Fetch(2), "2000000000039\r\n");
}

// Noise on a line changes from one reading to the next, whatever bytes it holds; the reply behind
// it does not. A record never takes its first field from the noise.
TEST(Exchange, NoiseAheadOfAReplyNeverBecomesARecord) {
    const struct {
        const char* name;
        // Ahead of each reading in turn.
        std::vector<std::string> noises;
    } cases[] = {
        {"stray bytes, a ',' among them", {"U~\xAA#,\x11\xFFZ\x13U", "~,\xAA", "#,"}},
        {"an STX", {"\x02", "\x02\x01", "\x01\x02\x01"}},
        {"a ',' and an STX",
         {"ab,\x02"
          "cdefgh,",
          "\x02,,,", ",\x02\x7F"}},
        {"bytes that look like a record's head",
         {"\x02G0001:NOISE,", "\x02G0001:R9,", "\x02G0001:R1,y\x02"}},
        {"zero bytes", {std::string(8, '\0'), std::string(3, '\0'), std::string(1, '\0')}},
        {"a short reply's frame",
         {"\x02"
          "D\r",
          "\x02"
          "E\x06\r",
          "\x02"
          "S\x15\r"}},
        {"noise ahead of every other reading", {"\x13,U\x02~", "", "\x7F,\x02"}},
    };
    for (const auto& c : cases) {
        for (const std::string record : {"R1,y", "NOCOMMA",
                                         "AB\x02"
                                         "CD,y"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + record);
            Line line(0);
            line.port.records = {"R0,x", record};
            std::size_t reading = 0;
            line.port.script = [&](const std::string& frame, std::string& reply) {
                reply = c.noises[reading++ % c.noises.size()] + line.port.Answer(frame);
                return true;
            };
            const CountReply count = CountExchangeLocked(line.state);
            if (count.wellFormed) {
                EXPECT_EQ(count.count, 2u);
            }

            const RecordRead read = RecordExchangeLocked(line.state, 1);
            const std::size_t comma = record.find(',');
            if (comma == std::string::npos) {
                EXPECT_EQ(read.kind, RecordReply::Unreadable);
            } else {
                ASSERT_EQ(read.kind, RecordReply::Line);
                EXPECT_EQ(std::string(read.line.text), record.substr(0, comma) + "\r\n");
            }
        }
    }
}

// A burst of noise that holds a ',' and stops short of a reply's end, from a terminal known to end
// its replies with CR: it is no record, and the record is asked for again.
TEST(Exchange, NoiseThatNeverEndsAsAReplyIsNeverARecord) {
    Line line(0);
    line.port.records = {"R0,x", "R1,y"};
    ASSERT_EQ(CountExchangeLocked(line.state).count, 2u);
    const std::string bursts[] = {"U~\xAA#\x11\xFFZ\x13,U~\xAA", "#\x11\xFFZ\x13U~\xAA,#\x11"};
    std::size_t reading = 0;
    line.port.script = [&](const std::string& frame, std::string& reply) {
        if (frame[1] != 'G' || reading == 2) return false;
        reply = bursts[reading++];
        return true;
    };
    EXPECT_EQ(line.Fetch(1), "(no first field)");
    EXPECT_EQ(line.Fetch(1), "(no first field)");
    EXPECT_EQ(line.Fetch(1), "R1\r\n");
}

TEST(Exchange, AFirstFieldHoldsWhateverTheTerminalStored) {
    const std::string fields[] = {
        "AB\x02G0002:CD",  // an STX, and what looks like a reply's head after it
        "]C1010460\x1D"
        "21xyz",  // GS1 with its group separator
        "[)>\x1E"
        "06\x1D"
        "P1\x1E\x04",  // ISO 15434
        "AB\rCD",      // a CR, as a terminal that ends its replies with CR sends it
        "\tTAB\n",
        "\xC0\xE1\xE2",
    };
    for (const std::string& field : fields) {
        SCOPED_TRACE(field);
        Line line(0);
        line.port.records = {field + ",2026-12-15 23:22:26,1", "R1,y"};
        EXPECT_EQ(line.Fetch(0), field + "\r\n");
        EXPECT_EQ(line.Fetch(1), "R1\r\n");
    }
}

// A terminal that does not end its replies with CR answers for a record it does not hold with
// fewer bytes than a record's head: whole at its length, not a reply cut short.
TEST(Exchange, AReplySayingNoRecordIsThereIsWholeAtItsLength) {
    for (bool withEndByte : {true, false}) {
        SCOPED_TRACE(withEndByte ? "with CR" : "without CR");
        Line line(0);
        line.port.records = {"R0,x"};
        line.port.script = [&](const std::string& frame, std::string& reply) {
            reply = line.port.Answer(frame);
            if (!withEndByte) reply.pop_back();
            return true;
        };
        for (unsigned reading = 0; reading <= kCutRepliesBeforeEndingQuiet; ++reading) {
            CountExchangeLocked(line.state);
        }
        const RecordRead read = RecordExchangeLocked(line.state, 5);
        EXPECT_EQ(read.kind, RecordReply::Unreadable);
        EXPECT_TRUE(read.whole);
        EXPECT_EQ(read.stored, "");
    }
}

TEST(Exchange, RepliesWithoutAnEndByteEndWhereTheLineGoesQuiet) {
    for (std::uint64_t tickUs : {std::uint64_t{0}, kTimerTickUs}) {
        Line line(tickUs);
        const std::string field247(247, 'F');
        line.port.records = {"R0,x", "NOCOMMA", field247 + ",x"};
        bool withEndByte = true;
        line.port.script = [&](const std::string& frame, std::string& reply) {
            reply = line.port.Answer(frame);
            if (!withEndByte) reply.pop_back();
            return true;
        };
        // A terminal that stops ending its replies with CR: a few replies read as cut.
        EXPECT_EQ(CountExchangeLocked(line.state).count, 3u) << "tick " << tickUs;
        withEndByte = false;
        for (unsigned cut = 0; cut < kCutRepliesBeforeEndingQuiet; ++cut) {
            EXPECT_FALSE(CountExchangeLocked(line.state).wellFormed) << "tick " << tickUs;
        }
        const CountReply count = CountExchangeLocked(line.state);
        EXPECT_TRUE(count.wellFormed) << "tick " << tickUs;
        EXPECT_EQ(count.count, 3u) << "tick " << tickUs;
        EXPECT_EQ(line.Fetch(0), "R0\r\n") << "tick " << tickUs;
        EXPECT_EQ(RecordExchangeLocked(line.state, 1).kind, RecordReply::Unreadable)
            << "tick " << tickUs;
        EXPECT_EQ(line.Fetch(2), field247 + "\r\n") << "tick " << tickUs;
        // The byte of that reply beyond the buffer is not the start of the next one.
        EXPECT_EQ(CountExchangeLocked(line.state).count, 3u) << "tick " << tickUs;
    }
}

}  // namespace
}  // namespace px340
