// The link core's hot paths, each beside the plainest hand-written code doing the same work, so
// that the ratio shows what the general tools (snprintf, strtol) cost on this machine today.
// A baseline's name is its subject's with "_baseline" after it; scripts/bench pairs them.
#include <benchmark/benchmark.h>

#include <cstring>

#include "link/Frames.h"

namespace {

using px340::ReplyBuffer;

// Read both ways: the record baseline indexes it by value, and the count baseline searches it for
// a character's position. Its terminating NUL can match that search too, which the count loop has
// to rule out.
constexpr char kHex[] = "0123456789ABCDEF";

void FormatRecordFrame(benchmark::State& state) {
    ReplyBuffer buffer;
    std::uint32_t index = 0;
    for (auto _ : state) {
        // The mask wraps the index after 65535, so it still fits the frame's four hex digits.
        // ClobberMemory makes the compiler assume the buffer is read, so the stores can't be
        // dropped as dead.
        benchmark::DoNotOptimize(px340::FormatRecordFrame(buffer, index++ & 0xFFFF));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FormatRecordFrame);

void FormatRecordFrame_baseline(benchmark::State& state) {
    ReplyBuffer buffer;
    std::uint32_t index = 0;
    for (auto _ : state) {
        std::uint32_t i = index++ & 0xFFFF;
        char* b = buffer.bytes;
        // Opaque to the compiler, so that the stores happen on every pass.
        benchmark::DoNotOptimize(b);
        b[0] = 0x02, b[1] = 'G', b[6] = '\r', b[7] = '\0';
        // Highest nibble first, with shifts of 12, 8, 4 and 0: index 0x03E8 puts '0', '3', 'E',
        // '8' into b[2] to b[5].
        for (int digit = 0; digit < 4; ++digit) b[2 + digit] = kHex[(i >> (12 - 4 * digit)) & 0xF];
        benchmark::ClobberMemory();
    }
    state.SetLabel("hand-written hex");
}
BENCHMARK(FormatRecordFrame_baseline);

void FormatCountFrame(benchmark::State& state) {
    ReplyBuffer buffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(px340::FormatCountFrame(buffer));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FormatCountFrame);

void FormatCountFrame_baseline(benchmark::State& state) {
    ReplyBuffer buffer;
    for (auto _ : state) {
        char* b = buffer.bytes;
        benchmark::DoNotOptimize(b);
        // Four bytes: STX, 'N', CR and the literal's own NUL.
        std::memcpy(b, "\x02N\r", 4);
        benchmark::ClobberMemory();
    }
    state.SetLabel("memcpy of the frame");
}
BENCHMARK(FormatCountFrame_baseline);

// Writes exactly `digits` characters from the right, padding with zeros, and returns the position
// after them so that calls can be chained. 3 in two digits gives "03"; a value too wide loses its
// leading digits. It needs a value of 0 or more and adds no NUL.
char* Decimal(char* at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    return at + digits;
}

void FormatSelectFrame(benchmark::State& state) {
    ReplyBuffer buffer;
    std::uint32_t id = 0;
    for (auto _ : state) {
        // Ids cycle through 0 to 255, so the timing mixes short and three-digit ids.
        benchmark::DoNotOptimize(px340::FormatSelectFrame(buffer, id++ & 0xFF));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FormatSelectFrame);

void FormatSelectFrame_baseline(benchmark::State& state) {
    ReplyBuffer buffer;
    std::uint32_t id = 0;
    for (auto _ : state) {
        int i = static_cast<int>(id++ & 0xFF);
        char* b = buffer.bytes;
        benchmark::DoNotOptimize(b);
        *b++ = 0x02, *b++ = 'D';
        // At least two digits: 7 becomes "07", 99 stays "99" and 100 takes three.
        b = Decimal(b, i, i > 99 ? 3 : 2);
        *b++ = '\r', *b = '\0';
        benchmark::ClobberMemory();
    }
    state.SetLabel("hand-written decimal");
}
BENCHMARK(FormatSelectFrame_baseline);

void FormatSetClockFrame(benchmark::State& state) {
    ReplyBuffer buffer;
    px340::ClockTime time{2026, 12, 15, 21, 40, 3};
    for (auto _ : state) {
        // Changes the input on each pass yet keeps the second within 0 to 59; the first pass
        // formats 4.
        time.second = (time.second + 1) % 60;
        benchmark::DoNotOptimize(px340::FormatSetClockFrame(buffer, time));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FormatSetClockFrame);

void FormatSetClockFrame_baseline(benchmark::State& state) {
    ReplyBuffer buffer;
    px340::ClockTime t{2026, 12, 15, 21, 40, 3};
    for (auto _ : state) {
        t.second = (t.second + 1) % 60;
        char* b = buffer.bytes;
        benchmark::DoNotOptimize(b);
        *b++ = 0x02, *b++ = 'S';
        // Each call starts where the last one ended, so the order here is the order in the frame:
        // the first pass writes 20261215214004.
        b = Decimal(b, t.year, 4), b = Decimal(b, t.month, 2), b = Decimal(b, t.day, 2);
        b = Decimal(b, t.hour, 2), b = Decimal(b, t.minute, 2), b = Decimal(b, t.second, 2);
        *b++ = '\r', *b = '\0';
        benchmark::ClobberMemory();
    }
    state.SetLabel("hand-written decimal");
}
BENCHMARK(FormatSetClockFrame_baseline);

// A count reply as the terminal sends it: STX, 'N', four hex digits, CR.
ReplyBuffer CountReply() {
    ReplyBuffer reply;
    // Seven bytes leave out the literal's NUL, matching `arrived`. The digits 03E8 stand for 1000.
    std::memcpy(reply.bytes, "\x02N03E8\r", 7);
    reply.arrived = 7;
    return reply;
}

void ReadCount(benchmark::State& state) {
    ReplyBuffer reply = CountReply();
    for (auto _ : state) {
        // Makes the reply opaque on each pass; otherwise the compiler could parse this constant
        // input once, outside the loop.
        benchmark::DoNotOptimize(reply);
        benchmark::DoNotOptimize(px340::ReadCountReply(reply).count);
    }
}
BENCHMARK(ReadCount);

void ReadCount_baseline(benchmark::State& state) {
    ReplyBuffer reply = CountReply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reply);
        std::uint32_t count = 0;
        // Stops at the bytes that arrived, so a short reply yields the digits it has. For 03E8 the
        // count goes 0, 3, 62, 1000.
        for (std::size_t i = 2; i < 6 && i < reply.arrived; ++i) {
            const char* digit = std::strchr(kHex, reply.bytes[i]);
            // strchr finds the table's terminator when given a zero byte, so a null check alone
            // would accept that byte as a digit worth 16.
            if (!digit || !*digit) break;
            count = count * 16 + static_cast<std::uint32_t>(digit - kHex);
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetLabel("hand-written hex");
}
BENCHMARK(ReadCount_baseline);

// The longest reply the buffer takes: the first field fills it and its ',' is the last byte.
ReplyBuffer FullRecordReply() {
    ReplyBuffer reply;
    std::memcpy(reply.bytes, "\x02G0001:", 7);
    // Fills from byte 7 to the last but one, leaving one byte for the comma.
    std::memset(reply.bytes + 7, '7', px340::kReplyBufferSize - 8);
    reply.bytes[px340::kReplyBufferSize - 1] = ',';
    reply.arrived = px340::kReplyBufferSize;
    return reply;
}

void FindFirstField(benchmark::State& state) {
    ReplyBuffer reply = FullRecordReply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reply);
        benchmark::DoNotOptimize(px340::FindFirstField(reply));
    }
}
BENCHMARK(FindFirstField);

void FindFirstField_baseline(benchmark::State& state) {
    ReplyBuffer reply = FullRecordReply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reply);
        // The search skips the seven-byte header. The subtraction is unsigned, so it relies on
        // `arrived` being at least 7, as FullRecordReply sets it. With the comma last, the whole
        // field is scanned.
        benchmark::DoNotOptimize(std::memchr(reply.bytes + 7, ',', reply.arrived - 7));
    }
    state.SetLabel("memchr");
}
BENCHMARK(FindFirstField_baseline);

}  // namespace

// Supplies main, which runs the benchmarks that the BENCHMARK lines registered during static
// initialization.
BENCHMARK_MAIN();
