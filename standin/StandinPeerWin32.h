// The stand-in terminal inside a Windows process: it serves one end of a COM port pair (or a
// real port) from a background thread while the code under test drives the other end. Replies
// go out at wire speed, 19200 8N1, unless SetPace says otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin/Line.h"
#include "win32/UniqueHandle.h"

namespace px340::standin {

class StandinPeerWin32 {
  public:
    // Called on the serving thread, the line held, for each frame received ("rx") and each
    // transmission written ("tx", or "tx-lost" when the port took less than all of it).
    using TrafficListener =
        std::function<void(Millis at, const char* direction, const std::string& bytes)>;

    explicit StandinPeerWin32(const std::vector<int>& ids = {1});
    StandinPeerWin32(const StandinPeerWin32&) = delete;
    StandinPeerWin32& operator=(const StandinPeerWin32&) = delete;
    ~StandinPeerWin32();

    // Opens a port such as "\\\\.\\COM105" and starts serving it; false if it cannot be opened.
    // The port's baud rate is the pace's.
    bool Open(const std::string& portName);
    void Close();
    // Opens the port last opened afresh, once the device behind it has gone and come back: the
    // terminals keep their records, selection and generators, and a reply due goes out still.
    bool Reopen();
    bool IsOpen() const { return static_cast<bool>(port_); }

    // Runs `change` on the line while the serving thread keeps off it.
    template <typename Change>
    decltype(auto) WithLine(Change&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        return change(line_);
    }

    // Runs `change` on terminal `id`, which must be on the line.
    template <typename Change>
    decltype(auto) WithTerminal(int id, Change&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        return change(*line_.FindTerminal(id));
    }

    // The line's time now, as the serving thread stamps frames and records.
    Millis Now() const;
    void StoreRecord(int id, const std::string& line);
    void StoreBurst(int id, std::size_t count);
    std::size_t RecordCount(int id);
    std::vector<std::string> Records(int id);
    void SetBehaviour(int id, const Behaviour& behaviour);
    // A power cut on terminal `id`: see Terminal::Restart.
    void Restart(int id);
    // kUnpaced for tests that need each reply written whole the moment it is due.
    void SetPace(const Pace& pace);
    // Before Open only.
    void SetTrafficListener(TrafficListener listener) { traffic_ = std::move(listener); }
    // Writes `bytes` to the port from no terminal, between replies.
    void Inject(const std::string& bytes);

    std::vector<ReceivedFrame> Frames();
    std::vector<std::uint32_t> RecordIndicesAsked();
    // Waits until the line has carried at least `count` frames; false if `timeout` ran out first.
    bool WaitForFrames(std::size_t count, Millis timeout);
    // Everything the peer wrote to the port, in order.
    std::string BytesWritten();

  private:
    void Serve();
    void ServeOnce();
    // Whether a reply waits to go out, or is going out.
    bool Sending();
    void ReadArrivals();
    void WriteDueChunks();
    Micros LineNow() const;

    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    // Set by Open before the thread starts and cleared by Close after it has stopped.
    UniqueHandle port_;
    std::string portName_;
    // Written by Close on the test's thread, read by the serving thread to know when to stop.
    std::atomic<bool> stopping_{false};
    std::thread server_;
    // Guards line_ and written_: the serving thread feeds and drains them, the test reads and
    // changes them between its own steps.
    std::mutex mutex_;
    // Signalled by the serving thread whenever frames arrived; WaitForFrames waits on it.
    std::condition_variable framesArrived_;
    Line line_;
    std::string written_;
    // Written and read by the serving thread only.
    SentTransmission sent_;
    // Set before Open, called by the serving thread only.
    TrafficListener traffic_;
};

}  // namespace px340::standin
