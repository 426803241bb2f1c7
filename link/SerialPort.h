// What the link needs of a serial port. The Win32 comm API stands behind it in the program; the
// native tests put a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px340 {

// What a call on the port came to, in the terms the link acts on. The system's own reason for a
// failure means something only to the port's implementation, which turns it into this.
enum class PortOutcome {
    Succeeded,
    // The call did not do its work, though the handle may still serve: a port that would not
    // open, a write that outlasted its bound.
    Failed,
    // The device itself has gone (a USB adapter pulled out, or re-enumerated after the PC slept):
    // the handle will never work again, and only opening the port anew can.
    DeviceGone,
};

// How one call on the port went: every call that can fail answers with one.
struct PortResult {
    PortOutcome outcome = PortOutcome::Succeeded;
    // Bytes written or read.
    std::size_t bytes = 0;
    // From CheckLine: framing, parity, overrun or break since the check before, so bytes that came
    // meanwhile may be damaged. The call itself may still have succeeded.
    bool lineError = false;

    bool Failed() const { return outcome != PortOutcome::Succeeded; }
};

class SerialPort {
  public:
    virtual ~SerialPort() = default;

    virtual bool IsOpen() const = 0;
    // Opens the port that the operator knows as "COM<portNumber>".
    virtual PortResult Open(std::uint32_t portNumber) = 0;
    virtual PortResult ReadSettings() = 0;
    virtual PortResult SetQueueSizes() = 0;
    // Applies 19200 8N1 without flow control, DTR and RTS raised, to the settings read before,
    // and clears whatever an earlier program left in them that would change the bytes.
    virtual PortResult ApplySettings() = 0;
    // Reads return at once with what has arrived; a write gives up after a bounded time, so a
    // device that stops taking bytes cannot hold the caller for good.
    virtual PortResult SetTimeouts() = 0;
    // No result: the link checks the line right after it, and a device gone shows there.
    virtual void DiscardInput() = 0;
    virtual PortResult Write(const char* bytes, std::size_t count) = 0;
    // Places what has arrived, at most `most` bytes, at the start of `buffer`; the rest stays
    // untouched.
    virtual PortResult Read(char* buffer, std::size_t most) = 0;
    // Takes the line's error flags and asks the device how it is. Some drivers of a device that
    // has gone fail nothing else: reads keep returning 0 bytes.
    virtual PortResult CheckLine() = 0;
    virtual void Close() = 0;
};

// A pause may last longer than asked for (a sleep rounds up to the system's timer tick), so
// waits made of pauses are bounded by a clock, never by counting pauses.
class Pause {
  public:
    virtual ~Pause() = default;
    virtual void Milliseconds(unsigned ms) = 0;
};

// A monotonic clock in milliseconds.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint64_t NowMs() = 0;
};

}  // namespace px340
