// The in-process stand-in on one end of a COM pair, driven through the other end.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "standin/StandinPeerWin32.h"
#include "win32/UniqueHandle.h"

namespace px340::standin {
namespace {

// Long enough for a loaded CI machine; only a broken peer ever waits this long.
constexpr DWORD kPatienceMs = 10000;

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
    EXPECT_EQ(unpaced.BytesWritten(),
              "\x02"
              "D01\r" +
                  reply);
}

}  // namespace
}  // namespace px340::standin
