// The stand-in program's pace as a utility sees it on the pty: a 255-byte record reply, many
// times over, stamped at its first and its last byte, beside what 19200 8N1 takes.
//   px340_standin_pace_bench [REPLIES] [extra stand-in options...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Standin {
    pid_t pid = -1;
    int console = -1;
    int output = -1;
};

Standin Start(const std::vector<std::string>& options) {
    int input[2], output[2];
    // The child reads its commands from input and writes to output; the parent keeps the opposite
    // end of each.
    if (pipe(input) != 0 || pipe(output) != 0) std::exit(1);
    Standin standin;
    standin.pid = fork();
    if (standin.pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        close(input[1]);
        close(output[0]);
        std::vector<char*> argv{const_cast<char*>(PX340_STANDIN_PROGRAM)};
        for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached when execv fails; _exit leaves the parent's copied stdio buffers unflushed and
        // its exit handlers unrun.
        _exit(127);
    }
    // With the parent's copy of the write end closed, ReadLine meets end of file if the child
    // dies, instead of blocking.
    close(input[0]);
    close(output[1]);
    standin.console = input[1];
    standin.output = output[0];
    return standin;
}

// Reads one byte at a time so that nothing past the newline is consumed; end of file or an error
// also ends the line, perhaps empty.
std::string ReadLine(int fd) {
    std::string line;
    char byte = 0;
    while (read(fd, &byte, 1) == 1 && byte != '\n') line += byte;
    return line;
}

// Sends the request and stamps the reply's first byte and its CR as they are read.
bool TimeReply(int fd, const std::string& request, std::size_t length, double& firstToLast) {
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return false;
    std::string reply;
    Clock::time_point first{}, last{};
    while (reply.find('\r') == std::string::npos) {
        pollfd watched{fd, POLLIN, 0};
        // The five seconds bound each wait for more bytes, not the whole reply.
        if (poll(&watched, 1, 5000) != 1) return false;
        char bytes[512];
        const ssize_t count = read(fd, bytes, sizeof bytes);
        if (count <= 0) return false;
        // One stamp covers all the bytes of a read, so a reply that comes in a single read
        // measures 0 ms.
        const Clock::time_point now = Clock::now();
        if (reply.empty()) first = now;
        reply.append(bytes, static_cast<std::size_t>(count));
        last = now;
    }
    firstToLast = Ms(last - first);
    // The length counts the CR, and a reply longer or shorter than expected fails.
    return reply.size() == length;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number gives 0, which is raised to 1, so the times are not empty when the
    // median is taken.
    const int replies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::vector<std::string> options{"--id", "1", "--quiet"};
    for (int i = 2; i < argc; ++i) options.push_back(argv[i]);
    Standin standin = Start(options);
    const std::string path = ReadLine(standin.output);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    if (fd < 0 || tcgetattr(fd, &settings) != 0) {
        std::fprintf(stderr, "cannot open the stand-in's pty %s\n", path.c_str());
        return 1;
    }
    // Raw mode stops the terminal from turning CR into a newline, which would hide the end that
    // TimeReply looks for.
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    // STX, 'G', four digits and ':' before the record, CR after it: 255 bytes in all.
    const std::string record = "add " + std::string(245, '4') + ",1\n";
    if (write(standin.console, record.data(), record.size()) < 0) return 1;
    double ignored = 0;
    TimeReply(fd,
              "\x02"
              "D01\r",
              5, ignored);

    std::vector<double> times;
    for (int i = 0; i < replies; ++i) {
        double ms = 0;
        if (!TimeReply(fd, "\x02G0000\r", 255, ms)) {
            std::fprintf(stderr, "reply %d did not come whole\n", i);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    // Between 255 bytes lie 254 byte times of 10 bits, start and stop included: 254 * 10 * 1000 /
    // 19200 is about 132.29 ms. For 50 replies the median is times[25], the upper of the middle
    // two.
    std::printf(
        "255-byte reply, first to last byte, %d replies: median %.2f ms, min %.2f, "
        "max %.2f; 19200 8N1 takes %.2f ms (254 byte times)\n",
        replies, times[times.size() / 2], times.front(), times.back(), 254 * 10 * 1000.0 / 19200);
    close(fd);
    kill(standin.pid, SIGTERM);
    waitpid(standin.pid, nullptr, 0);
    return 0;
}
