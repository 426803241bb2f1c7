// Command frames and the two replies the utility reads, without any port.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px340 {

// Every frame on the line, a command or the terminal's reply to one, opens and closes with these.
constexpr char kFrameStart = 0x02;  // STX
constexpr char kFrameEnd = 0x0D;    // CR

// Every exchange formats its frame into, and reads its reply back into, one buffer of this size.
constexpr std::size_t kReplyBufferSize = 255;

// A first field starts at offset 7 and its ',' must lie within the buffer, at offset 254 at the
// latest.
constexpr std::size_t kMaxFirstFieldLength = kReplyBufferSize - 8;

// A record line's length before its closing zero: the first field and CR LF.
constexpr std::size_t kMaxRecordLineLength = kMaxFirstFieldLength + 2;

struct ReplyBuffer {
    char bytes[kReplyBufferSize] = {};
    // How many bytes the last read placed at the start of `bytes`.
    std::size_t arrived = 0;
    // The line reported framing, parity, overrun or a break while the reply came. Its bytes
    // cannot be trusted, so the exchange sets `arrived` to 0 and the reply reads as none.
    bool damaged = false;
};

struct ClockTime {
    int year, month, day, hour, minute, second;
};

// Each formatter writes the frame and its terminating zero at the start of `buffer` and returns
// the number of bytes that go on the wire.
std::size_t FormatSelectFrame(ReplyBuffer& buffer, std::uint32_t terminalId);
std::size_t FormatCountFrame(ReplyBuffer& buffer);
std::size_t FormatRecordFrame(ReplyBuffer& buffer, std::uint32_t index);
std::size_t FormatEraseFrame(ReplyBuffer& buffer);
std::size_t FormatSetClockFrame(ReplyBuffer& buffer, const ClockTime& time);

// Whether the bytes that arrived stop at the end of a reply: its frame's end, or a line feed
// after it.
bool ReplyHasEnded(const ReplyBuffer& reply);
// The reply is all there: it ended, or it filled the buffer, and the line reported no error.
bool ReplyIsWhole(const ReplyBuffer& reply);

// The record count from a count reply: the four bytes at offsets 2 to 5 read as hexadecimal
// digits after any blanks, where a byte that did not arrive, or any other byte, ends them.
std::uint32_t ReadCount(const ReplyBuffer& reply);
// A count reply that can be trusted to say what the terminal holds: it ended, came without a
// line error, and offsets 2 to 5 are four hexadecimal digits.
bool CountIsWellFormed(const ReplyBuffer& reply);

struct FirstField {
    const char* begin = nullptr;
    std::size_t length = 0;
    bool found = false;
};

// The bytes from offset 7 up to the first ',' among those that arrived, stopping at a zero byte.
// None when a frame's start or end byte lies between offset 1 and that ','.
FirstField FindFirstField(const ReplyBuffer& reply);

}  // namespace px340
