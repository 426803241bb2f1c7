#include "link/Frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace px340 {

namespace {

constexpr char STX = 0x02;
constexpr char CR = 0x0D;

template <typename... Args>
std::size_t Format(ReplyBuffer& buffer, const char* format, Args... args) {
    int length = std::snprintf(buffer.bytes, sizeof buffer.bytes, format, args...);
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}

}  // namespace

std::size_t FormatSelectFrame(ReplyBuffer& buffer, std::uint32_t terminalId) {
    // IDs of three digits make a six-byte frame; all of it is sent, so the terminal sees its CR.
    return Format(buffer, "%cD%02d%c", STX, static_cast<int>(terminalId), CR);
}

std::size_t FormatCountFrame(ReplyBuffer& buffer) {
    Format(buffer, "%cN%c", STX, CR);
    return 3;
}

std::size_t FormatRecordFrame(ReplyBuffer& buffer, std::uint32_t index) {
    Format(buffer, "%cG%04X%c", STX, static_cast<unsigned>(index), CR);
    return 7;
}

std::size_t FormatEraseFrame(ReplyBuffer& buffer) {
    Format(buffer, "%cE%c", STX, CR);
    return 3;
}

std::size_t FormatSetClockFrame(ReplyBuffer& buffer, const ClockTime& t) {
    Format(buffer, "%cS%04d%02d%02d%02d%02d%02d%c", STX, t.year, t.month, t.day, t.hour, t.minute,
           t.second, CR);
    // The terminal expects the zero that ends the formatted text after the CR.
    return 18;
}

std::uint32_t ReadCount(const ReplyBuffer& reply) {
    char digits[5] = {};
    for (std::size_t offset = 2; offset < 6 && offset < reply.arrived; ++offset) {
        digits[offset - 2] = reply.bytes[offset];
    }
    return static_cast<std::uint32_t>(std::strtol(digits, nullptr, 16));
}

FirstField FindFirstField(const ReplyBuffer& reply) {
    constexpr std::size_t kStart = 7;
    FirstField field;
    std::size_t end = reply.arrived < kReplyBufferSize ? reply.arrived : kReplyBufferSize;
    for (std::size_t offset = kStart; offset < end && reply.bytes[offset] != '\0'; ++offset) {
        if (reply.bytes[offset] == ',') {
            field.begin = reply.bytes + kStart;
            field.length = offset - kStart;
            field.found = true;
            break;
        }
    }
    return field;
}

}  // namespace px340
