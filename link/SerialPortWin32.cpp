#include "link/SerialPortWin32.h"

#include <cstdio>

namespace px340 {

bool SerialPortWin32::Open(std::uint32_t portNumber) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", static_cast<int>(portNumber));
    // Ports above COM9 open only through the device namespace; the lower ones open either way.
    char device[24];
    std::snprintf(device, sizeof device, "\\\\.\\%s", name);
    portHandle.reset(CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    return IsOpen();
}

bool SerialPortWin32::ReadSettings() {
    settings = DCB{};
    settings.DCBlength = sizeof settings;
    return GetCommState(portHandle.get(), &settings) != FALSE;
}

bool SerialPortWin32::SetQueueSizes() {
    return SetupComm(portHandle.get(), 1024, 1024) != FALSE;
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
    SetLineSettings(settings);
    return SetCommState(portHandle.get(), &settings) != FALSE;
}

void SerialPortWin32::SetEventMask() {
    SetCommMask(portHandle.get(), EV_RXCHAR);
}

COMMTIMEOUTS LinkTimeouts() {
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    return timeouts;
}

bool SerialPortWin32::SetTimeouts() {
    COMMTIMEOUTS timeouts = LinkTimeouts();
    return SetCommTimeouts(portHandle.get(), &timeouts) != FALSE;
}

void SerialPortWin32::DiscardInput() {
    PurgeComm(portHandle.get(), PURGE_RXCLEAR);
}

void SerialPortWin32::Write(const char* bytes, std::size_t count) {
    DWORD written = 0;
    WriteFile(portHandle.get(), bytes, static_cast<DWORD>(count), &written, nullptr);
}

std::size_t SerialPortWin32::Read(char* buffer, std::size_t most) {
    DWORD got = 0;
    if (!ReadFile(portHandle.get(), buffer, static_cast<DWORD>(most), &got, nullptr)) return 0;
    return got;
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
    portHandle.reset();
}

}  // namespace px340
