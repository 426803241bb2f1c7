// Frames the utility sends, and the reply bytes a line puts on the wire, for the stand-in tests.
#pragma once

#include <string>
#include <vector>

#include "standin/Line.h"

namespace px340::test {

using standin::Line;
using standin::Millis;
using standin::ReplyChunk;
using standin::Terminal;

inline const std::string kCountFrame = "\x02N\r";
inline const std::string kEraseFrame =
    "\x02"
    "E\r";

inline std::string SelectFrame(const std::string& digits) {
    return "\x02"
           "D" +
           digits + "\r";
}
inline std::string RecordFrame(const std::string& hex) {
    return "\x02G" + hex + "\r";
}
inline std::string ClockFrame(const std::string& digits) {
    return std::string("\x02S") + digits + "\r" + std::string(1, '\0');
}

// Everything the line has to write by `until`, in order.
inline std::string WireUntil(Line& line, Millis until) {
    std::string wire;
    for (const ReplyChunk& chunk : line.TakeDueChunks(until)) {
        wire += chunk.bytes;
    }
    return wire;
}

inline std::string WireNow(Line& line) {
    return WireUntil(line, Millis{0});
}

// The offsets at which two replies of the same length differ.
inline std::vector<std::size_t> DifferingOffsets(const std::string& a, const std::string& b) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) offsets.push_back(i);
    }
    return offsets;
}

// A line with one terminal that is already selected, its select reply cleared away.
struct SelectedLine {
    explicit SelectedLine(int id = 1) : line({id}), terminal(line.FirstTerminal()) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02d", id);
        line.Receive(SelectFrame(digits), Millis{0});
        WireNow(line);
    }

    std::string Ask(const std::string& frame) {
        line.Receive(frame, Millis{0});
        return WireNow(line);
    }

    Line line;
    Terminal& terminal;
};

}  // namespace px340::test
