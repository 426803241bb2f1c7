// px340-standin: a fake PX340 terminal on a pty, for tests, benchmarks and demonstrations.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "standin/ConsoleCommands.h"
#include "standin/Line.h"
#include "standin/SerialEndpointLinux.h"
#include "standin/Shell.h"
#include "standin/StandinOptions.h"

namespace px340::standin {

namespace {

// Written by the signal handler, so it has the type the C standard lets a handler set.
volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

// Stop signals stay blocked except inside ppoll, so none can slip in between a check and a wait.
sigset_t BlockStopSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a pipe whose reader has gone then fails with an error instead of ending the
    // process before the link is removed.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops, previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &previous);
    // Taken out even if the parent process had them blocked; ppoll swaps this mask in while it
    // waits.
    sigdelset(&previous, SIGINT);
    sigdelset(&previous, SIGTERM);
    return previous;
}

bool StdinIsDevNull() {
    struct stat input {
    }, null{};
    return fstat(STDIN_FILENO, &input) == 0 && stat("/dev/null", &null) == 0 &&
           S_ISCHR(input.st_mode) && input.st_rdev == null.st_rdev;
}

// A single-threaded loop around the line: it passes on what the endpoint reads, writes what falls
// due and runs console commands. Times given to the line count from start_. The endpoint and the
// log are held by reference and must outlive it.
class Standin {
  public:
    Standin(const StandinOptions& options, SerialEndpoint& endpoint, TrafficLog& log)
        : endpoint_(endpoint), log_(log) {
        readStdin_ = options.readStdin && !StdinIsDevNull();
        SetUpLine(options, line_, LocalTimeNow(), std::chrono::floor<Millis>(Now()));
        if (!options.quiet) line_.SetStoredListener(PrintStored);
    }

    // Each round does the work that is due before it computes the next wait, so NextWakeUp looks
    // ahead and not at work left behind. A stop signal interrupts ppoll, and the loop condition
    // then sees the flag.
    void Run(const sigset_t& waitMask) {
        while (!stopRequested && !quit_) {
            PlugBackWhenDue();
            line_.Advance(Now());
            WriteDueChunks();
            Wait(waitMask);
        }
    }

  private:
    Micros Now() const {
        return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start_);
    }

    void Log(const char* direction, const std::string& bytes) {
        log_.Write(std::chrono::floor<Millis>(Now()), direction, bytes);
    }

    void WriteDueChunks() {
        for (const ReplyChunk& chunk : line_.TakeDueChunks(Now())) {
            // The terminal goes on talking while unplugged; its bytes reach no one.
            const ssize_t written =
                endpoint_.IsPlugged()
                    ? write(endpoint_.Fd(), chunk.bytes.data(), chunk.bytes.size())
                    : 0;
            // A failed or short write is not retried: if 6 of 10 bytes go out, those 6 are logged
            // as tx-lost.
            if (sent_.Add(chunk, written > 0 ? static_cast<std::size_t>(written) : 0)) {
                Log(sent_.lost ? "tx-lost" : "tx", sent_.bytes);
            }
        }
    }

    void Unplug(Millis out) {
        endpoint_.Unplug();
        plugBackAt_ = Now() + out;
        Say("unplugged");
    }

    void PlugBackWhenDue() {
        if (!plugBackAt_ || Now() < *plugBackAt_) return;
        plugBackAt_.reset();
        if (const std::string error = endpoint_.PlugBack(); !error.empty()) {
            std::fprintf(stderr, "px340-standin: %s\n", error.c_str());
            quit_ = true;
            return;
        }
        // The new pty may have another name, so it is printed again.
        Say("plugged " + endpoint_.UtilityPath());
    }

    static void Say(const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }

    timespec TimeToNextWakeUp() const {
        constexpr std::chrono::nanoseconds kLongest = std::chrono::seconds(1);
        std::chrono::nanoseconds wait = kLongest;
        std::optional<Micros> due = line_.NextWakeUp();
        if (plugBackAt_ && (!due || *plugBackAt_ < *due)) due = plugBackAt_;
        // With something due at 5000 microseconds and the clock at 3200, this gives 1.8 ms, or {0,
        // 1800000}.
        if (due) wait = std::min(kLongest, start_ + *due - std::chrono::steady_clock::now());
        // A moment already past gives a negative wait, which ppoll would reject.
        wait = std::max(wait, std::chrono::nanoseconds{0});
        return {static_cast<time_t>(wait.count() / 1000000000),
                static_cast<long>(wait.count() % 1000000000)};
    }

    void Wait(const sigset_t& waitMask) {
        std::vector<pollfd> fds;
        // After a hang-up the descriptor would poll as ready at once, so it is left out until
        // lineQuietUntil_ and the wait is a fixed 10 ms.
        const bool watchLine = endpoint_.IsPlugged() && Now() >= lineQuietUntil_;
        if (watchLine) fds.push_back({endpoint_.Fd(), POLLIN, 0});
        if (readStdin_) fds.push_back({STDIN_FILENO, POLLIN, 0});
        const bool hungUp = endpoint_.IsPlugged() && !watchLine;
        const timespec timeout = hungUp ? timespec{0, 10000000} : TimeToNextWakeUp();
        if (ppoll(fds.data(), fds.size(), &timeout, &waitMask) <= 0) return;
        // The line comes before the console, since an unplug command closes the endpoint that
        // ReadLine reads.
        for (const pollfd& fd : fds) {
            // Any event leads to a read, a hang-up included, because the result of the read tells
            // what happened.
            if (fd.revents == 0) continue;
            if (fd.fd == STDIN_FILENO) {
                ReadConsole();
            } else {
                ReadLine();
            }
        }
    }

    void ReadLine() {
        char bytes[512];
        const ssize_t count = read(endpoint_.Fd(), bytes, sizeof bytes);
        if (count > 0) {
            const Micros now = Now();
            // One read may complete no frame or several; the count before it tells which are new.
            const std::size_t framesBefore = line_.Frames().Size();
            line_.Receive(std::string(bytes, static_cast<std::size_t>(count)), now);
            LogNewFrames(framesBefore);
        } else if (count == 0 || errno == EIO) {
            // The far end went away; wait a little for it to come back instead of spinning.
            lineQuietUntil_ = Now() + Millis{10};
        }
    }

    void LogNewFrames(std::size_t from) {
        const std::vector<ReceivedFrame>& frames = line_.Frames().Frames();
        for (std::size_t i = from; i < frames.size(); ++i) {
            Log("rx", frames[i].bytes);
        }
    }

    void ReadConsole() {
        char bytes[4096];
        const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0) {
            quit_ = true;
            return;
        }
        consoleInput_.append(bytes, static_cast<std::size_t>(count));
        // Text after the last newline stays for the next read: "qu" and then "it\n" run as one
        // "quit".
        for (std::size_t end; (end = consoleInput_.find('\n')) != std::string::npos;) {
            RunConsoleLine(consoleInput_.substr(0, end));
            consoleInput_.erase(0, end + 1);
        }
    }

    void RunConsoleLine(const std::string& text) {
        const ConsoleResult result =
            RunConsoleCommand(line_, text, std::chrono::floor<Millis>(Now()));
        std::fputs(result.output.c_str(), stdout);
        std::fflush(stdout);
        // Combined with the old value so that a later line of the same batch cannot undo a quit.
        quit_ = quit_ || result.quit;
        if (!result.unplugFor) return;
        if (endpoint_.IsPty()) {
            Unplug(*result.unplugFor);
        } else {
            Say("error unplug pulls the stand-in's own pty, not a --device");
        }
    }

    SerialEndpoint& endpoint_;
    TrafficLog& log_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    Line line_;
    bool readStdin_ = true;
    bool quit_ = false;
    Micros lineQuietUntil_{0};
    // Set by an unplug, cleared when the new pty is up.
    std::optional<Micros> plugBackAt_;
    SentTransmission sent_;
    std::string consoleInput_;
};

std::string OpenEndpoint(const StandinOptions& options, SerialEndpoint& endpoint) {
    std::string error =
        options.device.empty() ? endpoint.OpenPty() : endpoint.OpenDevice(options.device);
    if (error.empty() && !options.link.empty()) error = endpoint.LinkAt(options.link);
    return error;
}

int RunStandin(const StandinOptions& options) {
    TrafficLog log;
    if (!log.Open(options.log)) return Fail("cannot open log " + options.log);
    // Blocked before the endpoint opens, so a signal during set-up is held until Run waits, and
    // the endpoint's destructor still removes the link.
    const sigset_t waitMask = BlockStopSignals();
    SerialEndpoint endpoint;
    if (const std::string error = OpenEndpoint(options, endpoint); !error.empty())
        return Fail(error);
    // Printed once the path and its link are ready to open, and flushed for a reader on a pipe.
    std::printf("%s\n", endpoint.UtilityPath().c_str());
    std::fflush(stdout);
    Standin standin(options, endpoint, log);
    standin.Run(waitMask);
    return 0;
}

}  // namespace

}  // namespace px340::standin

int main(int argc, char** argv) {
    using namespace px340::standin;
    StandinOptions options;
    if (const std::optional<int> status = ReadCommandLine(argc, argv, options)) return *status;
    if (options.port != 0) {
        std::fprintf(stderr,
                     "px340-standin: --port names a COM port of the Windows build; "
                     "here use --device\n");
        return 2;
    }
    return RunStandin(options);
}
