/*
 * Feed passes bytes one at a time to Take, which gathers them from STX until CR completes a frame.
 * The unfinished part stays in partial_ between calls, so a frame may span several reads.
 */
#include "standin/FrameSplitter.h"

namespace px340::standin {

std::vector<std::string> FrameSplitter::Feed(std::string_view bytes) {
    std::vector<std::string> frames;
    for (char byte : bytes) {
        Take(byte, frames);
    }
    return frames;
}

void FrameSplitter::Take(char byte, std::vector<std::string>& frames) {
    if (byte == kStx) {
        // A new STX means whatever came before it was cut short; the terminal resynchronises.
        DropPartial();
        inFrame_ = true;
    }
    if (!inFrame_) {
        ++discarded_;
        return;
    }
    partial_.push_back(byte);
    if (byte == kCr) {
        frames.push_back(std::move(partial_));
        // A moved-from string has no guaranteed content, so it is emptied before the next frame.
        partial_.clear();
        inFrame_ = false;
    } else if (partial_.size() >= kMaxFrameLength) {
        DropPartial();
    }
}

void FrameSplitter::DropPartial() {
    discarded_ += partial_.size();
    partial_.clear();
    inFrame_ = false;
}

}  // namespace px340::standin
