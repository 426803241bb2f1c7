#include "link/SerialPortWin32.h"

#include <cstdio>

namespace px340 {

namespace {

// A failure without a reason is still a failure; its reason unknown, it is taken as the device
// having gone, the cheaper of the two mistakes (see MeansDeviceGone).
PortResult Outcome(BOOL succeeded, DWORD bytes = 0) {
    if (succeeded) return {PortOutcome::Succeeded, bytes};
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
    return {MeansDeviceGone(GetLastError()) ? PortOutcome::DeviceGone : PortOutcome::Failed};
}

}  // namespace

PortResult SerialPortWin32::Open(std::uint32_t portNumber) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", static_cast<int>(portNumber));
    // Ports above COM9 open only through the device namespace; the lower ones open either way.
    char device[24];
    std::snprintf(device, sizeof device, "\\\\.\\%s", name);
    portHandle_.reset(CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    // With no handle yet there is no device to have gone: a port in use fails with the same
    // reason as a gone device's handle.
    return {IsOpen() ? PortOutcome::Succeeded : PortOutcome::Failed};
}

PortResult SerialPortWin32::ReadSettings() {
    settings_ = DCB{};
    settings_.DCBlength = sizeof settings_;
    return Outcome(GetCommState(portHandle_.get(), &settings_));
}

PortResult SerialPortWin32::SetQueueSizes() {
    return Outcome(SetupComm(portHandle_.get(), 1024, 1024));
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

PortResult SerialPortWin32::ApplySettings() {
    SetLineSettings(settings_);
    return Outcome(SetCommState(portHandle_.get(), &settings_));
}

COMMTIMEOUTS LinkTimeouts() {
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    return timeouts;
}

PortResult SerialPortWin32::SetTimeouts() {
    COMMTIMEOUTS timeouts = LinkTimeouts();
    return Outcome(SetCommTimeouts(portHandle_.get(), &timeouts));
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

PortResult SerialPortWin32::Write(const char* bytes, std::size_t count) {
    DWORD written = 0;
    BOOL ok = WriteFile(portHandle_.get(), bytes, static_cast<DWORD>(count), &written, nullptr);
    PortResult result = Outcome(ok, written);
    // A write that outlasts kWriteTimeoutMs succeeds with what went out so far: the frame did not
    // reach the terminal, though the device may still be there.
    if (!result.Failed() && result.bytes < count) {
        SetLastError(ERROR_SEM_TIMEOUT);
        result.outcome = PortOutcome::Failed;
    }
    return result;
}

PortResult SerialPortWin32::Read(char* buffer, std::size_t most) {
    DWORD got = 0;
    BOOL ok = ReadFile(portHandle_.get(), buffer, static_cast<DWORD>(most), &got, nullptr);
    return Outcome(ok, got);
}

PortResult SerialPortWin32::CheckLine() {
    DWORD errors = 0;
    COMSTAT status{};
    const BOOL answered = ClearCommError(portHandle_.get(), &errors, &status);
    // A status call fails on a sound port for no reason but its device having gone, whatever
    // reason the driver gives.
    PortResult check{answered ? PortOutcome::Succeeded : PortOutcome::DeviceGone};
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
