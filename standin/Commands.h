// The commands a terminal understands, read from complete frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "standin/Clock.h"

namespace px340::standin {

enum class CommandKind { Select, Count, Record, Erase, SetClock };

struct Command {
    CommandKind kind = CommandKind::Count;
    // The terminal ID of a select, the index of a record request.
    std::uint32_t number = 0;
    // The argument digits exactly as they came, for echoing them back.
    std::string digits;
    // The time a clock frame asks for; it may be one that does not exist.
    CalendarTime time;
};

// Nothing for a frame that is no well-formed command: unknown letter, wrong length, bad digits.
std::optional<Command> ParseCommand(std::string_view frame);

}  // namespace px340::standin
