/*
 * Opens a pty or a device as a raw, non-blocking descriptor and manages the symlink that names it
 * for the utility. OpenPty or OpenDevice comes first, as LinkAt points the link at the path they
 * record. When a later step of opening fails, the descriptors stay in place until Unplug, which
 * the destructor also runs, closes them.
 */
#include "standin/SerialEndpointLinux.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace px340::standin {

namespace {

std::string Failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    // CLOCAL ignores the modem lines, so a device without carrier still works; CREAD enables its
    // receiver.
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// A full pty input queue must cost a reply, not stall the whole stand-in.
bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string ReadLink(const std::string& path) {
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the length is what bounds the text.
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

SerialEndpoint::~SerialEndpoint() {
    Unplug();
}

void SerialEndpoint::Unplug() {
    // A link that someone else has pointed elsewhere since is theirs now.
    if (!link_.empty() && ReadLink(link_) == utilityPath_) unlink(link_.c_str());
    if (slaveFd_ >= 0) close(slaveFd_);
    if (fd_ >= 0) close(fd_);
    // The -1 makes a second Unplug close nothing; link_ stays set so that PlugBack can restore the
    // link.
    slaveFd_ = fd_ = -1;
}

std::string SerialEndpoint::PlugBack() {
    Unplug();
    std::string error = OpenPty();
    if (error.empty() && !link_.empty()) error = LinkAt(link_);
    return error;
}

std::string SerialEndpoint::OpenPty() {
    char name[PATH_MAX] = {};
    if (openpty(&fd_, &slaveFd_, name, nullptr, nullptr) != 0) return Failure("openpty");
    pty_ = true;
    utilityPath_ = name;
    if (!MakeRaw(slaveFd_)) return Failure("raw mode on " + utilityPath_);
    if (!MakeNonBlocking(fd_)) return Failure("non-blocking pty");
    return {};
}

std::string SerialEndpoint::OpenDevice(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) return Failure("open " + path);
    utilityPath_ = path;
    if (!MakeRaw(fd_)) return Failure("raw mode on " + path);
    if (!MakeNonBlocking(fd_)) return Failure("non-blocking " + path);
    return {};
}

std::string SerialEndpoint::LinkAt(const std::string& path) {
    // Only a symlink reads as non-empty; an ordinary file stays and makes symlink fail.
    if (!ReadLink(path).empty()) unlink(path.c_str());
    if (symlink(utilityPath_.c_str(), path.c_str()) != 0) return Failure("symlink " + path);
    link_ = path;
    return {};
}

}  // namespace px340::standin
