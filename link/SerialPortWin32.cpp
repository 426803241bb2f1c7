#include "link/SerialPortWin32.h"

#include <cstdio>

namespace px340 {

bool SerialPortWin32::Open(std::uint32_t portNumber) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", static_cast<int>(portNumber));
    // Ports above COM9 open only through the device namespace; the lower ones open either way.
    char device[24];
    std::snprintf(device, sizeof device, "\\\\.\\%s", name);
    portHandle_.reset(CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return IsOpen();
}

bool SerialPortWin32::ReadSettings() {
    settings_ = DCB{};
    settings_.DCBlength = sizeof settings_;
    return GetCommState(portHandle_.get(), &settings_) != FALSE;
}

bool SerialPortWin32::SetQueueSizes() {
    return SetupComm(portHandle_.get(), 1024, 1024) != FALSE;
}

void SetLineSettings(DCB& settings) {
    settings.BaudRate = CBR_19200;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.fParity = FALSE;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fAbortOnError = FALSE;
    // A driver keeps what the last program left. DSR sensitivity on a three-wire cable drops
    // every byte received; null stripping and error replacement change a record's bytes; and
    // with XON/XOFF off nothing is gained by holding the output after an XOFF.
    settings.fDsrSensitivity = FALSE;
    settings.fNull = FALSE;
    settings.fErrorChar = FALSE;
    settings.fTXContinueOnXoff = FALSE;
}

bool SerialPortWin32::ApplySettings() {
    SetLineSettings(settings_);
    return SetCommState(portHandle_.get(), &settings_) != FALSE;
}

COMMTIMEOUTS LinkTimeouts() {
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    return timeouts;
}

bool SerialPortWin32::SetTimeouts() {
    COMMTIMEOUTS timeouts = LinkTimeouts();
    return SetCommTimeouts(portHandle_.get(), &timeouts) != FALSE;
}

void SerialPortWin32::DiscardInput() {
    PurgeComm(portHandle_.get(), PURGE_RXCLEAR);
}

bool MeansDeviceGone(DWORD error) {
    // Taking a passing failure for a gone device costs one reopen by the poll; taking a gone
    // device for a passing failure keeps a dead handle, and with it the COM name, for good. So a
    // code that a sound handle on a present device never gives counts as gone.
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

namespace {

PortResult Outcome(BOOL succeeded, DWORD bytes) {
    PortResult result;
    result.bytes = succeeded ? bytes : 0;
    if (!succeeded) {
        result.error = GetLastError();
        // A failure without a reason is still a failure.
        if (result.error == 0) result.error = ERROR_GEN_FAILURE;
        result.deviceGone = MeansDeviceGone(result.error);
    }
    return result;
}

}  // namespace

PortResult SerialPortWin32::Write(const char* bytes, std::size_t count) {
    DWORD written = 0;
    BOOL ok = WriteFile(portHandle_.get(), bytes, static_cast<DWORD>(count), &written, nullptr);
    PortResult result = Outcome(ok, written);
    // A write that outlasts kWriteTimeoutMs succeeds with what went out so far: the frame did not
    // reach the terminal, though the device may still be there.
    if (!result.Failed() && result.bytes < count) result.error = ERROR_SEM_TIMEOUT;
    return result;
}

PortResult SerialPortWin32::Read(char* buffer, std::size_t most) {
    DWORD got = 0;
    BOOL ok = ReadFile(portHandle_.get(), buffer, static_cast<DWORD>(most), &got, nullptr);
    return Outcome(ok, got);
}

LineCheck SerialPortWin32::CheckLine() {
    DWORD errors = 0;
    COMSTAT status{};
    LineCheck check;
    check.result = Outcome(ClearCommError(portHandle_.get(), &errors, &status), 0);
    // A status call fails on a sound port for no reason but its device having gone.
    if (check.result.Failed()) check.result.deviceGone = true;
    check.lineError = (errors & kLineErrors) != 0;
    return check;
}

std::uint64_t PerformanceClock::NowMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
    const auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    // Split, so that the product cannot overflow however long the machine has been up.
    return ticks / perSecond * 1000 + ticks % perSecond * 1000 / perSecond;
}

void SerialPortWin32::Close() {
    portHandle_.reset();
}

}  // namespace px340
