/*
 * Answers questions about the frames received so far and turns bytes into readable text for logs.
 * The queries scan the stored frames in order at each call and change nothing.
 */
#include "standin/Journal.h"

#include <cstdio>

#include "standin/Commands.h"

namespace px340::standin {

namespace {

// The size test lets a frame of one byte or none count as no match.
bool HasLetter(const ReceivedFrame& frame, char letter) {
    return frame.bytes.size() > 1 && frame.bytes[1] == letter;
}

}  // namespace

std::vector<ReceivedFrame> Journal::FramesOf(char letter) const {
    std::vector<ReceivedFrame> found;
    for (const ReceivedFrame& frame : frames_) {
        if (HasLetter(frame, letter)) found.push_back(frame);
    }
    return found;
}

std::size_t Journal::CountOf(char letter) const {
    std::size_t count = 0;
    for (const ReceivedFrame& frame : frames_) {
        count += HasLetter(frame, letter) ? 1 : 0;
    }
    return count;
}

std::vector<std::uint32_t> Journal::RecordIndicesAsked() const {
    std::vector<std::uint32_t> indices;
    for (const ReceivedFrame& frame : frames_) {
        // Parsed in full, not matched by letter, so a malformed record request is left out here
        // though CountOf('G') counts it.
        const std::optional<Command> command = ParseCommand(frame.bytes);
        if (command && command->kind == CommandKind::Record) indices.push_back(command->number);
    }
    return indices;
}

std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Unsigned, so that a byte of 0x80 or more cannot become a negative index after the shift.
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string TrafficLogLine(Millis at, const char* direction, const std::string& bytes) {
    char stamp[32];
    // 1234 ms becomes "1.234", padded on the left to ten characters so that the columns line up.
    std::snprintf(stamp, sizeof stamp, "%10.3f ", static_cast<double>(at.count()) / 1000);
    return stamp + std::string(direction) + ' ' + Hex(bytes) + '\n';
}

}  // namespace px340::standin
