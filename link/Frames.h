// Command frames and the two replies the utility reads, without any port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// from offset 0. An STX after offset 0 may be the reply's own, behind noise that came ahead of it;
// or, in a record reply, a byte of the record itself, which may hold any byte. A count reply is
// read from that STX only when it reads well-formed from there and not from offset 0; when it reads
// well-formed both ways with different counts, it is not sound. A record reply with such an STX
// says nothing alone: only a second reading can tell noise, which changes, from the record.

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
};

// The bytes from offset 7 of the reply taken to start at `start` up to the first ',' among those
// that arrived, stopping at a zero byte: whatever the terminal stored, STX, CR and every other
// control byte included.
FirstField FindFirstField(const ReplyBuffer& reply, std::size_t start = 0);

// An STX among the bytes that arrived after the first, or a buffer filled before the reply's end:
// the reply may have noise ahead of it.
bool ReplyStartInDoubt(const ReplyBuffer& reply);

// The record reply holds a ',' from offset 7 on: a CR or LF before it may be part of the first
// field, one after it is the reply's end.
bool RecordReplyHasComma(const ReplyBuffer& reply);

// What the terminal stored, as a whole reply taken to start at `start` gives it: its bytes from the
// first field on, without the CR and LF that end it. The bytes ahead of the first field are left to
// each terminal.
std::string StoredInReply(const ReplyBuffer& reply, std::size_t start = 0);
// The bytes of the reply taken to start at `start`, without the CR and LF that end it.
std::size_t ReplyLength(const ReplyBuffer& reply, std::size_t start = 0);

// Two readings of one record whose starts are in doubt: where the first reply starts, when the two
// read alike from a start of each (offset 0 or an STX) to their ends. Noise ahead of a reply
// changes from one reading to the next and the reply does not, so the earliest such start is the
// reply's own. Read from their first bytes, the two may differ in the head's bytes a terminal fills
// as it likes; from further on, they must be alike byte for byte. kNoAgreement when none.
constexpr std::size_t kNoAgreement = kReplyBufferSize;
struct Agreement {
    // In `one`.
    std::size_t start = kNoAgreement;
    // Both read from their first bytes: the same reply as the terminal sent it, twice.
    bool fromFirstBytes = false;
};
Agreement AgreeingStart(const ReplyBuffer& one, const ReplyBuffer& other);

}  // namespace px340
