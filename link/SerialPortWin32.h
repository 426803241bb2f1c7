// The serial port service over the Win32 comm API: synchronous, one port at a time.
#pragma once

#include <windows.h>

#include "link/SerialPort.h"
#include "win32/UniqueHandle.h"

namespace px340 {

// The longest a write may take: the longest frame is on the wire in 10 ms, so a write that has
// not ended by then never will (a USB adapter pulled out mid-write).
constexpr DWORD kWriteTimeoutMs = 500;

// Changes a settings record read from the port into the link's line settings. Every field that
// matters with flow control off is set, whatever the record held.
void SetLineSettings(DCB& settings);

// Reads return at once with what has arrived; writes end within kWriteTimeoutMs.
COMMTIMEOUTS LinkTimeouts();

// The errors with which drivers fail every call on a handle whose device has gone: a USB adapter
// pulled out, or re-enumerated after the PC slept.
bool MeansDeviceGone(DWORD error);

// The ClearCommError flags of a line error: bytes received meanwhile may be damaged.
constexpr DWORD kLineErrors = CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_BREAK;

// Reads are polled with ReadFile under time-outs that return at once, so no event mask is set:
// the mask serves only WaitCommEvent, which the link never calls. A failed call leaves the
// system's reason where a Win32 call leaves it, for GetLastError on the calling thread; its
// outcome is what that reason means to the link.
class SerialPortWin32 final : public SerialPort {
  public:
    SerialPortWin32() = default;
    ~SerialPortWin32() override { Close(); }
    SerialPortWin32(const SerialPortWin32&) = delete;
    SerialPortWin32& operator=(const SerialPortWin32&) = delete;

    bool IsOpen() const override { return static_cast<bool>(portHandle_); }
    PortResult Open(std::uint32_t portNumber) override;
    PortResult ReadSettings() override;
    PortResult SetQueueSizes() override;
    PortResult ApplySettings() override;
    PortResult SetTimeouts() override;
    void DiscardInput() override;
    PortResult Write(const char* bytes, std::size_t count) override;
    PortResult Read(char* buffer, std::size_t most) override;
    PortResult CheckLine() override;
    void Close() override;

    HANDLE handle() const { return portHandle_.get(); }

  private:
    // Written by Open and Close: on the window's thread by Connect and Disconnect while no tick
    // runs, and by whichever thread's exchange finds the device gone, or the tick that opens the
    // port again, under the link's exchange lock. Read by every exchange under that lock.
    UniqueHandle portHandle_;
    // The settings record read by ReadSettings and changed by ApplySettings, in Connect on the
    // window's thread or in a tick's reopening under the exchange lock.
    DCB settings_ = {};
};

class SleepPause final : public Pause {
  public:
    void Milliseconds(unsigned ms) override { ::Sleep(ms); }
};

class PerformanceClock final : public Clock {
  public:
    std::uint64_t NowMs() override;
};

}  // namespace px340
