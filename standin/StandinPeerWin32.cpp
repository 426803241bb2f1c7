#include "standin/StandinPeerWin32.h"

#include "standin/Shell.h"

namespace px340::standin {

namespace {

// Reads and writes that return at once, so the serving thread can poll without blocking.
void SetImmediateTimeouts(HANDLE port) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    SetCommTimeouts(port, &timeouts);
}

// A pty under Wine ignores most of this, a real port needs it; failure is not fatal either way.
// The same 8N1 as the utility's own settings, kept apart on purpose: the terminal's end of the
// line must not take on a fault of the utility's that the tests are there to catch.
void SetRawLine(HANDLE port, long baud) {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(port, &settings)) return;
    settings.BaudRate = static_cast<DWORD>(baud);
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    SetCommState(port, &settings);
}

}  // namespace

StandinPeerWin32::StandinPeerWin32(const std::vector<int>& ids) : line_(ids) {
    line_.SetPace(Pace{});
    for (std::size_t i = 0; i < line_.TerminalCount(); ++i) {
        line_.TerminalAt(i).SetClock(LocalTimeNow(), Now());
    }
}

StandinPeerWin32::~StandinPeerWin32() {
    Close();
}

bool StandinPeerWin32::Open(const std::string& portName) {
    if (IsOpen()) return false;
    port_.reset(CreateFileA(portName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    if (!port_) return false;
    portName_ = portName;
    SetRawLine(port_.get(), WithLine([](Line& line) { return line.CurrentPace().baud; }));
    SetImmediateTimeouts(port_.get());
    PurgeComm(port_.get(), PURGE_RXCLEAR | PURGE_TXCLEAR);
    stopping_ = false;
    server_ = std::thread([this] { Serve(); });
    return true;
}

void StandinPeerWin32::Close() {
    if (!IsOpen()) return;
    stopping_ = true;
    if (server_.joinable()) server_.join();
    port_.reset();
}

bool StandinPeerWin32::Reopen() {
    Close();
    return Open(portName_);
}

Millis StandinPeerWin32::Now() const {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start_);
}

Micros StandinPeerWin32::LineNow() const {
    return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start_);
}

// Under Wine every look at the port is a call to the wineserver: a bench that looks a thousand
// times a second while its line is idle spends a tenth of a core on it, and a small machine runs
// several benches at once. A reply on its way is still paced a millisecond at a time; a frame
// waits this much longer at most to be seen, which the utility's pause of 100 ms does not notice.
constexpr DWORD kIdleLookMs = 5;

void StandinPeerWin32::Serve() {
    while (!stopping_) {
        ServeOnce();
        Sleep(Sending() ? 1 : kIdleLookMs);
    }
}

bool StandinPeerWin32::Sending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_.PendingChunks() > 0;
}

void StandinPeerWin32::ServeOnce() {
    ReadArrivals();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        line_.Advance(LineNow());
    }
    WriteDueChunks();
}

void StandinPeerWin32::ReadArrivals() {
    char bytes[512];
    DWORD count = 0;
    if (!ReadFile(port_.get(), bytes, sizeof bytes, &count, nullptr) || count == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t before = line_.Frames().Size();
        line_.Receive(std::string(bytes, count), LineNow());
        for (std::size_t i = before; traffic_ && i < line_.Frames().Size(); ++i) {
            const ReceivedFrame& frame = line_.Frames().Frames()[i];
            traffic_(frame.at, "rx", frame.bytes);
        }
    }
    framesArrived_.notify_all();
}

void StandinPeerWin32::WriteDueChunks() {
    std::vector<ReplyChunk> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due = line_.TakeDueChunks(LineNow());
    }
    for (const ReplyChunk& chunk : due) {
        DWORD written = 0;
        if (!WriteFile(port_.get(), chunk.bytes.data(), static_cast<DWORD>(chunk.bytes.size()),
                       &written, nullptr)) {
            written = 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        written_.append(chunk.bytes, 0, written);
        if (sent_.Add(chunk, written) && traffic_) {
            traffic_(Now(), sent_.lost ? "tx-lost" : "tx", sent_.bytes);
        }
    }
}

void StandinPeerWin32::StoreRecord(int id, const std::string& line) {
    WithTerminal(id, [&](Terminal& terminal) { terminal.StoreRecord(line); });
}

void StandinPeerWin32::StoreBurst(int id, std::size_t count) {
    const Millis now = Now();
    WithTerminal(id, [&](Terminal& terminal) { terminal.StoreBurst(count, now); });
}

std::size_t StandinPeerWin32::RecordCount(int id) {
    return WithTerminal(id, [](Terminal& terminal) { return terminal.RecordCount(); });
}

std::vector<std::string> StandinPeerWin32::Records(int id) {
    return WithTerminal(id, [](Terminal& terminal) { return terminal.Records(); });
}

void StandinPeerWin32::SetBehaviour(int id, const Behaviour& behaviour) {
    WithTerminal(id, [&](Terminal& terminal) { terminal.Behaviours() = behaviour; });
}

void StandinPeerWin32::Restart(int id) {
    WithTerminal(id, [](Terminal& terminal) { terminal.Restart(); });
}

void StandinPeerWin32::SetPace(const Pace& pace) {
    WithLine([&](Line& line) { line.SetPace(pace); });
}

void StandinPeerWin32::Inject(const std::string& bytes) {
    const Millis now = Now();
    WithLine([&](Line& line) { line.Inject(bytes, now); });
}

std::vector<ReceivedFrame> StandinPeerWin32::Frames() {
    return WithLine([](Line& line) { return line.Frames().Frames(); });
}

std::vector<std::uint32_t> StandinPeerWin32::RecordIndicesAsked() {
    return WithLine([](Line& line) { return line.Frames().RecordIndicesAsked(); });
}

bool StandinPeerWin32::WaitForFrames(std::size_t count, Millis timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return framesArrived_.wait_for(lock, timeout, [&] { return line_.Frames().Size() >= count; });
}

std::string StandinPeerWin32::BytesWritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

}  // namespace px340::standin
