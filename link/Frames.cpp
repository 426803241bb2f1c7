#include "link/Frames.h"

#include <cstdio>
#include <cstring>

namespace px340 {

namespace {

// Marks a command whose frame goes on the wire exactly as long as it formats.
constexpr std::size_t kAsFormatted = 0;

struct Command {
    char letter;
    // The frame's text, given STX, the letter, the command's parameters and CR in that order.
    const char* format;
    // How many of the buffer's bytes go on the wire, whatever the parameters formatted to.
    std::size_t bytesWritten;
};

enum CommandName { kSelect, kCount, kRecord, kErase, kSetClock };

// The commands as the terminal's protocol states them. An ID of three digits makes a six-byte
// select frame, and all of it is sent so that the terminal sees its CR; the set-clock frame
// carries the zero that ends its text after the CR, which the terminal expects.
constexpr Command kCommands[] = {
    /* kSelect   */ {'D', "%c%c%02d%c", kAsFormatted},
    /* kCount    */ {'N', "%c%c%c", 3},
    /* kRecord   */ {'G', "%c%c%04X%c", 7},
    /* kErase    */ {'E', "%c%c%c", 3},
    /* kSetClock */ {'S', "%c%c%04d%02d%02d%02d%02d%02d%c", 18},
};

template <typename... Args>
std::size_t Format(ReplyBuffer& buffer, CommandName name, Args... parameters) {
    const Command& command = kCommands[name];
    int length = std::snprintf(buffer.bytes, sizeof buffer.bytes, command.format, kFrameStart,
                               command.letter, parameters..., kFrameEnd);
    if (command.bytesWritten != kAsFormatted) return command.bytesWritten;
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}

}  // namespace

std::size_t FormatSelectFrame(ReplyBuffer& buffer, std::uint32_t terminalId) {
    return Format(buffer, kSelect, static_cast<int>(terminalId));
}

std::size_t FormatCountFrame(ReplyBuffer& buffer) {
    return Format(buffer, kCount);
}

std::size_t FormatRecordFrame(ReplyBuffer& buffer, std::uint32_t index) {
    return Format(buffer, kRecord, static_cast<unsigned>(index));
}

std::size_t FormatEraseFrame(ReplyBuffer& buffer) {
    return Format(buffer, kErase);
}

std::size_t FormatSetClockFrame(ReplyBuffer& buffer, const ClockTime& t) {
    return Format(buffer, kSetClock, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A field that a frame's start or end runs through was pieced together from noise or from more
// than one reply: no record's first field holds either byte.
bool HoldsFrameBoundary(const ReplyBuffer& reply, std::size_t comma) {
    for (std::size_t offset = 1; offset < comma; ++offset) {
        if (reply.bytes[offset] == kFrameStart || reply.bytes[offset] == kFrameEnd) return true;
    }
    return false;
}

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

bool ReplyHasEnded(const ReplyBuffer& reply) {
    if (reply.arrived == 0) return false;
    const char last = reply.bytes[reply.arrived - 1];
    return last == kFrameEnd || last == '\n';
}

bool ReplyIsWhole(const ReplyBuffer& reply) {
    return !reply.damaged && (ReplyHasEnded(reply) || reply.arrived == kReplyBufferSize);
}

std::uint32_t ReadCount(const ReplyBuffer& reply) {
    // As strtol reads base 16, but without its sign and "0x" prefix: a garbled "-1" would
    // otherwise become a count of 4294967295 and send the cursor past every index a terminal
    // has. Four digits at most, so the count never exceeds 0xFFFF.
    std::size_t end = reply.arrived < 6 ? reply.arrived : 6;
    std::size_t offset = 2;
    while (offset < end && IsBlank(reply.bytes[offset])) ++offset;
    std::uint32_t count = 0;
    for (; offset < end && HexDigitValue(reply.bytes[offset]) >= 0; ++offset) {
        count = count * 16 + static_cast<std::uint32_t>(HexDigitValue(reply.bytes[offset]));
    }
    return count;
}

bool CountIsWellFormed(const ReplyBuffer& reply) {
    if (reply.damaged || reply.arrived < 6 || !ReplyHasEnded(reply)) return false;
    for (std::size_t offset = 2; offset < 6; ++offset) {
        if (HexDigitValue(reply.bytes[offset]) < 0) return false;
    }
    return true;
}

FirstField FindFirstField(const ReplyBuffer& reply) {
    constexpr std::size_t kStart = 7;
    FirstField field;
    std::size_t end = reply.arrived < kReplyBufferSize ? reply.arrived : kReplyBufferSize;
    for (std::size_t offset = kStart; offset < end && reply.bytes[offset] != '\0'; ++offset) {
        if (reply.bytes[offset] == ',') {
            field.begin = reply.bytes + kStart;
            field.length = offset - kStart;
            field.found = !HoldsFrameBoundary(reply, offset);
            break;
        }
    }
    return field;
}

}  // namespace px340
