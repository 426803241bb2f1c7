// Cuts the byte stream from the line into command frames, STX up to and including CR, however the
// bytes were split across reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace px340::standin {

constexpr char kStx = 0x02;
constexpr char kCr = 0x0D;

// The longest command is 18 bytes; a frame this long without CR is noise, not a command.
constexpr std::size_t kMaxFrameLength = 64;

class FrameSplitter {
  public:
    // Returns the frames that the bytes completed, in order of arrival.
    std::vector<std::string> Feed(std::string_view bytes);

    // Bytes that belonged to no frame: noise, the zero after a clock frame, oversized frames.
    std::size_t DiscardedBytes() const { return discarded_; }

  private:
    void Take(char byte, std::vector<std::string>& frames);
    void DropPartial();

    std::string partial_;
    bool inFrame_ = false;
    std::size_t discarded_ = 0;
};

}  // namespace px340::standin
