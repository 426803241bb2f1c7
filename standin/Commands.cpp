/*
 * Turns one complete frame into a typed command, or into nothing when the frame is malformed.
 * ParseCommand checks the STX and CR at the ends, takes the byte after STX as the command letter
 * and hands what lies between that letter and CR to the matching parser. A parser checks length
 * and characters before it converts a digit, because the conversion helpers check nothing
 * themselves. No state is kept between calls.
 */
#include "standin/Commands.h"

#include "standin/FrameSplitter.h"

namespace px340::standin {

namespace {

// True for empty text as well, so callers test the length first.
bool AllDecimal(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The utility formats indices with "%04X", so lower-case digits mean a bug on its side.
bool AllUpperHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Digits must already have passed AllDecimal or AllUpperHex. Overflow is not checked; the longest
// text passed here has four digits. In base 16, "01AF" runs through 0, 1, 26 and 431.
std::uint32_t ReadNumber(std::string_view digits, std::uint32_t base) {
    std::uint32_t value = 0;
    for (char c : digits) {
        value = value * base + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return value;
}

int ReadDecimal(std::string_view digits) {
    return static_cast<int>(ReadNumber(digits, 10));
}

Command Make(CommandKind kind, std::string_view digits = {}) {
    Command command;
    command.kind = kind;
    command.digits = std::string(digits);
    return command;
}

// Two digits for IDs below 100, as "%02d" writes them; three digits only for 100..255.
std::optional<Command> ParseSelect(std::string_view digits) {
    if ((digits.size() != 2 && digits.size() != 3) || !AllDecimal(digits)) return std::nullopt;
    const std::uint32_t id = ReadNumber(digits, 10);
    // "07" is taken but "007" is refused, and so is "256".
    if (digits.size() == 3 && (id < 100 || id > 255)) return std::nullopt;
    Command command = Make(CommandKind::Select, digits);
    command.number = id;
    return command;
}

std::optional<Command> ParseRecord(std::string_view digits) {
    if (digits.size() != 4 || !AllUpperHex(digits)) return std::nullopt;
    Command command = Make(CommandKind::Record, digits);
    command.number = ReadNumber(digits, 16);
    return command;
}

// "20260131235900" becomes 2026-01-31 23:59:00. A month of 13 passes too, as just the shape is
// checked here.
std::optional<Command> ParseSetClock(std::string_view digits) {
    if (digits.size() != 14 || !AllDecimal(digits)) return std::nullopt;
    Command command = Make(CommandKind::SetClock, digits);
    CalendarTime& t = command.time;
    t.year = ReadDecimal(digits.substr(0, 4));
    t.month = ReadDecimal(digits.substr(4, 2));
    t.day = ReadDecimal(digits.substr(6, 2));
    t.hour = ReadDecimal(digits.substr(8, 2));
    t.minute = ReadDecimal(digits.substr(10, 2));
    t.second = ReadDecimal(digits.substr(12, 2));
    return command;
}

std::optional<Command> Bare(CommandKind kind, std::string_view digits) {
    if (!digits.empty()) return std::nullopt;
    return Make(kind);
}

}  // namespace

std::optional<Command> ParseCommand(std::string_view frame) {
    // The size test must come first: it keeps front, back and the subtraction below valid. Three
    // bytes leave the digits empty.
    if (frame.size() < 3 || frame.front() != kStx || frame.back() != kCr) return std::nullopt;
    const std::string_view digits = frame.substr(2, frame.size() - 3);
    switch (frame[1]) {
        case 'D':
            return ParseSelect(digits);
        case 'N':
            return Bare(CommandKind::Count, digits);
        case 'G':
            return ParseRecord(digits);
        case 'E':
            return Bare(CommandKind::Erase, digits);
        case 'S':
            return ParseSetClock(digits);
        default:
            return std::nullopt;
    }
}

}  // namespace px340::standin
