// What the link needs of a serial port. The Win32 comm API stands behind it in the program; the
// native tests put a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px340 {

// How one call on the port went.
struct PortResult {
    // Bytes written or read.
    std::size_t bytes = 0;
    // The system's reason when the call failed; 0 when it succeeded.
    std::uint32_t error = 0;
    // The failure means the device itself has gone (a USB adapter pulled out, or re-enumerated
    // after the PC slept): the handle will never work again, and only opening the port anew can.
    bool deviceGone = false;

    bool Failed() const { return error != 0; }
};

// What the line reported since the last check.
struct LineCheck {
    PortResult result;
    // Framing, parity, overrun or break: bytes that came meanwhile may be damaged.
    bool lineError = false;
};

class SerialPort {
  public:
    virtual ~SerialPort() = default;

    virtual bool IsOpen() const = 0;
    // Opens the port that the operator knows as "COM<portNumber>".
    virtual bool Open(std::uint32_t portNumber) = 0;
    virtual bool ReadSettings() = 0;
    virtual bool SetQueueSizes() = 0;
    // Applies 19200 8N1 without flow control, DTR and RTS raised, to the settings read before,
    // and clears whatever an earlier program left in them that would change the bytes.
    virtual bool ApplySettings() = 0;
    // Reads return at once with what has arrived; a write gives up after a bounded time, so a
    // device that stops taking bytes cannot hold the caller for good.
    virtual bool SetTimeouts() = 0;
    virtual void DiscardInput() = 0;
    virtual PortResult Write(const char* bytes, std::size_t count) = 0;
    // Places what has arrived, at most `most` bytes, at the start of `buffer`; the rest stays
    // untouched.
    virtual PortResult Read(char* buffer, std::size_t most) = 0;
    // Takes the line's error flags and asks the device how it is. Some drivers of a device that
    // has gone fail nothing else: reads keep returning 0 bytes.
    virtual LineCheck CheckLine() = 0;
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
