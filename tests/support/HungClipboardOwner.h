// A program that owns the clipboard and has stopped taking messages.
#pragma once

#include <windows.h>

#include <thread>

#include "win32/UniqueHandle.h"

namespace px340::test {

// A window of this process, on a thread of its own, takes the clipboard and then answers no
// message sent to it: whoever empties the clipboard next waits for it, as for a program that
// hangs (Windows waits for as long as it hangs; Wine up to 5 s, until it takes the thread for
// hung). Until Recover, nothing in this process may open the clipboard either.
class HungClipboardOwner {
  public:
    HungClipboardOwner();
    ~HungClipboardOwner();
    HungClipboardOwner(const HungClipboardOwner&) = delete;
    HungClipboardOwner& operator=(const HungClipboardOwner&) = delete;

    // The owner takes its messages again: what waited for it goes on.
    void Recover();

  private:
    void Own();

    UniqueHandle owned_, recover_;
    std::thread thread_;
};

}  // namespace px340::test
