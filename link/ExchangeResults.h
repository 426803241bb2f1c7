// What a count exchange and a record exchange came to.
#pragma once

#include <cstdint>
#include <string>

#include "link/Frames.h"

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

// What a record exchange came to, and what it tells of the record stored at its index.
struct RecordRead {
    RecordReply kind = RecordReply::None;
    // When `kind` is Line.
    RecordLine line;
    // The reply came whole, so `stored` says what the terminal stored there. A reply that came
    // cut or damaged tells only its first field, and only when its ',' came.
    bool whole = false;
    // The reply's bytes from its first field on, without the CR and LF that end it: what the
    // terminal stored at the index. The bytes ahead of the first field are left to each terminal
    // (a status or sequence byte may change from one reply to the next), so a record is never
    // told by them. Empty for a reply that holds no record at all.
    std::string stored;
    // The whole reply's length from its start, without the CR and LF that end it: of two replies
    // saying no record is there, one cut short is told from a whole one by it.
    std::size_t length = 0;
};

}  // namespace px340
