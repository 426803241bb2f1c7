// What a count exchange and a record exchange came to.
#pragma once

#include <cstdint>

namespace px340 {

// What a count exchange came to.
struct CountReply {
    // As the reply reads; 0 when none came.
    std::uint32_t count = 0;
    // Not a byte arrived: the terminal did not answer at all.
    bool silent = true;
    // Trustworthy enough to act on beyond the count itself (see CountReading).
    bool wellFormed = false;
};

// What a record exchange came to.
enum class RecordReply {
    // The record line is at the start of the buffer.
    Line,
    // The reply came whole and clean, but holds no first field.
    Unreadable,
    // Nothing, part of a reply, or a reply the line damaged.
    None,
};

}  // namespace px340
