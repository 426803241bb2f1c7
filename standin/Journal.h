// Every frame the line carried to the terminals, with the time it arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/Clock.h"

namespace px340::standin {

struct ReceivedFrame {
    Millis at;
    // STX to CR exactly as it came, well-formed or not.
    std::string bytes;
    // What the terminals answered, as the utility reads it (without its CR under `cr off`, with a
    // bit flipped by `flip`) but before noise, delay or pieces; empty when none answered or the
    // answer was withheld. Lets a test tell what the utility could have read.
    std::string reply;
};

class Journal {
  public:
    void Add(Millis at, std::string bytes) { frames_.push_back({at, std::move(bytes), {}}); }
    // Adds to the reply of the frame added last.
    void AddReply(const std::string& bytes) {
        if (!frames_.empty()) frames_.back().reply += bytes;
    }
    void Clear() { frames_.clear(); }

    const std::vector<ReceivedFrame>& Frames() const { return frames_; }
    std::size_t Size() const { return frames_.size(); }
    // Frames whose command letter is `letter`, well-formed or not.
    std::vector<ReceivedFrame> FramesOf(char letter) const;
    std::size_t CountOf(char letter) const;
    // The indices of the well-formed record requests, in the order they were asked.
    std::vector<std::uint32_t> RecordIndicesAsked() const;

  private:
    std::vector<ReceivedFrame> frames_;
};

// "02 4E 0D": what logs and the console print for bytes on the wire.
std::string Hex(const std::string& bytes);

// One line of a stand-in's traffic log, '\n' included: "<seconds> <direction> <hex>".
std::string TrafficLogLine(Millis at, const char* direction, const std::string& bytes);

}  // namespace px340::standin
