// The stand-in's end of the line on Linux: the master of a new pty, or a serial device.
#pragma once

#include <string>

namespace px340::standin {

class SerialEndpoint {
  public:
    SerialEndpoint() = default;
    SerialEndpoint(const SerialEndpoint&) = delete;
    SerialEndpoint& operator=(const SerialEndpoint&) = delete;
    ~SerialEndpoint();

    // A pty whose slave the utility opens. Returns an error text, empty on success.
    std::string OpenPty();
    std::string OpenDevice(const std::string& path);
    // Replaces whatever symlink sits at `path`; it is removed again when the endpoint closes.
    std::string LinkAt(const std::string& path);

    // Closes the pty and removes its link, as a pulled USB adapter takes its device away: the
    // utility's open handle fails from then on, and its port's name is gone.
    void Unplug();
    // A new pty, linked where the last one was, for the utility to open afresh.
    std::string PlugBack();
    bool IsPlugged() const { return fd_ >= 0; }
    bool IsPty() const { return pty_; }

    int Fd() const { return fd_; }
    const std::string& UtilityPath() const { return utilityPath_; }

  private:
    int fd_ = -1;
    // Held open so that the master never sees a hang-up when the utility closes its end.
    int slaveFd_ = -1;
    bool pty_ = false;
    std::string utilityPath_;
    std::string link_;
};

}  // namespace px340::standin
