// px340-standin.exe on COM101 against the real PX340.exe on COM1, the two ends of one pty pair:
// what the stand-in program stores reaches the utility's log and the clipboard.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "standin/Terminal.h"
#include "tests/support/Rig.h"
#include "win32/UniqueHandle.h"

namespace px340::test {
namespace {

// Long enough for a loaded CI machine; only a broken stand-in ever waits this long.
constexpr auto kPatience = std::chrono::seconds(20);
// A count frame as the stand-in's "frames" command lists it.
const std::string kCountFrameHex = "02 4E 0D";

std::wstring StandinPath() {
    std::string path = PX340_STANDIN_EXE;
    std::replace(path.begin(), path.end(), '/', '\\');
    return L"Z:" + std::wstring(path.begin(), path.end());
}

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};

Pipe MakePipe(SECURITY_ATTRIBUTES& attributes) {
    HANDLE read = nullptr, write = nullptr;
    CreatePipe(&read, &write, &attributes, 0);
    return {UniqueHandle(read), UniqueHandle(write)};
}

// The stand-in program as a Windows user starts it from a console, its stdin and stdout piped.
class StandinProgram {
  public:
    explicit StandinProgram(const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        // The child's ends close with this constructor, once the child holds its own copies.
        Pipe toChild = MakePipe(inherited);
        Pipe fromChild = MakePipe(inherited);
        input_ = std::move(toChild.write);
        output_ = std::move(fromChild.read);
        SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_.get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = toChild.read.get();
        startup.hStdOutput = fromChild.write.get();
        startup.hStdError = fromChild.write.get();
        std::wstring commandLine = L"\"" + StandinPath() + L"\" " + arguments;
        PROCESS_INFORMATION started{};
        if (CreateProcessW(StandinPath().c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
            process_ = UniqueProcess(started);
        }
    }

    // Its stdin closes first, so that it ends of itself before being stopped.
    ~StandinProgram() {
        input_.reset();
        if (Started() && WaitForSingleObject(process_.process.get(), 5000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.process.get(), 1);
        }
    }

    bool Started() const { return static_cast<bool>(process_.process); }

    void Type(const std::string& text) {
        DWORD written = 0;
        WriteFile(input_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

    // One line of its stdout without the line end; empty if none came in time.
    std::string ReadLine() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (pending_.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            if (!TakeOutput()) break;
        }
        const std::size_t end = pending_.find('\n');
        if (end == std::string::npos) return "";
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    // The frames it has received so far, as its "frames" command lists them ("02 4E 0D" for a
    // count frame); the "count" after it marks the list's end.
    std::vector<std::string> Frames() {
        Type("frames\ncount\n");
        std::vector<std::string> frames;
        for (std::string line = ReadLine(); !line.empty() && line.rfind("count ", 0) != 0;
             line = ReadLine()) {
            const std::size_t bytes = line.find(' ', std::strlen("frame "));
            if (bytes != std::string::npos) frames.push_back(line.substr(bytes + 1));
        }
        return frames;
    }

    // Exit code once it has ended, or STILL_ACTIVE if it did not in time. What it writes
    // meanwhile is taken in, as a console would show it: with its pipe full, a program that has
    // more to say (its help, say) waits for the pipe and never ends.
    DWORD WaitForExit() {
        DWORD code = STILL_ACTIVE;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (WaitForSingleObject(process_.process.get(), 0) != WAIT_OBJECT_0) {
            if (std::chrono::steady_clock::now() >= deadline) return code;
            if (!TakeOutput()) Sleep(5);
        }
        GetExitCodeProcess(process_.process.get(), &code);
        return code;
    }

  private:
    // Adds what has arrived on its stdout to what is still to read, waiting a moment when
    // nothing has; false when the pipe is gone.
    bool TakeOutput() {
        DWORD available = 0;
        if (!PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) {
            Sleep(5);
            return true;
        }
        char bytes[512];
        DWORD count = 0;
        ReadFile(output_.get(), bytes, std::min<DWORD>(available, sizeof bytes), &count, nullptr);
        pending_.append(bytes, count);
        return true;
    }

    UniqueProcess process_;
    UniqueHandle input_;
    UniqueHandle output_;
    std::string pending_;
};

TEST(StandinProgram, RecordItStoresReachesTheLogAndTheClipboard) {
    StandinProgram standin(L"--port 101 --id 0");
    ASSERT_TRUE(standin.Started());
    ASSERT_EQ(standin.ReadLine(), "COM101");
    ProgramUnderTest program;
    program.Click(IDC_CONNECT);
    ASSERT_TRUE(WaitUntil([&] { return program.Connected(); }));

    standin.Type("add 4601234567890\ncount\n");
    EXPECT_EQ(standin.ReadLine(), "stored 0 4601234567890");
    EXPECT_EQ(standin.ReadLine(), "count 1");
    EXPECT_TRUE(WaitUntil([&] { return LogLinesOf(program).size() >= 1; }));
    EXPECT_EQ(LogLinesOf(program), (std::vector<std::string>{"4601234567890"}));
    EXPECT_TRUE(ClipboardBecomes("4601234567890\r\n")) << ClipboardBytes();

    // A bad number is refused on the console and the stand-in serves on.
    standin.Type("burst -1\ncount\n");
    EXPECT_EQ(standin.ReadLine(), "error usage: burst N");
    EXPECT_EQ(standin.ReadLine(), "count 1");
    standin.Type("quit\n");
    EXPECT_EQ(standin.WaitForExit(), 0u);
}

TEST(StandinProgram, PacedBurstOfFiftyArrivesInOrder) {
    constexpr int kRecords = 50;
    StandinProgram standin(L"--port 101 --id 0 --quiet");
    ASSERT_TRUE(standin.Started());
    ASSERT_EQ(standin.ReadLine(), "COM101");
    ProgramUnderTest program;
    program.Click(IDC_CONNECT);
    ASSERT_TRUE(WaitUntil([&] { return program.Connected(); }));
    // Past Connect's count and the first tick's, so that the burst lands on a running poll as a
    // scan would.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> frames = standin.Frames();
        return std::count(frames.begin(), frames.end(), kCountFrameHex) >= 2;
    }));

    const std::string last = standin::GeneratedFirstField(0, kRecords) + "\r\n";
    const auto start = std::chrono::steady_clock::now();
    standin.Type("burst " + std::to_string(kRecords) + "\n");
    ASSERT_TRUE(ClipboardBecomes(last)) << ClipboardBytes();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A figure for the reader, not a bound: timing is the benchmarks' business.
    std::printf(
        "paced burst of %d: %.0f ms from storing to the last on the clipboard, "
        "(n + 1) x 100 ms = %d ms\n",
        kRecords, ms, (kRecords + 1) * 100);

    std::vector<std::string> expected;
    for (int i = 1; i <= kRecords; ++i) expected.push_back(standin::GeneratedFirstField(0, i));
    EXPECT_TRUE(WaitUntil([&] { return LogLinesOf(program).size() >= expected.size(); }));
    EXPECT_EQ(LogLinesOf(program), expected);
    standin.Type("quit\n");
    EXPECT_EQ(standin.WaitForExit(), 0u);
}

TEST(StandinProgram, RefusesWhatOnlyTheLinuxBuildDoesAndExplainsItself) {
    StandinProgram link(L"--port 101 --link /tmp/x");
    EXPECT_EQ(link.ReadLine(), "px340-standin: --link is for the Linux build's pty");
    EXPECT_EQ(link.WaitForExit(), 1u);
    StandinProgram noPort(L"--id 0");
    EXPECT_EQ(noPort.ReadLine(), "px340-standin: name a port: --port N");
    EXPECT_EQ(noPort.WaitForExit(), 1u);
    StandinProgram help(L"--help");
    EXPECT_EQ(help.ReadLine(), "usage: px340-standin [options]");
    EXPECT_EQ(help.WaitForExit(), 0u);
}

}  // namespace
}  // namespace px340::test
