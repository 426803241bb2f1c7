/*
 * Feeds raw reads to a FrameSplitter and checks which frames come out, each running from STX
 * (0x02) to CR however the reads cut it. The parameterised test uses one fresh splitter per case
 * and gathers the frames of its Feed calls in order, so what the splitter carries from one read to
 * the next is tested too. A separate test checks the tally of bytes outside frames.
 */
#include "standin/FrameSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace px340::standin {
namespace {

using namespace std::string_literals;

struct SplitCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> frames;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Oversized() {
    // STX and kMaxFrameLength digits make kMaxFrameLength + 1 bytes with no CR yet, one past the
    // limit.
    return "\x02" + std::string(kMaxFrameLength, '7');
}

const SplitCase kSplitCases[] = {
    {"OneFrameOneRead", {"\x02N\r"}, {"\x02N\r"}},
    {"OneFrameInPieces", {"\x02", "G00", "1A", "\r"}, {"\x02G001A\r"}},
    {"TwoFramesOneRead",
     {"\x02"
      "D01\r\x02N\r"},
     {"\x02"
      "D01\r",
      "\x02N\r"}},
    {"NoiseBetweenFrames",
     {"xx\x02N\r\xFF\r,\0"s,
      "\x13\x02"
      "E\r"},
     {"\x02N\r",
      "\x02"
      "E\r"}},
    {"TrailingZeroOfClockFrame",
     {"\x02S20261215214003\r\0"s, "\x02N\r"},
     {"\x02S20261215214003\r", "\x02N\r"}},
    {"OversizedFrameDroppedThenResync", {Oversized(), "\r", "\x02N\r"}, {"\x02N\r"}},
    {"OversizedFrameCutByNextStx", {Oversized() + "\x02N\r"}, {"\x02N\r"}},
    {"CutShortFrameDroppedAtNextStx", {"\x02G00", "\x02N\r"}, {"\x02N\r"}},
};

class FrameSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FrameSplitting, YieldsExactlyTheCompleteFrames) {
    FrameSplitter splitter;
    std::vector<std::string> frames;
    for (const std::string& read : GetParam().reads) {
        for (std::string& frame : splitter.Feed(read)) {
            frames.push_back(frame);
        }
    }
    EXPECT_EQ(frames, GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Reads, FrameSplitting, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSplitterCounting, CountsEveryByteOutsideFrames) {
    FrameSplitter splitter;
    // The s suffix keeps the closing NUL in the string, so the three bytes are 'a', 'b' and that
    // NUL.
    splitter.Feed("ab\x02N\r\0"s);
    EXPECT_EQ(splitter.DiscardedBytes(), 3u);
}

}  // namespace
}  // namespace px340::standin
