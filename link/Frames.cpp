#include "link/Frames.h"

#include <algorithm>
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

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t ArrivedBytes(const ReplyBuffer& reply) {
    return reply.arrived < kReplyBufferSize ? reply.arrived : kReplyBufferSize;
}

constexpr std::size_t kNoOffset = kReplyBufferSize;

// The offset of the last STX in [1, end) among the bytes that arrived, or kNoOffset.
std::size_t LastFrameStartAfterFirstByte(const ReplyBuffer& reply, std::size_t end) {
    for (std::size_t offset = end; offset > 1; --offset) {
        if (reply.bytes[offset - 1] == kFrameStart) return offset - 1;
    }
    return kNoOffset;
}

constexpr std::size_t kCountDigitsAt = 2;
constexpr std::size_t kCountDigits = 4;

// The count of the reply taken to start at `start`.
CountReading CountFrom(const ReplyBuffer& reply, std::size_t start) {
    // As strtol reads base 16, but without its sign and "0x" prefix: a garbled "-1" would
    // otherwise become a count of 4294967295 and send the cursor past every index a terminal
    // has. Four digits at most, so the count never exceeds 0xFFFF.
    const std::size_t arrived = ArrivedBytes(reply);
    const std::size_t digitsEnd = start + kCountDigitsAt + kCountDigits;
    const std::size_t end = arrived < digitsEnd ? arrived : digitsEnd;
    std::size_t offset = start + kCountDigitsAt;
    while (offset < end && IsBlank(reply.bytes[offset])) ++offset;
    CountReading reading;
    const std::size_t firstDigit = offset;
    for (; offset < end && HexDigitValue(reply.bytes[offset]) >= 0; ++offset) {
        reading.count =
            reading.count * 16 + static_cast<std::uint32_t>(HexDigitValue(reply.bytes[offset]));
    }
    reading.wellFormed = firstDigit == start + kCountDigitsAt && offset == digitsEnd;
    return reading;
}

}  // namespace

FirstField FindFirstField(const ReplyBuffer& reply, std::size_t start) {
    const std::size_t end = ArrivedBytes(reply);
    FirstField field;
    const std::size_t first = start + kFirstFieldOffset;
    std::size_t offset = first;
    while (offset < end && reply.bytes[offset] != '\0' && reply.bytes[offset] != ',') ++offset;
    if (offset >= end || reply.bytes[offset] != ',') return field;
    field.begin = reply.bytes + first;
    field.length = offset - first;
    field.found = true;
    return field;
}

bool ReplyStartInDoubt(const ReplyBuffer& reply) {
    // A reading that filled the buffer never saw the reply's end: it may be noise from its first
    // byte to its last, with the reply still to come behind it.
    return reply.arrived >= kReplyBufferSize ||
           LastFrameStartAfterFirstByte(reply, ArrivedBytes(reply)) != kNoOffset;
}

bool RecordReplyHasComma(const ReplyBuffer& reply) {
    const std::size_t end = ArrivedBytes(reply);
    for (std::size_t offset = kFirstFieldOffset; offset < end; ++offset) {
        if (reply.bytes[offset] == ',') return true;
    }
    return false;
}

namespace {

// Where the reply's bytes end, before the CR and LF that end it, but not before `first`.
const char* EndOfReplyBytes(const ReplyBuffer& reply, const char* first) {
    const char* end = reply.bytes + ArrivedBytes(reply);
    while (end > first && (end[-1] == kFrameEnd || end[-1] == '\n')) --end;
    return end;
}

}  // namespace

std::string StoredInReply(const ReplyBuffer& reply, std::size_t start) {
    const char* first = reply.bytes + start + kFirstFieldOffset;
    const char* end = EndOfReplyBytes(reply, first);
    return first < end ? std::string(first, end) : std::string();
}

std::size_t ReplyLength(const ReplyBuffer& reply, std::size_t start) {
    const char* first = reply.bytes + start;
    return static_cast<std::size_t>(EndOfReplyBytes(reply, first) - first);
}

namespace {

// The head's bytes a terminal may fill as it likes: the two ahead of a count's digits, and the
// status byte just before a first field.
bool LeftToTheTerminal(std::size_t offsetInReply) {
    return offsetInReply < 2 || offsetInReply == kFirstFieldOffset - 1;
}

bool CouldStartAReply(const ReplyBuffer& reply, std::size_t offset) {
    return offset == 0 || reply.bytes[offset] == kFrameStart;
}

// Two readings taken to start at their first bytes may differ in the head's bytes a terminal fills
// as it likes; taken to start further on, what comes ahead of those starts may be noise, and they
// must read alike byte for byte, or noise would line up with a head.
bool ReadAlikeFrom(const ReplyBuffer& one, std::size_t oneStart, const ReplyBuffer& other,
                   std::size_t otherStart) {
    const std::size_t length = ArrivedBytes(one) - oneStart;
    if (ArrivedBytes(other) - otherStart != length) return false;
    const bool fromFirstBytes = oneStart == 0 && otherStart == 0;
    for (std::size_t offset = 0; offset < length; ++offset) {
        if (fromFirstBytes && LeftToTheTerminal(offset)) continue;
        if (one.bytes[oneStart + offset] != other.bytes[otherStart + offset]) return false;
    }
    return true;
}

}  // namespace

Agreement AgreeingStart(const ReplyBuffer& one, const ReplyBuffer& other) {
    const std::size_t oneEnd = ArrivedBytes(one);
    const std::size_t otherEnd = ArrivedBytes(other);
    for (std::size_t start = 0; start < oneEnd; ++start) {
        if (!CouldStartAReply(one, start) || oneEnd - start > otherEnd) continue;
        const std::size_t otherStart = otherEnd - (oneEnd - start);
        if (CouldStartAReply(other, otherStart) && ReadAlikeFrom(one, start, other, otherStart)) {
            return {start, start == 0 && otherStart == 0};
        }
    }
    return {kNoAgreement, false};
}

bool ReplyEndsWithEndByte(const ReplyBuffer& reply) {
    if (reply.arrived == 0) return false;
    const char last = reply.bytes[ArrivedBytes(reply) - 1];
    return last == kFrameEnd || last == '\n';
}

bool ReplyHasEnded(const ReplyBuffer& reply) {
    return reply.arrived > 0 && (reply.lineWentQuiet || ReplyEndsWithEndByte(reply));
}

bool ReplyIsWhole(const ReplyBuffer& reply) {
    return !reply.damaged && (ReplyHasEnded(reply) || reply.arrived == kReplyBufferSize);
}

CountReading ReadCountReply(const ReplyBuffer& reply) {
    const CountReading fromFirstByte = CountFrom(reply, 0);
    CountReading reading = fromFirstByte;
    const std::size_t frameStart = LastFrameStartAfterFirstByte(reply, ArrivedBytes(reply));
    if (frameStart != kNoOffset) {
        const CountReading fromFrameStart = CountFrom(reply, frameStart);
        if (fromFrameStart.wellFormed && !fromFirstByte.wellFormed) {
            reading = fromFrameStart;
        } else if (fromFirstByte.wellFormed && fromFrameStart.count != fromFirstByte.count) {
            // Noise ahead of a reply, or two replies, or a terminal's own STX: no telling which.
            reading.wellFormed = false;
        }
    }
    reading.wellFormed = reading.wellFormed && !reply.damaged && ReplyHasEnded(reply);
    return reading;
}

RecordLine MakeRecordLine(const char* field, std::size_t length) {
    RecordLine line;
    length = std::min(length, kMaxFirstFieldLength);
    std::memcpy(line.text, field, length);
    line.text[length] = '\r';
    line.text[length + 1] = '\n';
    line.length = length + 2;
    return line;
}

}  // namespace px340
