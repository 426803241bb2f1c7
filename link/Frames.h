// Command frames and the two replies the utility reads, without any port.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px340 {

// Every command frame opens and closes with these. The terminal's replies may open with STX and
// end with CR too, but their layouts fix neither: a reply is read without requiring either.
constexpr char kFrameStart = 0x02;  // STX
constexpr char kFrameEnd = 0x0D;    // CR

// Every exchange formats its frame into, and reads its reply back into, one buffer of this size.
constexpr std::size_t kReplyBufferSize = 255;

// A first field starts at offset 7 and its ',' must lie within the buffer, at offset 254 at the
// latest.
constexpr std::size_t kFirstFieldOffset = 7;
constexpr std::size_t kMaxFirstFieldLength = kReplyBufferSize - 8;

// A record line's length before its closing zero: the first field and CR LF.
constexpr std::size_t kMaxRecordLineLength = kMaxFirstFieldLength + 2;

// What the log and the clipboard take of a record: its first field, CR, LF and a zero.
struct RecordLine {
    char text[kMaxRecordLineLength + 1] = {};
    // Before the zero.
    std::size_t length = 0;
};

// The record line of a first field; a field longer than any reply can hold is cut there.
RecordLine MakeRecordLine(const char* field, std::size_t length);

struct ReplyBuffer {
    char bytes[kReplyBufferSize] = {};
    // How many bytes the last read placed at the start of `bytes`.
    std::size_t arrived = 0;
    // The line reported framing, parity, overrun or a break while the reply came. Its bytes
    // cannot be trusted, so the exchange sets `arrived` to 0 and the reply reads as none.
    bool damaged = false;
    // The line stayed quiet after the last byte that arrived for longer than a USB adapter holds
    // bytes back: the reply ended there, whether or not it closed with a frame's end byte.
    bool lineWentQuiet = false;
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
// after it, or the line going quiet after them.
bool ReplyHasEnded(const ReplyBuffer& reply);
// The same, by the reply's own last byte alone: known at once, without waiting for the line.
bool ReplyEndsWithEndByte(const ReplyBuffer& reply);
// The reply is all there: it ended, or it filled the buffer, and the line reported no error.
bool ReplyIsWhole(const ReplyBuffer& reply);

// Where a reply starts. The layouts fix nothing ahead of the fields they give, so a reply is read
// from offset 0, unless an STX after offset 0 (the last one, ahead of the fields) may open the
// reply with noise before it. Then the reply is read from that STX only when it reads
// well-formed from there and not from offset 0; when it reads well-formed both ways, noise
// cannot be told from a terminal's own bytes and the reply reads as ambiguous.

struct CountReading {
    // The four bytes at offsets 2 to 5 from the reply's start, read as hexadecimal digits after
    // any blanks, where a byte that did not arrive, or any other byte, ends them.
    std::uint32_t count = 0;
    // The reply can be trusted to say what the terminal holds: it ended, came without a line
    // error, its offsets 2 to 5 are four hexadecimal digits, and its start is not in doubt.
    bool wellFormed = false;
};
CountReading ReadCountReply(const ReplyBuffer& reply);

struct FirstField {
    const char* begin = nullptr;
    std::size_t length = 0;
    bool found = false;
    // Not found because the reply's start is in doubt: that says nothing of the record itself.
    bool ambiguous = false;
};

// The bytes from offset 7 of the reply's start up to the first ',' among those that arrived,
// stopping at a zero byte. None when a frame's start or end byte lies in them: no record's first
// field holds either, so such a field was pieced together from noise or from two replies.
FirstField FindFirstField(const ReplyBuffer& reply);

}  // namespace px340
