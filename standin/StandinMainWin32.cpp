// px340-standin.exe: a fake PX340 terminal on a COM port of its own, for trying the utility
// over a null-modem cable or a pair of virtual COM ports.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "standin/ConsoleCommands.h"
#include "standin/Shell.h"
#include "standin/StandinOptions.h"
#include "standin/StandinPeerWin32.h"
#include "win32/UniqueHandle.h"

namespace px340::standin {

namespace {

// Made by RunStandin before the Ctrl+C handler and the stdin reader start, which set it; then
// waited on by RunStandin.
UniqueHandle stopEvent;

BOOL WINAPI StopOnCtrlC(DWORD) {
    SetEvent(stopEvent.get());
    return TRUE;
}

// A console window or a pipe; NUL, which has no console mode, reads as an empty stdin.
bool StdinIsNul() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return GetFileType(input) == FILE_TYPE_CHAR && !GetConsoleMode(input, &mode);
}

// "COM5", "5" by --port, or a full "\\.\COM5".
std::string PortPath(const StandinOptions& options) {
    const std::string name =
        options.port != 0 ? "COM" + std::to_string(options.port) : options.device;
    return name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
}

std::string PortName(const std::string& path) {
    return path.substr(4);
}

// Runs console commands until end of input or "quit", then asks main to stop.
void ReadConsole(StandinPeerWin32& peer) {
    std::string text;
    while (std::getline(std::cin, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const Millis now = peer.Now();
        const ConsoleResult result =
            peer.WithLine([&](Line& line) { return RunConsoleCommand(line, text, now); });
        std::fputs(result.output.c_str(), stdout);
        // Closing a COM port of our own takes nothing away from the utility's end of it.
        if (result.unplugFor) std::puts("error unplug needs the Linux stand-in's pty");
        std::fflush(stdout);
        if (result.quit) break;
    }
    SetEvent(stopEvent.get());
}

int RunStandin(const StandinOptions& options) {
    if (!options.link.empty()) return Fail("--link is for the Linux build's pty");
    if (options.port == 0 && options.device.empty()) return Fail("name a port: --port N");
    TrafficLog log;
    if (!log.Open(options.log)) return Fail("cannot open log " + options.log);
    stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SetConsoleCtrlHandler(StopOnCtrlC, TRUE);
    // Replies are paced a millisecond at a time: a Sleep(1) of a whole timer tick would bunch
    // them into 30-byte bursts.
    timeBeginPeriod(1);

    StandinPeerWin32 peer(std::vector<int>{});
    peer.WithLine([&](Line& line) { SetUpLine(options, line, LocalTimeNow(), peer.Now()); });
    if (!options.quiet) peer.WithLine([](Line& line) { line.SetStoredListener(PrintStored); });
    if (log.IsOpen()) {
        peer.SetTrafficListener([&log](Millis at, const char* direction, const std::string& bytes) {
            log.Write(at, direction, bytes);
        });
    }
    const std::string path = PortPath(options);
    if (!peer.Open(path)) return Fail("cannot open " + PortName(path));
    std::printf("%s\n", PortName(path).c_str());
    std::fflush(stdout);

    if (options.readStdin && !StdinIsNul()) {
        // Blocked in getline when Ctrl+C ends the program: the process ends it with main.
        std::thread(ReadConsole, std::ref(peer)).detach();
    }
    WaitForSingleObject(stopEvent.get(), INFINITE);
    peer.Close();
    timeEndPeriod(1);
    return 0;
}

}  // namespace

}  // namespace px340::standin

int main(int argc, char** argv) {
    using namespace px340::standin;
    StandinOptions options;
    if (const std::optional<int> status = ReadCommandLine(argc, argv, options)) return *status;
    const int status = RunStandin(options);
    // The console reader may still be blocked on stdin: end the process, not just main.
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(status));
}
