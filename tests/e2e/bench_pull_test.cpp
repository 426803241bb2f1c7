// The rig's adapter pull, with which the suites take the utility's port away from under it:
// seen through a handle of the test's own on COM1, the utility left unconnected.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Rig.h"
#include "win32/UniqueHandle.h"

namespace px340::test {
namespace {

UniqueHandle OpenCom1() {
    UniqueHandle port(CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    COMMTIMEOUTS immediate{};
    immediate.ReadIntervalTimeout = MAXDWORD;
    if (port) SetCommTimeouts(port.get(), &immediate);
    return port;
}

DWORD WriteError(const UniqueHandle& port, const std::string& frame) {
    DWORD count = 0;
    return WriteFile(port.get(), frame.data(), static_cast<DWORD>(frame.size()), &count, nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
}

// The reply up to its CR, or what came of it before the patience ran out.
std::string Exchange(const UniqueHandle& port, const std::string& frame) {
    EXPECT_EQ(WriteError(port, frame), static_cast<DWORD>(ERROR_SUCCESS));
    std::string reply;
    WaitUntil([&] {
        char bytes[300];
        DWORD count = 0;
        if (ReadFile(port.get(), bytes, sizeof bytes, &count, nullptr)) reply.append(bytes, count);
        return reply.find('\r') != std::string::npos;
    });
    return reply;
}

TEST(BenchPull, TakesCom1AwayAndPutsItBackBeforeTheSameTerminal) {
    Rig rig;
    rig.Store("BEFORE");
    const UniqueHandle before = OpenCom1();
    ASSERT_TRUE(before);
    EXPECT_EQ(Exchange(before,
                       "\x02"
                       "D00\r"),
              "\x02"
              "D00\r");

    rig.PullOut();
    EXPECT_EQ(WriteError(before, "\x02N\r"), static_cast<DWORD>(ERROR_NOT_READY));
    // The name is gone. Where it has no link, Wine opens its default device for it instead
    // (/dev/ttyS0 for COM1), which is no serial line at all here: either way nothing reaches a
    // terminal.
    const UniqueHandle whileOut = OpenCom1();
    const DWORD openError = GetLastError();
    if (whileOut) {
        DCB settings{};
        settings.DCBlength = sizeof settings;
        EXPECT_FALSE(GetCommState(whileOut.get(), &settings));
    } else {
        EXPECT_EQ(openError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    rig.Store("DURING");

    rig.PutBack();
    const UniqueHandle after = OpenCom1();
    ASSERT_TRUE(after);
    EXPECT_EQ(Exchange(after, "\x02N\r"), "\x02N0002\r");
    EXPECT_EQ(FirstField(Exchange(after, "\x02G0001\r")), "\x02G0001:DURING");
}

}  // namespace
}  // namespace px340::test
