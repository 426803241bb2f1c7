// The stand-in program as the test bench runs it: on a pty of its own, driven through it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "standin/Journal.h"

namespace {

// Long enough for a loaded CI machine; only a broken stand-in ever waits this long.
constexpr int kPatienceMs = 10000;

// True means that a read will not block, not that there are bytes: poll also returns 1 for a
// hang-up. A timeout or an error gives false.
bool WaitReadable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, kPatienceMs) == 1;
}

// Reads until `stop` arrives or nothing more comes.
std::string ReadUntil(int fd, char stop) {
    std::string text;
    char byte = 0;
    // Reads single bytes so that nothing after `stop` is taken and the next call finds it. End of
    // file and a read error end the loop just as silence does, and what has come so far is
    // returned.
    while (WaitReadable(fd) && read(fd, &byte, 1) == 1) {
        text += byte;
        if (byte == stop) break;
    }
    return text;
}

// Runs the program as a child and owns the writing end of its stdin and the reading end of its
// stdout. A test reads lines and types commands, then gets the exit code from Stop or WaitForExit.
// The destructor kills a child that neither has waited for.
class StandinProcess {
  public:
    // With `console`, the test writes commands to its stdin; without, stdin is /dev/null. With
    // `errorsToo`, stderr comes in with stdout.
    StandinProcess(std::vector<std::string> arguments, bool console, bool errorsToo = false) {
        int input[2], output[2];
        EXPECT_EQ(pipe(input), 0);
        EXPECT_EQ(pipe(output), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // The child must hold no end of its own stdin pipe, or it would never see EOF.
            close(input[1]);
            close(output[0]);
            if (errorsToo) dup2(output[1], STDERR_FILENO);
            RunChild(arguments, console ? input[0] : open("/dev/null", O_RDONLY), output[1]);
        }
        // The parent gives up the child's ends. If it kept output[1], reading the child's stdout
        // would never come to end of file after the child had exited.
        close(input[0]);
        close(output[1]);
        console_ = input[1];
        stdout_ = output[0];
        if (!console) CloseConsole();
    }

    ~StandinProcess() {
        // Still set when a failed ASSERT has left the test early. SIGKILL cannot be caught, so the
        // wait after it ends.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        CloseConsole();
        close(stdout_);
    }

    // An empty result stands for a blank line, for the end of the output and for a timeout alike.
    std::string ReadOutputLine() {
        std::string line = ReadUntil(stdout_, '\n');
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }

    // The next line of output that starts with `start` and passes `wanted`, past any other;
    // empty if none comes.
    std::string SkipTo(const std::string& start,
                       const std::function<bool(const std::string&)>& wanted = nullptr) {
        // Lines passed over are gone, so calls have to follow the order of the output. A blank
        // line ends the search as well.
        for (std::string line; !(line = ReadOutputLine()).empty();) {
            if (line.rfind(start, 0) == 0 && (!wanted || wanted(line))) return line;
        }
        return {};
    }

    void Type(const std::string& text) {
        // A failed ASSERT returns from Type, not from the test that called it.
        ASSERT_EQ(write(console_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void CloseConsole() {
        if (console_ >= 0) close(console_);
        // Lets the destructor call this again without closing a descriptor number that may since
        // have gone to another file.
        console_ = -1;
    }

    int Stop(int signal) {
        kill(pid_, signal);
        return WaitForExit();
    }

    int WaitForExit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // The pid may now be given to another process, so the destructor must not signal it. Its
        // check for a positive pid also matters because kill with -1 would signal every process
        // the user may signal.
        pid_ = -1;
        // A death by signal is given as a shell gives it: SIGKILL, 9, comes back as 137 and cannot
        // pass for a normal exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    [[noreturn]] static void RunChild(const std::vector<std::string>& arguments, int input,
                                      int output) {
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(PX340_STANDIN_PROGRAM)};
        for (const std::string& argument : arguments) {
            // These pointers lead into `arguments`, which has to stay unchanged until execv has
            // taken them.
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. Unlike exit, _exit runs no exit handlers and flushes no
        // buffers copied from the test process.
        _exit(127);
    }

    pid_t pid_ = -1;
    int console_ = -1;
    int stdout_ = -1;
};

int OpenUtilityEnd(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

std::string Exchange(int fd, const std::string& frame) {
    EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // Takes one reply and leaves any further bytes for the next call.
    return ReadUntil(fd, '\r');
}

std::string LinkTarget(const std::string& link) {
    char target[256] = {};
    // readlink adds no terminator, so the last byte of the zeroed buffer is left free for it. A
    // missing link gives an empty string.
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// "stored 12 4601234567890": the record's index.
long StoredIndex(const std::string& storedLine) {
    return std::strtol(storedLine.c_str() + 7, nullptr, 10);
}

std::string RecordFrameFor(long index) {
    char frame[16];
    // Pads to four upper-case hex digits: index 27 gives "\x02G001B\r".
    std::snprintf(frame, sizeof frame, "\x02G%04lX\r", index);
    return frame;
}

std::string TempPath(const char* name) {
    // The process id keeps test runs going on at the same time out of each other's files.
    return ::testing::TempDir() + "standin-" + std::to_string(getpid()) + "-" + name;
}

TEST(StandinProgram, AnswersACountOnItsPtyAndLogsTheExchange) {
    const std::string link = TempPath("link");
    const std::string log = TempPath("log");
    StandinProcess standin({"--id", "7", "--records", "26", "--link", link, "--log", log}, false);
    // The link is read right after this line, so the program must have made it before it prints
    // the path.
    const std::string path = standin.ReadOutputLine();
    ASSERT_FALSE(path.empty());
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), path);

    const int fd = OpenUtilityEnd(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Exchange(fd,
                       "\x02"
                       "D07\r"),
              "\x02"
              "D07\r");
    // The 26 records asked for on the command line are 0x1A.
    EXPECT_EQ(Exchange(fd, "\x02N\r"), "\x02N001A\r");
    close(fd);

    // The log is read after the exit, when the program can add nothing more to it.
    EXPECT_EQ(standin.Stop(SIGTERM), 0);
    std::ifstream logFile(log);
    std::stringstream logText;
    logText << logFile.rdbuf();
    EXPECT_NE(logText.str().find("rx 02 4E 0D\n"), std::string::npos);
    EXPECT_NE(logText.str().find("tx 02 4E 30 30 31 41 0D\n"), std::string::npos);
    EXPECT_FALSE(access(link.c_str(), F_OK) == 0);
    std::remove(log.c_str());
}

TEST(StandinProgram, TakesConsoleCommandsAndStopsAtEndOfInput) {
    StandinProcess standin({"--id", "1"}, true);
    const std::string path = standin.ReadOutputLine();
    ASSERT_FALSE(path.empty());
    standin.Type("add 4601234567890\ncount\n");
    EXPECT_EQ(standin.ReadOutputLine(), "stored 0 4601234567890");
    EXPECT_EQ(standin.ReadOutputLine(), "count 1");

    // The utility closing its end must leave the pty serving the next opener.
    for (int round = 0; round < 2; ++round) {
        const int fd = OpenUtilityEnd(path);
        ASSERT_GE(fd, 0);
        Exchange(fd,
                 "\x02"
                 "D01\r");
        EXPECT_EQ(Exchange(fd, "\x02N\r"), "\x02N0001\r");
        close(fd);
    }
    standin.CloseConsole();
    EXPECT_EQ(standin.WaitForExit(), 0);
}

// As a USB adapter pulled out and put back: the utility's handle fails and its name goes, then a
// new pty comes under the same name, to a terminal that has kept on storing and stays selected.
TEST(StandinProgram, UnplugTakesThePtyAndItsLinkAwayAndPlugsANewOneInUnderTheSameLink) {
    const std::string link = TempPath("unplug-link");
    // With --rate the terminal also stores records by itself. Their lines come in between the
    // answers to commands, so the test looks for its lines with SkipTo.
    StandinProcess standin({"--id", "1", "--rate", "0.05", "--link", link}, true);
    const std::string before = standin.ReadOutputLine();
    const int old = OpenUtilityEnd(before);
    ASSERT_GE(old, 0);
    EXPECT_EQ(Exchange(old,
                       "\x02"
                       "D01\r"),
              "\x02"
              "D01\r");

    standin.Type("unplug 600000\n");
    ASSERT_EQ(standin.SkipTo("unplugged"), "unplugged");
    // The descriptor is still open, but the other side of its pty is gone, so the write fails with
    // EIO.
    EXPECT_EQ(write(old, "\x02N\r", 3), -1);
    EXPECT_EQ(errno, EIO);
    struct stat gone {};
    // lstat looks at the link itself. A link left behind and pointing nowhere would pass for gone
    // with stat, which follows it.
    EXPECT_NE(lstat(link.c_str(), &gone), 0);

    standin.Type("add 4601234567890\n");
    const long added = StoredIndex(standin.SkipTo("stored ", [](const std::string& line) {
        return line.find(" 4601234567890") != std::string::npos;
    }));
    // An index above `added` shows that the terminal went on storing by itself while unplugged.
    const std::string whileOut = standin.SkipTo(
        "stored ", [&](const std::string& line) { return StoredIndex(line) > added; });
    ASSERT_FALSE(whileOut.empty());

    standin.Type("unplug 0\n");
    const std::string plugged = standin.SkipTo("plugged ");
    ASSERT_FALSE(plugged.empty());
    const std::string after = plugged.substr(8);
    // The old end stays open until after this check, so its pty name is still taken and the new
    // pty needs another.
    EXPECT_NE(after, before);
    EXPECT_EQ(LinkTarget(link), after);
    close(old);

    const int fresh = OpenUtilityEnd(link);
    ASSERT_GE(fresh, 0);
    // No select frame is sent on the new pty, so an answer shows that the terminal has stayed
    // selected. Offset 6 follows STX, 'G' and four digits; the colon, 13 digits and a comma make
    // 15 characters.
    EXPECT_EQ(Exchange(fresh, RecordFrameFor(added)).substr(6, 15), ":4601234567890,");
    EXPECT_EQ(Exchange(fresh, RecordFrameFor(StoredIndex(whileOut))).substr(6, 15),
              ':' + whileOut.substr(whileOut.rfind(' ') + 1) + ',');
    close(fresh);
    EXPECT_EQ(standin.Stop(SIGTERM), 0);
    EXPECT_NE(access(link.c_str(), F_OK), 0);
}

// The status byte changing from the command line, a bit flipped from the console: both reach the
// pty and the log as the utility would read them.
TEST(StandinProgram, ChangesTheStatusByteAndFlipsABitOnTheWire) {
    const std::string log = TempPath("flip-log");
    StandinProcess standin({"--id", "1", "--changing-status", "--log", log}, true);
    const std::string path = standin.ReadOutputLine();
    ASSERT_FALSE(path.empty());
    standin.Type("add 4601234567890,2026-12-15 21:40:03,4\nflip\ncount\n");
    // Commands are carried out in order, so once the count is out the flip is in place for the
    // first reply below.
    ASSERT_EQ(standin.SkipTo("count "), "count 1");

    const int fd = OpenUtilityEnd(path);
    ASSERT_GE(fd, 0);
    Exchange(fd,
             "\x02"
             "D01\r");
    const std::string flipped = Exchange(fd, RecordFrameFor(0));
    const std::string clean = Exchange(fd, RecordFrameFor(0));
    close(fd);
    ASSERT_EQ(flipped.size(), clean.size());
    EXPECT_EQ(clean.substr(0, 6), "\x02G0000");
    // The flip hits offset 6, the ':' before the record, and is spent on the first reply. The
    // closing 5 there is not the flip but the changing status: the stored 4 is sent as 5 first and
    // as 4 the second time.
    EXPECT_NE(flipped[6], clean[6]);
    EXPECT_EQ(flipped.substr(7), "4601234567890,2026-12-15 21:40:03,5\r");
    EXPECT_EQ(clean.substr(7), "4601234567890,2026-12-15 21:40:03,4\r");

    EXPECT_EQ(standin.Stop(SIGTERM), 0);
    std::ifstream logFile(log);
    std::stringstream logText;
    logText << logFile.rdbuf();
    EXPECT_NE(logText.str().find(" tx " + px340::standin::Hex(flipped) + "\n"), std::string::npos);
    std::remove(log.c_str());
}

TEST(StandinProgram, RefusesABadOptionSayingWhyAndHelpsOnRequest) {
    StandinProcess refused({"--pieces", "0", "--id", "7"}, false, true);
    EXPECT_EQ(refused.ReadOutputLine(), "px340-standin: --pieces: Value 0 not in range 1 to 1000");
    EXPECT_EQ(refused.ReadOutputLine(), "Run with --help for more information.");
    // Nothing more comes because the child has exited and its end of the pipe is closed.
    EXPECT_EQ(refused.ReadOutputLine(), "");
    EXPECT_EQ(refused.WaitForExit(), 2);

    StandinProcess help({"--help"}, false, true);
    EXPECT_EQ(help.ReadOutputLine(), "usage: px340-standin [options]");
    EXPECT_EQ(help.WaitForExit(), 0);
}

}  // namespace
