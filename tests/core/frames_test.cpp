#include "link/Frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace px340 {
namespace {

std::string Wire(const ReplyBuffer& buffer, std::size_t count) {
    return std::string(buffer.bytes, count);
}

struct FrameCase {
    const char* name;
    std::size_t (*format)(ReplyBuffer&);
    std::string wire;
};

TEST(Frames, EachCommandGoesOnTheWireByteForByte) {
    const FrameCase cases[] = {
        {"select 7", [](ReplyBuffer& b) { return FormatSelectFrame(b, 7); },
         std::string("\x02"
                     "D07\r",
                     5)},
        {"select 42", [](ReplyBuffer& b) { return FormatSelectFrame(b, 42); },
         std::string("\x02"
                     "D42\r",
                     5)},
        {"select 100 sends its CR", [](ReplyBuffer& b) { return FormatSelectFrame(b, 100); },
         std::string("\x02"
                     "D100\r",
                     6)},
        {"select 255 sends its CR", [](ReplyBuffer& b) { return FormatSelectFrame(b, 255); },
         std::string("\x02"
                     "D255\r",
                     6)},
        {"count", [](ReplyBuffer& b) { return FormatCountFrame(b); }, std::string("\x02N\r", 3)},
        {"erase", [](ReplyBuffer& b) { return FormatEraseFrame(b); },
         std::string("\x02"
                     "E\r",
                     3)},
        {"record 26", [](ReplyBuffer& b) { return FormatRecordFrame(b, 26); },
         std::string("\x02G001A\r", 7)},
        {"record 255", [](ReplyBuffer& b) { return FormatRecordFrame(b, 255); },
         std::string("\x02G00FF\r", 7)},
        {"record 0xFFFF", [](ReplyBuffer& b) { return FormatRecordFrame(b, 0xFFFF); },
         std::string("\x02GFFFF\r", 7)},
        {"set clock",
         [](ReplyBuffer& b) {
             return FormatSetClockFrame(b, {2005, 7, 21, 14, 5, 9});
         },
         std::string("\x02S20050721140509\r\0", 18)},
    };
    for (const FrameCase& c : cases) {
        ReplyBuffer buffer;
        std::size_t count = c.format(buffer);
        EXPECT_EQ(Wire(buffer, count), c.wire) << c.name;
    }
}

ReplyBuffer Reply(const std::string& bytes, const char* frameBefore = "\x02N\r") {
    ReplyBuffer buffer;
    std::strcpy(buffer.bytes, frameBefore);
    std::memcpy(buffer.bytes, bytes.data(), bytes.size());
    buffer.arrived = bytes.size();
    return buffer;
}

TEST(Frames, CountIsReadAsHexDigitsFromTheBytesThatArrived) {
    const struct {
        std::string reply;
        std::uint32_t count;
    } cases[] = {
        {"\x02N001A\r", 26},
        {"\x02N001a\r", 26},
        {"\x02NFFFF\r", 65535},
        {"\x02N12G4\r", 0x12},
        {"", 0},                // nothing arrived: the frame's CR and zero stay at 2 and 3
        {"\x02N7", 7},          // three bytes
        {"\x02N12", 0x12},      // four: offset 4 did not arrive
        {"\x02N123", 0x123},    // five
        {"\x02N 01F\r", 0x1F},  // leading blank skipped
        // A sign or a prefix is no digit: a garbled reply never gives a count above 0xFFFF.
        {"\x02N-002\r", 0},
        {"\x02N-1\r", 0},
        {"\x02N+01A\r", 0},
        {"\x02N0x1A\r", 0},
    };
    for (const auto& c : cases) {
        ReplyBuffer buffer = Reply(c.reply);
        // Bytes left from an earlier, longer reply must not count as digits.
        std::memset(buffer.bytes + c.reply.size(), '9', 6);
        EXPECT_EQ(ReadCountReply(buffer).count, c.count) << '"' << c.reply << '"';
    }
}

TEST(Frames, FirstFieldRunsFromOffsetSevenToTheFirstComma) {
    const std::string field247(247, 'X');
    const struct {
        const char* name;
        std::string reply;
        bool found;
        std::string field;
    } cases[] = {
        {"plain", std::string("\x02G0000:A1B2C3,2026,1\r"), true, "A1B2C3"},
        {"empty", std::string("\x02G0000:,x\r"), true, ""},
        {"247 bytes", std::string("\x02G0000:") + field247 + ",", true, field247},
        {"no comma", std::string("\x02G0000:ABC\r"), false, ""},
        {"zero before comma", std::string("\x02G0000:AB\0C,D\r", 14), false, ""},
        {"short reply", std::string("\x02G00"), false, ""},
        // A first field is what the terminal stored: a barcode's control bytes pass as they are.
        {"an STX in the field", std::string("\x02G0000:AB\x02G0001:CD,x\r"), true,
         "AB\x02G0001:CD"},
        {"CR and LF in the field", std::string("\x02G0000:AB\r\nCD,x\r"), true, "AB\r\nCD"},
        {"GS1 separators",
         std::string("\x02G0000:]C10104600\x1D"
                     "21ab,x\r"),
         true,
         "]C10104600\x1D"
         "21ab"},
        {"ISO 15434",
         std::string("\x02G0000:[)>\x1E"
                     "06\x1D"
                     "P1\x1E\x04,x\r"),
         true,
         "[)>\x1E"
         "06\x1D"
         "P1\x1E\x04"},
        {"nothing", std::string(), false, ""},
    };
    for (const auto& c : cases) {
        ReplyBuffer buffer = Reply(c.reply, "\x02G0000\r");
        // A comma left behind the bytes that arrived is not part of this reply.
        if (c.reply.size() < kReplyBufferSize) buffer.bytes[kReplyBufferSize - 1] = ',';
        FirstField field = FindFirstField(buffer);
        EXPECT_EQ(field.found, c.found) << c.name;
        if (field.found) {
            EXPECT_EQ(std::string(field.begin, field.length), c.field) << c.name;
        }
    }
}

// Two readings of one record, each with its start in doubt: noise ahead of the reply changes from
// one to the next, the reply does not.
TEST(Frames, TwoReadingsAgreeFromTheEarliestStartAtWhichTheyReadAlike) {
    const std::string reply(
        "\x02G0003:AB\x02"
        "CD,x\r");
    const struct {
        const char* name;
        std::string one, other;
        std::size_t start;
    } cases[] = {
        {"the same reply, an STX in its field", reply, reply, 0},
        {"noise of other lengths ahead", "n,\x02Gz" + reply, "\x01,," + reply, 5},
        {"noise of one length, other bytes",
         "\x02,\x7F"
         "ab" +
             reply,
         "\x02,\x7F"
         "cd" +
             reply,
         5},
        {"noise ahead of one of them", "\x13,U" + reply, reply, 3},
        // The head's status byte may change from one reply to the next.
        {"another status byte", reply,
         "\x02G0003#AB\x02"
         "CD,x\r",
         0},
        {"two records", reply,
         "\x02G0003:AB\x02"
         "CE,x\r",
         kNoAgreement},
        // No telling these from a terminal's own bytes.
        {"noise that holds the same bytes from an STX", "abc\x02Z" + reply, "xyz\x02Z" + reply, 3},
        {"noise that differs only where a head's bytes may", "\x02,\x7F" + reply,
         "\x02;\x7F" + reply, 0},
        // Lined up at their ends, a head's bytes in one fall on noise in the other: from a start
        // past the first byte, every byte counts.
        {"noise whose STX lines up with another's first byte", "#\x02" + reply, "?" + reply, 2},
    };
    for (const auto& c : cases) {
        const Agreement agreement = AgreeingStart(Reply(c.one), Reply(c.other));
        EXPECT_EQ(agreement.start, c.start) << c.name;
        EXPECT_EQ(agreement.fromFirstBytes, c.start == 0 && c.one.size() == c.other.size())
            << c.name;
    }
    EXPECT_FALSE(ReplyStartInDoubt(Reply("\x02G0003:ABCD,x\r")));
    EXPECT_TRUE(ReplyStartInDoubt(Reply(reply)));
}

}  // namespace
}  // namespace px340
