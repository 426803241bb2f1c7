// The serial port service over the Win32 comm API: synchronous, one port at a time.
#pragma once

#include <windows.h>

#include "link/SerialPort.h"

namespace px340 {

class SerialPortWin32 final : public SerialPort {
  public:
    SerialPortWin32() = default;
    ~SerialPortWin32() override { Close(); }
    SerialPortWin32(const SerialPortWin32&) = delete;
    SerialPortWin32& operator=(const SerialPortWin32&) = delete;

    bool IsOpen() const override { return portHandle != INVALID_HANDLE_VALUE; }
    bool Open(std::uint32_t portNumber) override;
    bool ReadSettings() override;
    bool SetQueueSizes() override;
    bool ApplySettings() override;
    void SetEventMask() override;
    void SetTimeouts() override;
    void DiscardInput() override;
    void Write(const char* bytes, std::size_t count) override;
    std::size_t Read(char* buffer, std::size_t most) override;
    void Close() override;

    HANDLE handle() const { return portHandle; }

  private:
    // Written by Open and Close on the window's thread while no exchange runs; read by every
    // exchange under the link's exchange lock.
    HANDLE portHandle = INVALID_HANDLE_VALUE;
    // The settings record read by ReadSettings and changed by ApplySettings, both in Connect.
    DCB settings = {};
};

class SleepPause final : public Pause {
  public:
    void Milliseconds(unsigned ms) override { ::Sleep(ms); }
};

}  // namespace px340
