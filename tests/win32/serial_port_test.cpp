// The serial port service on the Wine bench: COM5 and COM105 are the two ends of one pty pair,
// and so are COM12 and COM112, whose adapter the tests pull out and put back.
#include "link/SerialPortWin32.h"
#include "tests/support/BenchPull.h"
#include "win32/UniqueHandle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace px340 {

// Found by googletest beside the type, so that an outcome that is not the one expected is named.
void PrintTo(PortOutcome outcome, std::ostream* out) {
    switch (outcome) {
        case PortOutcome::Succeeded:
            *out << "Succeeded";
            return;
        case PortOutcome::Failed:
            *out << "Failed";
            return;
        case PortOutcome::DeviceGone:
            *out << "DeviceGone";
            return;
    }
}

namespace {

// The peer end of a pair, opened as a plain COM port whose reads return at once.
class PeerEnd {
  public:
    explicit PeerEnd(const char* device)
        : handle_(CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
        SetCommTimeouts(handle_.get(), &timeouts);
    }
    bool ok() const { return static_cast<bool>(handle_); }
    void Write(const std::string& bytes) {
        DWORD written = 0;
        WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    // Reads until `count` bytes came or a generous deadline passed.
    std::string ReadExactly(std::size_t count) {
        std::string got;
        for (int i = 0; i < 2000 && got.size() < count; ++i) {
            char buffer[256];
            DWORD n = 0;
            ReadFile(handle_.get(), buffer, sizeof buffer, &n, nullptr);
            got.append(buffer, n);
            if (got.size() < count) Sleep(1);
        }
        return got;
    }

  private:
    UniqueHandle handle_;
};

// Reads on `port` until something arrives, or a generous deadline passes.
std::size_t ReadSomething(SerialPortWin32& port, char* buffer, std::size_t most) {
    for (int i = 0; i < 2000; ++i) {
        std::size_t n = port.Read(buffer, most).bytes;
        if (n) return n;
        Sleep(1);
    }
    return 0;
}

// Runs this test program again to try the port from a second process; its exit code says
// whether the open failed.
DWORD OpenInAnotherProcess(std::uint32_t number) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --try-open " + std::to_wstring(number);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return 99;
    }
    const UniqueProcess child(started);
    WaitForSingleObject(child.process.get(), INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(child.process.get(), &code);
    return code;
}

// The settings record the port holds now.
DCB SettingsOf(const SerialPortWin32& port) {
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(port.handle(), &dcb));
    return dcb;
}

// The fields of a settings record that the link sets, by name.
std::map<std::string, DWORD> FieldsOf(const DCB& dcb) {
    return {
        {"BaudRate", dcb.BaudRate},
        {"ByteSize", dcb.ByteSize},
        {"Parity", dcb.Parity},
        {"StopBits", dcb.StopBits},
        {"fBinary", dcb.fBinary},
        {"fParity", dcb.fParity},
        {"fOutxCtsFlow", dcb.fOutxCtsFlow},
        {"fOutxDsrFlow", dcb.fOutxDsrFlow},
        {"fDtrControl", dcb.fDtrControl},
        {"fDsrSensitivity", dcb.fDsrSensitivity},
        {"fTXContinueOnXoff", dcb.fTXContinueOnXoff},
        {"fOutX", dcb.fOutX},
        {"fInX", dcb.fInX},
        {"fErrorChar", dcb.fErrorChar},
        {"fNull", dcb.fNull},
        {"fRtsControl", dcb.fRtsControl},
        {"fAbortOnError", dcb.fAbortOnError},
    };
}

// What the link leaves in each of them: 19200 8N1, no flow control, DTR and RTS on, nothing
// replaced or dropped.
const std::map<std::string, DWORD> kLinksOwnSettings = {
    {"BaudRate", CBR_19200},
    {"ByteSize", 8},
    {"Parity", NOPARITY},
    {"StopBits", ONESTOPBIT},
    {"fBinary", TRUE},
    {"fParity", FALSE},
    {"fOutxCtsFlow", FALSE},
    {"fOutxDsrFlow", FALSE},
    {"fDtrControl", DTR_CONTROL_ENABLE},
    {"fDsrSensitivity", FALSE},
    {"fTXContinueOnXoff", FALSE},
    {"fOutX", FALSE},
    {"fInX", FALSE},
    {"fErrorChar", FALSE},
    {"fNull", FALSE},
    {"fRtsControl", RTS_CONTROL_ENABLE},
    {"fAbortOnError", FALSE},
};

// The named fields of `dcb` hold the link's own settings.
void ExpectLinksOwn(const DCB& dcb, const std::vector<std::string>& names) {
    const std::map<std::string, DWORD> fields = FieldsOf(dcb);
    for (const std::string& name : names)
        EXPECT_EQ(fields.at(name), kLinksOwnSettings.at(name)) << name;
}

std::vector<std::string> EveryFieldTheLinkSets() {
    std::vector<std::string> names;
    for (const auto& field : kLinksOwnSettings) names.push_back(field.first);
    return names;
}

struct Configured {
    SerialPortWin32 port;
    explicit Configured(std::uint32_t number) {
        opened = !port.Open(number).Failed() && !port.ReadSettings().Failed() &&
                 !port.SetQueueSizes().Failed() && !port.ApplySettings().Failed() &&
                 !port.SetTimeouts().Failed();
    }
    bool opened;
};

TEST(SerialPort, BytesWrittenArriveOnTheOtherEnd) {
    Configured com5(5);
    ASSERT_TRUE(com5.opened);
    PeerEnd peer("\\\\.\\COM105");
    ASSERT_TRUE(peer.ok());
    const std::string frame("\x02S20050721180509\r\0", 18);
    com5.port.Write(frame.data(), frame.size());
    EXPECT_EQ(peer.ReadExactly(frame.size()), frame);
}

TEST(SerialPort, ReadReturnsAtOnceWithWhatHasArrivedAndLeavesTheRestUntouched) {
    Configured com5(5);
    ASSERT_TRUE(com5.opened);
    PeerEnd peer("\\\\.\\COM105");
    char buffer[255];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(com5.port.Read(buffer, sizeof buffer).bytes, 0u);
    EXPECT_EQ(std::string(buffer, 4), "####");

    peer.Write("\x02N001A\r");
    std::size_t n = ReadSomething(com5.port, buffer, sizeof buffer);
    std::string got(buffer, n);
    // What came in pieces may take more than one read; a later read picks up the rest.
    while (got.size() < 7) {
        n = ReadSomething(com5.port, buffer + got.size(), sizeof buffer - got.size());
        if (!n) break;
        got.assign(buffer, got.size() + n);
    }
    EXPECT_EQ(got, "\x02N001A\r");
    EXPECT_EQ(buffer[7], '#');
    EXPECT_EQ(buffer[254], '#');

    peer.Write("late");
    n = ReadSomething(com5.port, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, 1), "l");
}

TEST(SerialPort, DiscardInputDropsWhatIsWaiting) {
    Configured com5(5);
    ASSERT_TRUE(com5.opened);
    PeerEnd peer("\\\\.\\COM105");
    peer.Write("stale reply");
    char buffer[255];
    // Wait until the bytes are in the port's input, then throw them away.
    for (int i = 0; i < 2000; ++i) {
        COMSTAT status = {};
        DWORD errors = 0;
        ClearCommError(com5.port.handle(), &errors, &status);
        if (status.cbInQue >= 11) break;
        Sleep(1);
    }
    com5.port.DiscardInput();
    peer.Write("!");
    std::size_t n = ReadSomething(com5.port, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "!");
}

TEST(SerialPort, OpenFailsForAMissingPortAndAPortInUse) {
    SerialPortWin32 missing;
    EXPECT_EQ(missing.Open(77).outcome, PortOutcome::Failed);
    EXPECT_FALSE(missing.IsOpen());

    // The port is locked against other processes, as the utility meets it when another program
    // holds the terminal's port.
    SerialPortWin32 held;
    ASSERT_FALSE(held.Open(5).Failed());
    if (OpenInAnotherProcess(5) == 0) {
        // Wine leaves the lock to the tty's exclusive mode, which does not hold against root.
        GTEST_SKIP() << "this platform lets a second process open a port that is held open";
    }
    held.Close();
    EXPECT_EQ(OpenInAnotherProcess(5), 0u);
}

TEST(SerialPort, TwoDigitPortsOpenThroughTheDeviceNamespace) {
    Configured com12(12);
    ASSERT_TRUE(com12.opened);
    PeerEnd peer("\\\\.\\COM112");
    com12.port.Write("\x02N\r", 3);
    EXPECT_EQ(peer.ReadExactly(3), "\x02N\r");
}

TEST(SerialPort, AppliedSettingsReadBack) {
    Configured com5(5);
    ASSERT_TRUE(com5.opened);
    const DCB dcb = SettingsOf(com5.port);
    ExpectLinksOwn(dcb,
                   {"BaudRate", "ByteSize", "Parity", "StopBits", "fOutxCtsFlow", "fOutX", "fInX"});
}

TEST(SerialPort, EveryFlagThatAnEarlierProgramLeftSetIsTheLinksOwn) {
    // A driver keeps the settings the last program left: every flag set, every field at its most.
    DCB left;
    std::memset(&left, 0xFF, sizeof left);
    left.DCBlength = sizeof left;
    DCB dcb = left;
    SetLineSettings(dcb);
    ExpectLinksOwn(dcb, EveryFieldTheLinkSets());
    EXPECT_EQ(dcb.DCBlength, left.DCBlength);
}

TEST(SerialPort, ReadsReturnAtOnceAndWritesHaveABound) {
    Configured com5(5);
    ASSERT_TRUE(com5.opened);
    COMMTIMEOUTS timeouts = {};
    ASSERT_TRUE(GetCommTimeouts(com5.port.handle(), &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, kWriteTimeoutMs);
    EXPECT_GE(kWriteTimeoutMs, 100u);
    EXPECT_LE(kWriteTimeoutMs, 1000u);
}

TEST(SerialPort, SettingsLeftByAnEarlierProgramDoNotSurviveConnectsSettings) {
    {
        // The earlier program: DSR sensitivity and flow control on, as some drivers keep them.
        Configured earlier(5);
        ASSERT_TRUE(earlier.opened);
        DCB dcb = SettingsOf(earlier.port);
        dcb.fOutxCtsFlow = TRUE;
        dcb.fOutxDsrFlow = TRUE;
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        SetCommState(earlier.port.handle(), &dcb);
    }
    Configured com5(5);
    ASSERT_TRUE(com5.opened);
    const DCB dcb = SettingsOf(com5.port);
    ExpectLinksOwn(
        dcb, {"fOutxCtsFlow", "fOutxDsrFlow", "fDsrSensitivity", "fOutX", "fInX", "fRtsControl"});
    // The bytes still pass both ways.
    PeerEnd peer("\\\\.\\COM105");
    com5.port.Write("\x02N\r", 3);
    EXPECT_EQ(peer.ReadExactly(3), "\x02N\r");
}

TEST(SerialPort, OnASoundPortEveryCallSucceedsAndTheLineIsClean) {
    Configured com12(12);
    ASSERT_TRUE(com12.opened);
    PeerEnd peer("\\\\.\\COM112");
    ASSERT_TRUE(peer.ok());

    const PortResult written = com12.port.Write("\x02N\r", 3);
    const DWORD writeReason = GetLastError();
    EXPECT_EQ(written.outcome, PortOutcome::Succeeded) << writeReason;
    EXPECT_EQ(written.bytes, 3u);
    EXPECT_EQ(peer.ReadExactly(3), "\x02N\r");

    peer.Write("\x02N0002\r");
    char buffer[255];
    PortResult read;
    DWORD readReason = ERROR_SUCCESS;
    std::string got;
    // Each read is checked, not only the one that brings bytes.
    for (int i = 0; i < 2000 && got.size() < 7 && !read.Failed(); ++i) {
        read = com12.port.Read(buffer, sizeof buffer);
        readReason = GetLastError();
        got.append(buffer, read.bytes);
        if (got.size() < 7) Sleep(1);
    }
    EXPECT_EQ(read.outcome, PortOutcome::Succeeded) << readReason;
    EXPECT_EQ(got, "\x02N0002\r");

    const PortResult check = com12.port.CheckLine();
    const DWORD checkReason = GetLastError();
    EXPECT_EQ(check.outcome, PortOutcome::Succeeded) << checkReason;
    EXPECT_FALSE(check.lineError);
}

// On this bench a closed pty shows a gone device as the drivers that fail nothing do: reads go on
// returning no bytes, and only the writes and the status calls fail, with ERROR_NOT_READY left
// for GetLastError as every Win32 call leaves its reason.
TEST(SerialPort, AGoneDeviceFailsItsHandleAndItsNameComesBackWithTheDevice) {
    Configured com12(12);
    ASSERT_TRUE(com12.opened);
    ASSERT_TRUE(test::PullOutAdapter(12)) << "the bench did not pull the adapter out";

    const PortResult written = com12.port.Write("\x02N\r", 3);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(written.outcome, PortOutcome::DeviceGone);

    char buffer[255];
    const PortResult read = com12.port.Read(buffer, sizeof buffer);
    const DWORD readReason = GetLastError();
    EXPECT_EQ(read.bytes, 0u);
    EXPECT_NE(read.outcome, PortOutcome::Failed) << readReason;

    const PortResult check = com12.port.CheckLine();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(check.outcome, PortOutcome::DeviceGone);

    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    EXPECT_FALSE(GetCommState(com12.port.handle(), &dcb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));

    com12.port.Close();
    EXPECT_FALSE(com12.port.IsOpen());
    EXPECT_EQ(com12.port.Open(12).outcome, PortOutcome::Failed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(test::PutBackAdapter(12)) << "the bench did not put the adapter back";
    Configured again(12);
    ASSERT_TRUE(again.opened);
    PeerEnd peer("\\\\.\\COM112");
    EXPECT_FALSE(again.port.Write("\x02N\r", 3).Failed());
    EXPECT_EQ(peer.ReadExactly(3), "\x02N\r");
}

TEST(SerialPort, AWriteThatOutlastsItsBoundFailsWithoutTheDeviceGone) {
    Configured com12(12);
    ASSERT_TRUE(com12.opened);
    // With nobody reading COM112 the pair's buffers fill up long before a megabyte has gone.
    const std::vector<char> flood(1 << 20, 'x');
    const PortResult written = com12.port.Write(flood.data(), flood.size());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_LT(written.bytes, flood.size());
    EXPECT_EQ(written.outcome, PortOutcome::Failed);
    EXPECT_FALSE(com12.port.CheckLine().Failed());
    // A new pair, so that no later test reads the flood.
    com12.port.Close();
    EXPECT_TRUE(test::PullOutAdapter(12));
    EXPECT_TRUE(test::PutBackAdapter(12));
}

TEST(SerialPort, TheCodesOfAGoneDeviceAreTheOnlyOnesThatCloseThePort) {
    const struct {
        DWORD error;
        bool gone;
    } codes[] = {
        {ERROR_ACCESS_DENIED, true},
        {ERROR_INVALID_HANDLE, true},
        {ERROR_NOT_READY, true},
        {ERROR_BAD_COMMAND, true},
        {ERROR_GEN_FAILURE, true},
        {ERROR_OPERATION_ABORTED, true},
        {ERROR_DEVICE_NOT_CONNECTED, true},
        {ERROR_DEVICE_REMOVED, true},
        {ERROR_SUCCESS, false},
        {ERROR_SEM_TIMEOUT, false},
        {ERROR_IO_PENDING, false},
        {ERROR_TIMEOUT, false},
        // A sound pty answers a modem status call so.
        {ERROR_NOT_SUPPORTED, false},
        {ERROR_INVALID_PARAMETER, false},
        {ERROR_MORE_DATA, false},
    };
    for (const auto& c : codes) EXPECT_EQ(MeansDeviceGone(c.error), c.gone) << c.error;
}

}  // namespace
}  // namespace px340

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--try-open") {
        px340::SerialPortWin32 port;
        return port.Open(static_cast<std::uint32_t>(std::stoul(argv[2]))).Failed() ? 1 : 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
