// The in-process stand-in on one end of a COM pair, driven through the other end.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "standin/StandinPeerWin32.h"
#include "tests/support/BenchPull.h"
#include "win32/UniqueHandle.h"

namespace px340::standin {
namespace {

// Long enough for a loaded CI machine; only a broken peer ever waits this long.
constexpr DWORD kPatienceMs = 10000;

bool WaitUntil(const std::function<bool()>& condition) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > kPatienceMs) return false;
        Sleep(5);
    }
    return true;
}

class ComEnd {
  public:
    explicit ComEnd(const char* name)
        : port_(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        SetCommTimeouts(port_.get(), &timeouts);
    }
    bool IsOpen() const { return static_cast<bool>(port_); }

    // The error of a one-byte write, ERROR_SUCCESS when it went.
    DWORD WriteError() {
        DWORD count = 0;
        return WriteFile(port_.get(), "\r", 1, &count, nullptr) ? ERROR_SUCCESS : GetLastError();
    }
    DWORD StatusError() {
        DWORD errors = 0;
        COMSTAT status{};
        return ClearCommError(port_.get(), &errors, &status) ? ERROR_SUCCESS : GetLastError();
    }
    // What a read gets: -1 when it fails.
    long ReadCount() {
        char bytes[64];
        DWORD count = 0;
        return ReadFile(port_.get(), bytes, sizeof bytes, &count, nullptr) ? count : -1;
    }

    // Writes a frame and collects the reply up to its CR; `reads` counts the reads that got any.
    std::string Exchange(const std::string& frame, int* reads = nullptr) {
        DWORD count = 0;
        WriteFile(port_.get(), frame.data(), static_cast<DWORD>(frame.size()), &count, nullptr);
        std::string reply;
        const DWORD start = GetTickCount();
        while (reply.find('\r') == std::string::npos && GetTickCount() - start < kPatienceMs) {
            char bytes[300];
            if (ReadFile(port_.get(), bytes, sizeof bytes, &count, nullptr) && count > 0) {
                reply.append(bytes, count);
                if (reads) ++*reads;
            } else {
                Sleep(1);
            }
        }
        return reply;
    }

  private:
    UniqueHandle port_;
};

TEST(StandinPeerWin32, ServesItsComPortAndKeepsTheJournal) {
    StandinPeerWin32 peer({1, 120});
    peer.StoreRecord(120, "4601234567890,2026-12-15 21:40:03,1");
    ASSERT_TRUE(peer.Open("\\\\.\\COM105"));
    ComEnd utility("\\\\.\\COM5");
    ASSERT_TRUE(utility.IsOpen());

    EXPECT_EQ(utility.Exchange("\x02"
                               "D120\r"),
              "\x02"
              "D120\r");
    EXPECT_EQ(utility.Exchange("\x02N\r"), "\x02N0001\r");
    EXPECT_EQ(utility.Exchange("\x02G0000\r"), "\x02G0000:4601234567890,2026-12-15 21:40:03,1\r");
    peer.StoreBurst(120, 2);
    EXPECT_EQ(utility.Exchange("\x02N\r"), "\x02N0003\r");

    EXPECT_TRUE(peer.WaitForFrames(4, Millis{kPatienceMs}));
    EXPECT_EQ(peer.RecordIndicesAsked(), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(peer.Frames().at(1).bytes, "\x02N\r");
    EXPECT_EQ(peer.RecordCount(1), 0u);
}

TEST(StandinPeerWin32, PacesALongReplyAndLogsItWhole) {
    StandinPeerWin32 peer({1});
    const std::string record = std::string(245, '4') + ",1";
    peer.StoreRecord(1, record);
    std::vector<std::string> traffic;
    peer.SetTrafficListener([&](Millis, const char* direction, const std::string& bytes) {
        traffic.push_back(direction + (' ' + bytes));
    });
    ASSERT_TRUE(peer.Open("\\\\.\\COM105"));
    ComEnd utility("\\\\.\\COM5");
    ASSERT_TRUE(utility.IsOpen());
    utility.Exchange(
        "\x02"
        "D01\r");
    int reads = 0;
    const std::string reply = "\x02G0000:" + record + "\r";
    EXPECT_EQ(utility.Exchange("\x02G0000\r", &reads), reply);
    // 133 ms on the wire: a reader that looks every millisecond never gets it in one read.
    EXPECT_GT(reads, 1);
    peer.Close();
    EXPECT_EQ(traffic, (std::vector<std::string>{"rx \x02"
                                                 "D01\r",
                                                 "tx \x02"
                                                 "D01\r",
                                                 "rx \x02G0000\r", "tx " + reply}));

    // Unpaced, it serves the same bytes.
    StandinPeerWin32 unpaced({1});
    unpaced.SetPace(kUnpaced);
    unpaced.StoreRecord(1, record);
    ASSERT_TRUE(unpaced.Open("\\\\.\\COM105"));
    utility.Exchange(
        "\x02"
        "D01\r");
    EXPECT_EQ(utility.Exchange("\x02G0000\r"), reply);
    // The reply can reach the other end before the serving thread has noted it as written:
    // stopped, the peer has noted everything.
    unpaced.Close();
    EXPECT_EQ(unpaced.BytesWritten(),
              "\x02"
              "D01\r" +
                  reply);
}

// The utility's adapter pulled out from under an open handle and put back, as the bench does it
// for the suites: the handle fails, the name is gone, and a new handle under the same name finds
// the terminal as it was, with what it stored while out.
TEST(StandinPeerWin32, ServesAgainAfterTheBenchPullsTheAdapterOutAndPutsItBack) {
    StandinPeerWin32 peer({1});
    peer.StoreRecord(1, "before,2026-12-15 21:40:03,1");
    ASSERT_TRUE(peer.Open("\\\\.\\COM105"));
    ComEnd utility("\\\\.\\COM5");
    ASSERT_TRUE(utility.IsOpen());
    EXPECT_EQ(utility.Exchange("\x02"
                               "D01\r"),
              "\x02"
              "D01\r");
    EXPECT_EQ(utility.WriteError(), static_cast<DWORD>(ERROR_SUCCESS));

    ASSERT_TRUE(test::PullOutAdapter(5));
    EXPECT_EQ(utility.WriteError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(utility.StatusError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(utility.ReadCount(), 0);
    UniqueHandle whileOut(CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    const DWORD openError = GetLastError();
    EXPECT_FALSE(whileOut);
    EXPECT_EQ(openError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    peer.StoreRecord(1, "during,2026-12-15 21:40:04,1");
    peer.WithTerminal(1,
                      [&](Terminal& terminal) { terminal.StartGenerator(Millis{20}, peer.Now()); });
    ASSERT_TRUE(WaitUntil([&] { return peer.RecordCount(1) > 2; }));

    ASSERT_TRUE(test::PutBackAdapter(5));
    ASSERT_TRUE(peer.Reopen());
    ComEnd again("\\\\.\\COM5");
    ASSERT_TRUE(again.IsOpen());
    EXPECT_EQ(again.Exchange("\x02G0000\r"), "\x02G0000:before,2026-12-15 21:40:03,1\r");
    EXPECT_EQ(again.Exchange("\x02G0001\r"), "\x02G0001:during,2026-12-15 21:40:04,1\r");
    EXPECT_EQ(again.Exchange("\x02G0002\r").substr(0, 20),
              "\x02G0002:" + GeneratedFirstField(1, 1));
}

TEST(StandinPeerWin32, RestartsUnselectedAndRefusesErasesOnRequest) {
    StandinPeerWin32 peer({1});
    peer.SetPace(kUnpaced);
    peer.StoreRecord(1, "kept,2026-12-15 21:40:03,1");
    ASSERT_TRUE(peer.Open("\\\\.\\COM105"));
    ComEnd utility("\\\\.\\COM5");
    ASSERT_TRUE(utility.IsOpen());
    utility.Exchange(
        "\x02"
        "D01\r");
    Behaviour refusing;
    refusing.refuseErase = true;
    peer.SetBehaviour(1, refusing);
    EXPECT_EQ(utility.Exchange("\x02"
                               "E\r"),
              "\x02"
              "E\x06\r");
    peer.Restart(1);
    EXPECT_TRUE(peer.WithTerminal(1, [](Terminal& terminal) { return !terminal.IsSelected(); }));
    EXPECT_EQ(peer.RecordCount(1), 1u);
    utility.Exchange(
        "\x02"
        "D01\r");
    EXPECT_EQ(utility.Exchange("\x02N\r"), "\x02N0001\r");
}

}  // namespace
}  // namespace px340::standin
