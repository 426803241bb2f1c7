#include "link/Frames.h"

#include <cstdio>
#include <cstring>

namespace px340 {

namespace {

template <typename... Args>
std::size_t Format(ReplyBuffer& buffer, const char* format, Args... args) {
    int length = std::snprintf(buffer.bytes, sizeof buffer.bytes, format, args...);
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}

}  // namespace

std::size_t FormatSelectFrame(ReplyBuffer& buffer, std::uint32_t terminalId) {
    // IDs of three digits make a six-byte frame; all of it is sent, so the terminal sees its CR.
    return Format(buffer, "%cD%02d%c", kFrameStart, static_cast<int>(terminalId), kFrameEnd);
}

std::size_t FormatCountFrame(ReplyBuffer& buffer) {
    Format(buffer, "%cN%c", kFrameStart, kFrameEnd);
    return 3;
}

std::size_t FormatRecordFrame(ReplyBuffer& buffer, std::uint32_t index) {
    Format(buffer, "%cG%04X%c", kFrameStart, static_cast<unsigned>(index), kFrameEnd);
    return 7;
}

std::size_t FormatEraseFrame(ReplyBuffer& buffer) {
    Format(buffer, "%cE%c", kFrameStart, kFrameEnd);
    return 3;
}

std::size_t FormatSetClockFrame(ReplyBuffer& buffer, const ClockTime& t) {
    Format(buffer, "%cS%04d%02d%02d%02d%02d%02d%c", kFrameStart, t.year, t.month, t.day, t.hour,
           t.minute, t.second, kFrameEnd);
    // The terminal expects the zero that ends the formatted text after the CR.
    return 18;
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
