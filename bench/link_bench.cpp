// The real PX340.exe against the stand-in in this process, on the two ends of COM1: how late each
// record reaches the clipboard, how fast a backlog drains, what idling costs and how the memory
// grows, and what the operator waits for while Clear hands a backlog on and when another
// program's clipboard owner hangs, and while Connect and Disconnect wait on the terminal. Every
// interval of the terminal's is measured on the stand-in's clock, which stamps stores and frames;
// the operator's, on this process's steady clock.
//   px340_link_bench PX340.exe px340_idle_dialog.exe [latency] [nocr] [unplug] [idle] [footprint]
//       [clear] [exit] (the exit of clear alone) [connect]
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTable.h"
#include "bench/ClipboardWatch.h"
#include "intake/ClipboardWin32.h"
#include "res/resource.h"
#include "standin/StandinPeerWin32.h"
#include "tests/support/BenchPull.h"
#include "tests/support/HungClipboardOwner.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/Rig.h"
#include "win32/UniqueHandle.h"

namespace {

using namespace px340::bench;
using px340::UniqueHandle;
using px340::standin::Millis;
using px340::standin::StandinPeerWin32;
using px340::test::ProgramUnderTest;

// Each exchange sleeps this long between its write and its read.
constexpr double kExchangeMs = 100;
const char kFields[] = ",2026-12-15 21:40:03,1";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "px340_link_bench: %s\n", what);
    std::exit(1);
}

int EnvNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

double ToMs(Millis interval) {
    return static_cast<double>(interval.count());
}

// The stand-in terminal, ID 0, on COM101: the far end of the pty pair whose near end is COM1,
// the port the utility opens by default.
struct Terminal {
    StandinPeerWin32 peer{{0}};
    Terminal() {
        if (!peer.Open("\\\\.\\COM101")) Fail("cannot open COM101");
    }

    // Stores a record and returns the stand-in's time of storing it.
    Millis Store(const std::string& firstField) {
        return peer.WithTerminal(0, [&](px340::standin::Terminal& terminal) {
            Millis now = peer.Now();
            terminal.StoreRecord(firstField + kFields);
            return now;
        });
    }

    std::vector<Millis> CountFrameTimes() {
        std::vector<Millis> times;
        for (const auto& frame : peer.Frames())
            if (frame.bytes.size() > 1 && frame.bytes[1] == 'N') times.push_back(frame.at);
        return times;
    }
};

// The first count frame that arrived after `moment`.
Millis NextCountFrame(const std::vector<Millis>& countFrames, Millis moment) {
    auto next = std::upper_bound(countFrames.begin(), countFrames.end(), moment);
    if (next == countFrames.end()) Fail("no count frame after a store");
    return *next;
}

std::unique_ptr<ProgramUnderTest> Launch(const char* path) {
    px340::test::SetProgramPath(path);
    // Wine's trace channels for the program alone (bench/trace-split reads them), so that this
    // process's own calls stay out of the trace.
    const char* trace = std::getenv("PX340_BENCH_PROGRAM_WINEDEBUG");
    std::string ownTrace = std::getenv("WINEDEBUG") ? std::getenv("WINEDEBUG") : "";
    if (trace && *trace) SetEnvironmentVariableA("WINEDEBUG", trace);
    auto program = std::make_unique<ProgramUnderTest>();
    if (trace && *trace)
        SetEnvironmentVariableA("WINEDEBUG", ownTrace.empty() ? nullptr : ownTrace.c_str());
    if (!program->window()) Fail("the program's window did not appear");
    return program;
}

// Presses "Подключить" and waits for the first tick's count frame after Connect's own.
void Connect(ProgramUnderTest& utility, Terminal& terminal) {
    utility.Click(IDC_CONNECT);
    if (!px340::test::WaitUntil([&] { return utility.Connected(); })) Fail("no Connect");
    if (!px340::test::WaitUntil([&] { return terminal.CountFrameTimes().size() >= 2; }))
        Fail("no poll");
}

UniqueHandle ProcessOf(const ProgramUnderTest& program) {
    DWORD id = 0;
    GetWindowThreadProcessId(program.window(), &id);
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (!process) Fail("cannot open the program's process");
    return process;
}

// The process's user and kernel time from the system's process list. Wine answers
// GetProcessTimes for another process with the caller's own times; the list carries every
// process's real ones, on Windows and on Wine alike.
double CpuMs(HANDLE process) {
    DWORD id = GetProcessId(process);
    std::vector<char> list(1 << 16);
    while (NtQuerySystemInformation(SystemProcessInformation, list.data(),
                                    static_cast<ULONG>(list.size()), nullptr) < 0) {
        if (list.size() > (64u << 20)) Fail("cannot read the process list");
        list.resize(list.size() * 2);
    }
    for (std::size_t at = 0;;) {
        const auto& entry = *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(&list[at]);
        if (HandleToULong(entry.UniqueProcessId) == id)
            return static_cast<double>(entry.UserTime.QuadPart + entry.KernelTime.QuadPart) / 1e4;
        if (!entry.NextEntryOffset) Fail("the process is not in the process list");
        at += entry.NextEntryOffset;
    }
}

struct Memory {
    double workingSetMb = 0, privateMb = 0;
};

// Private bytes are the commit charge, PagefileUsage, which Windows also reports as
// PrivateUsage; Wine fills only the former for another process, with its private resident
// memory.
Memory MemoryOf(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(process, &counters, sizeof counters);
    return {static_cast<double>(counters.WorkingSetSize) / (1 << 20),
            static_cast<double>(counters.PagefileUsage) / (1 << 20)};
}

std::string Mb(double mb) {
    return Text("%.2f MB", mb);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The median, the 95th percentile and the largest of `values`, as "a / b / c ms".
std::string Spread(std::vector<double> values) {
    if (values.empty()) return "none";
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    // Rounded first, so that a stamp a fraction of a millisecond early shows as 0, not -0.
    auto ms = [](double v) { return std::round(v) + 0.0; };
    return Text("%.0f / %.0f / %.0f ms", ms(values[(n - 1) / 2]),
                ms(values[static_cast<std::size_t>(std::ceil(0.95 * n)) - 1]), ms(values.back()));
}

// What the platform itself does to a wait while the records are timed, from a thread of this
// process: how late Sleep(100) returns, and how long a message sent to a window thread that has
// idled for a second takes to come back. Every hand-off in the utility is made of these.
class PlatformProbe {
  public:
    PlatformProbe() : thread_([this] { Run(); }) {}
    ~PlatformProbe() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    PlatformProbe(const PlatformProbe&) = delete;
    PlatformProbe& operator=(const PlatformProbe&) = delete;

    // Once the probe has stopped.
    void Rows() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        Row("Platform, same run: Sleep(100) beyond 100 ms, median / p95 / max",
            Spread(sleepOvershoot_), Text("%zu sleeps", sleepOvershoot_.size()), std::nan(""));
        Row("Platform, same run: message to a window thread idle for 1 s and back, median / p95 / "
            "max",
            Spread(roundTrip_), Text("%zu messages", roundTrip_.size()), std::nan(""));
    }

  private:
    static double MsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    }

    void Run() {
        px340::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::atomic<HWND> window{nullptr};
        // The window's thread idles in its message loop, as the utility's does between records.
        std::thread windowThread([&] {
            window = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
            SetEvent(ready.get());
            MSG msg;
            while (window && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        WaitForSingleObject(ready.get(), 10000);
        for (int i = 0; !stopping_; ++i) {
            auto start = std::chrono::steady_clock::now();
            Sleep(100);
            sleepOvershoot_.push_back(MsSince(start) - 100);
            if (i % 10 != 9 || !window) continue;
            start = std::chrono::steady_clock::now();
            SendMessageW(window, WM_NULL, 0, 0);
            roundTrip_.push_back(MsSince(start));
        }
        if (HWND w = window) PostMessageW(w, WM_QUIT, 0, 0);
        windowThread.join();
        if (HWND w = window) DestroyWindow(w);
    }

    // Written by Run on the probe's thread only, read by Rows after it has ended.
    std::vector<double> sleepOvershoot_, roundTrip_;
    // Written by the bench's thread to end the probe, read by the probe's thread.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

double CounterMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000 / static_cast<double>(frequency.QuadPart);
}

// One record's moments on the stand-in's clock: its store, the count frame after it, its record
// frame, and its line on the clipboard as announced and as read back.
struct LoneRecord {
    double store, count, record, announced, read;
    bool hasRecord;
};

// The latency figures of one way of seeing the line on the clipboard: `seen` picks the moment.
// Only the figures of the moment the line was on the clipboard are `judged` against the targets.
void LatencyRows(const char* how, const std::vector<LoneRecord>& records, double LoneRecord::*seen,
                 bool judged) {
    std::vector<double> excess, countPart, recordPart;
    double worstExcess = -1e9, worstFloor = 0;
    for (const LoneRecord& r : records) {
        double floor = r.count - r.store + 2 * kExchangeMs;
        double e = r.*seen - r.store - floor;
        excess.push_back(e);
        if (e > worstExcess) worstExcess = e, worstFloor = floor;
        if (!r.hasRecord || r.record > r.*seen) continue;
        countPart.push_back(r.record - r.count - kExchangeMs);
        recordPart.push_back(r.*seen - r.record - kExchangeMs);
    }
    std::size_t n = excess.size();
    std::vector<double> sorted = excess;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[(n - 1) / 2];
    Row(Text("Record latency, %s: excess over the floor, median / p95 / max of %zu", how, n),
        Spread(excess), "0 ms, at the floor", std::nan(""),
        judged ? "median <= 10 ms, max <= 30 ms" : "",
        judged ? Check(median <= 10 && worstExcess <= 30) : Verdict::None);
    Row(Text("Record latency, %s, diagnosis: the count exchange's part / the record exchange and "
             "hand-off's part, medians",
             how),
        Text("%.0f / %.0f ms", Median(countPart), Median(recordPart)), "0 ms, at the floor",
        std::nan(""));
    Row(Text("Record latency, %s, diagnosis: the record exchange and hand-off's part, p95 / max",
             how),
        Spread(recordPart), "0 ms, at the floor", std::nan(""));
    Row(Text("Record latency, %s: largest excess over its floor", how), Ms(worstExcess),
        Ms(worstFloor) + " floor", (worstFloor + worstExcess) / worstFloor,
        judged ? "<= 30 ms" : "", judged ? Check(worstExcess <= 30) : Verdict::None);
}

// Records stored one at a time at random moments, never two in one poll period, so that each is
// fetched by the tick after it: its floor is that tick's count frame plus two exchanges.
void RecordLatency(Terminal& terminal, ClipboardWatch& watch, int records) {
    std::mt19937 random(GetTickCount());
    std::uniform_int_distribution<int> gapMs(1100, 2100);
    std::vector<std::pair<std::string, Millis>> stored;
    PlatformProbe probe;
    for (int i = 0; i < records; ++i) {
        Sleep(static_cast<DWORD>(gapMs(random)));
        std::string field = Text("46%011d", i);
        stored.emplace_back(field, terminal.Store(field));
    }
    watch.WaitFor(stored.back().first, Millis{10000});
    probe.Rows();

    std::vector<Millis> countFrames = terminal.CountFrameTimes(), recordFrames;
    for (const auto& frame : terminal.peer.Frames())
        if (frame.bytes.size() > 1 && frame.bytes[1] == 'G') recordFrames.push_back(frame.at);
    std::vector<LoneRecord> seen;
    std::vector<double> readLater, latency, floors;
    bool dump = EnvNumber("PX340_BENCH_DUMP", 0) != 0;
    if (dump)
        // Wine's trace stamps its lines with the same counter, in milliseconds.
        std::printf("CLOCK\ttick %.0f\tnow %lld\n", CounterMs(),
                    static_cast<long long>(terminal.peer.Now().count()));
    for (const auto& [field, at] : stored) {
        auto read = watch.SeenAt(field);
        auto announced = watch.AnnouncedAt(field);
        if (!read || !announced) continue;
        Millis count = NextCountFrame(countFrames, at);
        auto record = std::upper_bound(recordFrames.begin(), recordFrames.end(), count);
        LoneRecord r{
            ToMs(at),         ToMs(count), record == recordFrames.end() ? 0 : ToMs(*record),
            ToMs(*announced), ToMs(*read), record != recordFrames.end()};
        seen.push_back(r);
        readLater.push_back(r.read - r.announced);
        latency.push_back(r.announced - r.store);
        floors.push_back(r.count - r.store + 2 * kExchangeMs);
        if (dump)
            std::printf("REC\t%s\tstore %.0f\tcount %.0f\trecord %.0f\tannounced %.0f\tread %.0f\n",
                        field.c_str(), r.store, r.count, r.record, r.announced, r.read);
    }
    if (seen.size() < stored.size())
        Row("Record latency: records never on the clipboard, or never announced",
            Text("%zu of %zu", stored.size() - seen.size(), stored.size()), "0", 0, "0",
            Verdict::Missed);
    if (seen.empty()) return;
    std::size_t n = seen.size();
    Row(Text("Record latency, on the clipboard (announced), median of %zu", n), Ms(Median(latency)),
        Ms(Median(floors)) + " floor", Median(latency) / Median(floors));
    LatencyRows("on the clipboard (announced)", seen, &LoneRecord::announced, true);
    // What the earlier figures were: the same watch's stamp once it had read the line back.
    LatencyRows("read back", seen, &LoneRecord::read, false);
    Row("Record latency, diagnosis: read back after announced, median / p95 / max",
        Spread(readLater), "0 ms", std::nan(""));
}

// px340_clipboard_owner.exe, beside this program.
std::wstring ClipboardOwnerPath() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, length);
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"px340_clipboard_owner.exe";
}

// Runs px340_clipboard_owner.exe and returns what it printed.
std::string RunClipboardOwner(int lines, int busyMs, char prefix) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readHandle = nullptr, writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, &inherit, 0)) Fail("cannot make a pipe");
    px340::UniqueHandle readEnd(readHandle), writeEnd(writeHandle);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" + ClipboardOwnerPath() + L"\" " + std::to_wstring(lines) + L" " +
                           std::to_wstring(busyMs) + L" " + static_cast<wchar_t>(prefix);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started))
        Fail("cannot start px340_clipboard_owner.exe");
    px340::UniqueProcess process(started);
    // Our copy of the write end goes, so that the read ends when the child's does.
    writeEnd.reset();
    std::string out;
    char bytes[512];
    for (DWORD got = 0; ReadFile(readEnd.get(), bytes, sizeof bytes, &got, nullptr) && got > 0;)
        out.append(bytes, got);
    WaitForSingleObject(process.process.get(), INFINITE);
    return out;
}

// What the watch itself adds: another process puts lines on the clipboard at random moments and
// tells when it closed it, and the watch stamps them. With `busyMs`, the owner's thread keeps
// from its messages that long after each closing, as the utility's does while it draws its log,
// asleep, so that it takes no core from the watch.
void CalibrateWatch(ClipboardWatch& watch, const StandinPeerWin32& clock, int lines, int busyMs,
                    char prefix) {
    // Both clocks are the performance counter: one reading of each gives their offset.
    double offset = ToMs(clock.Now()) - CounterMs();
    std::string out = RunClipboardOwner(lines, busyMs, prefix);
    std::vector<double> announced, read;
    for (std::size_t at = 0; (at = out.find("PUT\t", at)) != std::string::npos; ++at) {
        char line[32];
        double closed = 0;
        if (std::sscanf(out.c_str() + at, "PUT\t%31s\t%lf", line, &closed) != 2) continue;
        closed += offset;
        if (auto seen = watch.AnnouncedAt(line)) announced.push_back(ToMs(*seen) - closed);
        if (auto seen = watch.SeenAt(line)) read.push_back(ToMs(*seen) - closed);
    }
    std::string owner = busyMs > 0
                            ? Text("owner away from its messages %d ms after closing", busyMs)
                            : "owner idle";
    Row(Text("Watch calibration, %s: announced after the close, median / p95 / max of %zu",
             owner.c_str(), announced.size()),
        Spread(announced), Text("%d lines put", lines), std::nan(""));
    Row(Text("Watch calibration, %s: read back after the close, median / p95 / max of %zu",
             owner.c_str(), read.size()),
        Spread(read), Text("%d lines put", lines), std::nan(""));
}

template <typename Work>
double MedianMsOf(int times, Work work) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return Median(ms);
}

// Gives the program's log `lines` lines, as the operator deleting it and a day's records
// would, with the view on the newest of them.
void FillLog(const ProgramUnderTest& utility, int lines) {
    std::wstring text;
    text.reserve(static_cast<std::size_t>(lines) * 15);
    for (int i = 0; i < lines; ++i) text += L"2000000001234\r\n";
    HWND log = utility.Item(IDC_LOG);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(log, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_NORMAL, 60000, &result) ||
        !SendMessageTimeoutW(log, WM_VSCROLL, SB_BOTTOM, 0, SMTO_NORMAL, 60000, &result))
        Fail("cannot fill the program's log");
}

struct BacklogCase {
    int logLines;
    char prefix;  // the first fields' second digit, so that each backlog's fields are new
    double target;
    // The terminal ends its replies without CR: each ends where the line falls quiet.
    bool withoutCr = false;
};

// 200 records stored at once: one tick fetches them all, one exchange each after its count.
void Backlog(const ProgramUnderTest& utility, Terminal& terminal, ClipboardWatch& watch,
             const BacklogCase& backlog) {
    constexpr int kRecords = 200;
    FillLog(utility, backlog.logLines);
    terminal.peer.WithTerminal(0, [&](px340::standin::Terminal& t) {
        t.Behaviours().withoutCr = backlog.withoutCr;
        return 0;
    });
    const char* replies = backlog.withoutCr ? ", replies without CR" : "";
    Sleep(1500);
    std::vector<std::string> fields;
    for (int i = 0; i < kRecords; ++i) fields.push_back(Text("4%c%011d", backlog.prefix, i));
    Millis at = terminal.peer.WithTerminal(0, [&](px340::standin::Terminal& t) {
        Millis now = terminal.peer.Now();
        for (const std::string& field : fields) t.StoreRecord(field + kFields);
        return now;
    });
    auto last = watch.WaitFor(fields.back(), Millis{120000});
    if (!last) Fail("the backlog's last record never reached the clipboard");
    double drained = ToMs(*last - NextCountFrame(terminal.CountFrameTimes(), at));
    double floor = (kRecords + 1) * kExchangeMs;
    Row(Text("Backlog of %d behind a log of %d lines%s, count frame to last on the clipboard",
             kRecords, backlog.logLines, replies),
        Ms(drained), Ms(floor) + " (n+1) x 100 ms", drained / floor,
        Text("<= %.2f", backlog.target), Check(drained / floor <= backlog.target));

    // Where each record's time goes: its record frame's arrival, its line on the clipboard and
    // the next record frame, each beside the exchange's pause.
    std::vector<Millis> asked;
    for (const auto& frame : terminal.peer.Frames())
        if (frame.at > at && frame.bytes.size() > 1 && frame.bytes[1] == 'G')
            asked.push_back(frame.at);
    std::vector<double> handOff, cycle;
    for (std::size_t i = 0; i < fields.size() && i < asked.size(); ++i) {
        if (auto seen = watch.SeenAt(fields[i])) handOff.push_back(ToMs(*seen - asked[i]));
        if (i + 1 < asked.size()) cycle.push_back(ToMs(asked[i + 1] - asked[i]));
    }
    Row(Text("Backlog, %d lines%s, per record: record frame to its line on the clipboard (median)",
             backlog.logLines, replies),
        Ms(Median(handOff)), Ms(kExchangeMs) + " pause", Median(handOff) / kExchangeMs);
    Row(Text("Backlog, %d lines%s, per record: record frame to the next record frame (median)",
             backlog.logLines, replies),
        Ms(Median(cycle)), Ms(kExchangeMs) + " pause", Median(cycle) / kExchangeMs);
    if (backlog.logLines > 0 || backlog.withoutCr) return;

    // Two pieces of that time, timed in this process: the pause itself and the clipboard's part.
    double overhead = Median(cycle) - kExchangeMs;
    double pause = MedianMsOf(20, [] { Sleep(100); });
    Row("Backlog, diagnosis: Sleep(100) as measured here (median)", Ms(pause),
        Ms(kExchangeMs) + " asked", pause / kExchangeMs);
    HWND owner =
        CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    double clipboard =
        MedianMsOf(50, [&] { px340::PutLineOnClipboard(owner, "4700000000000\r\n"); });
    Row("Backlog, diagnosis: PutLineOnClipboard as measured here (median)",
        Text("%.2f ms", clipboard), Ms(overhead) + " per-record time beyond the pause",
        clipboard / overhead);
    DestroyWindow(owner);
}

// The utility's adapter pulled out while the terminal stores a record every 300 ms, and put back:
// from the moment COM1 is there again, how long until the first record of the gap is on the
// clipboard (the next tick opens the port, selects, counts and fetches it), and how fast the gap
// then drains beside a backlog's (n + 1) x 100 ms. Each return falls at another moment of the
// poll period.
void Unplug(Terminal& terminal, ClipboardWatch& watch, int pulls, int records) {
    constexpr double kTickMs = 1000;
    std::mt19937 random(GetTickCount());
    std::uniform_int_distribution<int> settleMs(0, 1000);
    std::vector<double> toFirst, toSelect, drained;
    for (int pull = 0; pull < pulls; ++pull) {
        const std::string before = Text("42%02d%09d", pull, 0);
        terminal.Store(before);
        if (!watch.WaitFor(before, Millis{10000})) Fail("no record before the pull");
        Sleep(static_cast<DWORD>(settleMs(random)));
        if (!px340::test::PullOutAdapter(1)) Fail("the bench did not pull COM1 out");
        std::vector<std::string> gap;
        for (int i = 0; i < records; ++i) {
            Sleep(300);
            gap.push_back(Text("43%02d%09d", pull, i));
            terminal.Store(gap.back());
        }
        if (!px340::test::PutBackAdapter(1)) Fail("the bench did not put COM1 back");
        const Millis back = terminal.peer.Now();
        if (!terminal.peer.Reopen()) Fail("cannot open COM101 again");
        auto first = watch.WaitFor(gap.front(), Millis{30000});
        auto last = watch.WaitFor(gap.back(), Millis{30000});
        auto firstAnnounced = watch.AnnouncedAt(gap.front());
        if (!first || !last || !firstAnnounced) Fail("the gap never reached the clipboard");
        toFirst.push_back(ToMs(*firstAnnounced - back));
        Millis select{0}, count{0};
        for (const auto& frame : terminal.peer.Frames()) {
            if (frame.at < back || frame.bytes.size() < 2) continue;
            if (select.count() == 0 && frame.bytes[1] == 'D') select = frame.at;
            if (count.count() == 0 && frame.bytes[1] == 'N') count = frame.at;
        }
        // A select that beat the bench's answer went before the terminal's end was open again.
        if (select.count() > 0) toSelect.push_back(ToMs(select - back));
        auto lastAnnounced = watch.AnnouncedAt(gap.back());
        drained.push_back(ToMs((lastAnnounced ? *lastAnnounced : *last) - count));
    }
    const double floor = (records + 1) * kExchangeMs;
    const double worst = *std::max_element(toFirst.begin(), toFirst.end());
    Row(Text("Adapter put back, %d records stored while out: its return to the gap's first record "
             "on the clipboard (announced), median / p95 / max of %d",
             records, pulls),
        Spread(toFirst), Ms(floor) + " (n+1) x 100 ms", Median(toFirst) / floor,
        Text("<= %.0f ms (two ticks)", 2 * kTickMs), Check(worst <= 2 * kTickMs));
    Row(Text("Adapter put back, diagnosis: its return to the select frame of the tick that opened "
             "it, median / p95 / max of %zu",
             toSelect.size()),
        Spread(toSelect), Ms(kTickMs) + " poll period", Median(toSelect) / kTickMs);
    Row(Text("Adapter put back, the gap of %d: count frame to its last on the clipboard (median)",
             records),
        Ms(Median(drained)), Ms(floor) + " (n+1) x 100 ms", Median(drained) / floor);
}

void IdleCost(const char* utilityPath, HANDLE idleDialog, int seconds) {
    Terminal terminal;
    auto utility = Launch(utilityPath);
    Connect(*utility, terminal);
    const UniqueHandle owned = ProcessOf(*utility);
    const HANDLE process = owned.get();
    Sleep(3000);
    auto wallStart = std::chrono::steady_clock::now();
    double cpuStart = CpuMs(process), baseStart = CpuMs(idleDialog);
    std::size_t ticksStart = terminal.CountFrameTimes().size();
    Sleep(static_cast<DWORD>(seconds) * 1000);
    double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
            .count();
    double cpuMs = CpuMs(process) - cpuStart, baseMs = CpuMs(idleDialog) - baseStart;
    double cpu = 100 * cpuMs / wall, base = 100 * baseMs / wall;
    std::size_t ticks = terminal.CountFrameTimes().size() - ticksStart;
    Row(Text("Idle CPU, %d s connected, %zu count frames, nothing stored", seconds, ticks),
        Text("%.3f %% of a core (%.0f ms)", cpu, cpuMs),
        Text("%.3f %% (%.0f ms) idle dialog", base, baseMs), cpu / base, "<= baseline + 0.5 %",
        Check(cpu - base <= 0.5));
}

// A burst of `records` stored at once after Connect: the utility fetches them back to back, so
// memory is sampled every 500 records and its growth extrapolated when fewer than 10,000 ran.
void Footprint(const char* utilityPath, HANDLE idleDialog, int records) {
    constexpr double kTarget = 10000;
    Terminal terminal;
    auto utility = Launch(utilityPath);
    Connect(*utility, terminal);
    const UniqueHandle owned = ProcessOf(*utility);
    const HANDLE process = owned.get();
    std::vector<std::pair<double, Memory>> samples{{0, MemoryOf(process)}};
    terminal.peer.StoreBurst(0, static_cast<std::size_t>(records));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(records / 5 + 60);
    std::size_t fetched = 0;
    for (std::size_t next = 500; fetched < static_cast<std::size_t>(records);) {
        if (std::chrono::steady_clock::now() > deadline) Fail("the burst did not drain");
        Sleep(500);
        fetched = terminal.peer.RecordIndicesAsked().size();
        if (fetched < next) continue;
        samples.emplace_back(static_cast<double>(fetched), MemoryOf(process));
        next += 500;
    }
    Sleep(1000);
    Memory end = MemoryOf(process), base = MemoryOf(idleDialog);
    samples.emplace_back(static_cast<double>(fetched), end);

    // Least-squares growth per record of each figure over the samples.
    auto slope = [&](double Memory::*figure) {
        double n = static_cast<double>(samples.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const auto& [x, m] : samples) {
            sx += x, sy += m.*figure, sxx += x * x, sxy += x * (m.*figure);
        }
        return (n * sxy - sx * sy) / (n * sxx - sx * sx);
    };
    double wsSlope = slope(&Memory::workingSetMb), privateSlope = slope(&Memory::privateMb);
    double n = static_cast<double>(fetched);
    Row(Text("Working set after %zu records (measured)", fetched), Mb(end.workingSetMb),
        Mb(base.workingSetMb) + " idle dialog", end.workingSetMb / base.workingSetMb);
    Row(Text("Private bytes after %zu records (measured)", fetched), Mb(end.privateMb),
        Mb(base.privateMb) + " idle dialog", end.privateMb / base.privateMb);
    if (n < kTarget) {
        double ws = end.workingSetMb + wsSlope * (kTarget - n);
        double priv = end.privateMb + privateSlope * (kTarget - n);
        Row(Text("Working set at 10,000 records (EXTRAPOLATED from %zu)", fetched), Mb(ws),
            Mb(base.workingSetMb) + " idle dialog", ws / base.workingSetMb);
        Row(Text("Private bytes at 10,000 records (EXTRAPOLATED from %zu)", fetched), Mb(priv),
            Mb(base.privateMb) + " idle dialog", priv / base.privateMb);
    }
    // What the log's text itself needs: 13 digits and CR LF per line, two bytes a character.
    double textKb = 1000 * 15 * 2 / 1024.0;
    Row("Private bytes growth per 1,000 records", Text("%.1f KB", privateSlope * 1024 * 1000),
        Text("%.1f KB log text (UTF-16)", textKb), privateSlope * 1024 * 1000 / textKb);
}

using SteadyClock = std::chrono::steady_clock;

double MsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::size_t FramesOfKind(Terminal& terminal, char kind) {
    std::size_t count = 0;
    for (const auto& frame : terminal.peer.Frames())
        count += frame.bytes.size() > 1 && frame.bytes[1] == kind ? 1 : 0;
    return count;
}

// Records the poll has not fetched yet, stored at once, each with a first field of its own.
void StoreBacklog(Terminal& terminal, int records, int batch) {
    terminal.peer.WithTerminal(0, [&](px340::standin::Terminal& t) {
        for (int i = 0; i < records; ++i) t.StoreRecord(Text("44%04d%07d", batch, i) + kFields);
        return 0;
    });
}

// Sends WM_NULL to the window every ~20 ms from a thread of its own, as another program asking
// whether the window answers would, and keeps each round trip's time.
class AnswerProbe {
  public:
    explicit AnswerProbe(HWND window) : thread_([this, window] { Run(window); }) {}
    ~AnswerProbe() { Stop(); }
    AnswerProbe(const AnswerProbe&) = delete;
    AnswerProbe& operator=(const AnswerProbe&) = delete;

    // The round trips so far, once the probe has stopped.
    std::vector<double> Stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        return roundTrips_;
    }
    // When each began, once the probe has stopped.
    const std::vector<SteadyClock::time_point>& Starts() const { return starts_; }

  private:
    void Run(HWND window) {
        while (!stopping_) {
            const SteadyClock::time_point start = SteadyClock::now();
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
            roundTrips_.push_back(MsBetween(start, SteadyClock::now()));
            starts_.push_back(start);
            Sleep(20);
        }
    }

    // Written by the probe's thread only, read by Stop and Starts after it has ended.
    std::vector<double> roundTrips_;
    std::vector<SteadyClock::time_point> starts_;
    // Written by the bench's thread to end the probe, read by the probe's thread.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Clear pressed with 200 records still to fetch: the window's answers while Clear hands them on,
// up to its erase frame.
void AnswersDuringClear(const char* utilityPath) {
    constexpr int kRecords = 200;
    Terminal terminal;
    auto utility = Launch(utilityPath);
    Connect(*utility, terminal);
    const std::size_t erases = FramesOfKind(terminal, 'E');
    StoreBacklog(terminal, kRecords, 0);
    const SteadyClock::time_point pressed = SteadyClock::now();
    AnswerProbe probe(utility->window());
    utility->Click(IDC_CLEAR_BASE);
    if (!px340::test::WaitUntil([&] { return FramesOfKind(terminal, 'E') > erases; },
                                std::chrono::seconds(120)))
        Fail("Clear sent no erase frame");
    const std::vector<double> answers = probe.Stop();
    const double handOff = MsBetween(pressed, SteadyClock::now());
    const double median = Median(answers);
    const double worst = answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
    Row(Text("Clear with %d records to fetch: the window's answer (WM_NULL round trip every "
             "~20 ms) during its hand-off of %.1f s, median / max of %zu",
             kRecords, handOff / 1000, answers.size()),
        Text("%.1f / %.1f ms", median, worst), Ms(kExchangeMs) + " one exchange",
        worst / kExchangeMs, "max <= 150 ms", Check(worst <= 150));
}

// Disconnect pressed while Clear hands on 200 records, once the hand-off is well under way: from
// the click to the Connect button enabled again.
void DisconnectDuringClear(const char* utilityPath, int repetitions) {
    constexpr int kRecords = 200;
    constexpr std::size_t kFetchedFirst = 20;
    Terminal terminal;
    auto utility = Launch(utilityPath);
    std::vector<double> times;
    std::size_t erasesAfter = 0;
    for (int rep = 0; rep < repetitions; ++rep) {
        Connect(*utility, terminal);
        const std::size_t asked = FramesOfKind(terminal, 'G'), erases = FramesOfKind(terminal, 'E');
        StoreBacklog(terminal, kRecords, rep + 1);
        utility->Click(IDC_CLEAR_BASE);
        if (!px340::test::WaitUntil(
                [&] { return FramesOfKind(terminal, 'G') >= asked + kFetchedFirst; }))
            Fail("Clear fetched nothing");
        const SteadyClock::time_point pressed = SteadyClock::now();
        PostMessageW(utility->Item(IDC_DISCONNECT), BM_CLICK, 0, 0);
        while (!utility->Enabled(IDC_CONNECT)) {
            if (MsBetween(pressed, SteadyClock::now()) > 30000) Fail("Disconnect never ended");
            Sleep(1);
        }
        times.push_back(MsBetween(pressed, SteadyClock::now()));
        Sleep(500);
        erasesAfter += FramesOfKind(terminal, 'E') - erases;
    }
    const double worst = *std::max_element(times.begin(), times.end());
    Row(Text("Disconnect during Clear's hand-off of %d records: click to Connect enabled, "
             "median / max of %d (erase frames after it: %zu)",
             kRecords, repetitions, erasesAfter),
        Text("%.1f / %.1f ms", Median(times), worst), Ms(kExchangeMs) + " one exchange",
        worst / kExchangeMs, "<= 250 ms", Check(worst <= 250));
}

// One ending of the program: from the click of the exit button to its window gone, and to the
// process's end.
struct Ending {
    double windowGoneMs = 0, endedMs = 0;
    DWORD exitCode = STILL_ACTIVE;
};

Ending EndByTheExitButton(ProgramUnderTest& utility) {
    Ending ending;
    const HWND window = utility.window();
    const SteadyClock::time_point pressed = SteadyClock::now();
    utility.Click(IDCANCEL);
    while (IsWindow(window) && MsBetween(pressed, SteadyClock::now()) < 20000) Sleep(1);
    ending.windowGoneMs = MsBetween(pressed, SteadyClock::now());
    if (utility.WaitForEnd()) ending.endedMs = MsBetween(pressed, SteadyClock::now());
    ending.exitCode = utility.ExitCode();
    return ending;
}

// A record reaches the log, and its line goes to the clipboard, whose owner (a window of this
// process) has hung when `hung`; then the exit button.
Ending ExitAfterARecord(const char* utilityPath, int rep, bool hung) {
    Terminal terminal;
    auto utility = Launch(utilityPath);
    Connect(*utility, terminal);
    std::optional<px340::test::HungClipboardOwner> owner;
    if (hung) owner.emplace();
    const std::string field = Text("45%d%010d", hung ? 1 : 0, rep);
    terminal.Store(field);
    const std::wstring wide(field.begin(), field.end());
    if (!px340::test::WaitUntil(
            [&] { return px340::test::LogTextOf(*utility).find(wide) != std::wstring::npos; }))
        Fail("the record never reached the log");
    // The line's hand-off to the clipboard is under way, waiting on the owner when it hangs.
    Sleep(300);
    const Ending ending = EndByTheExitButton(*utility);
    if (owner) owner->Recover();
    return ending;
}

// "Отключить и выйти" with a record waiting on a hung clipboard owner, beside the same ending with
// the clipboard's owner answering.
void ExitWithAHungOwner(const char* utilityPath, int repetitions) {
    std::vector<double> ended, windowGone, baseline;
    std::string codes;
    bool allZero = true;
    for (int rep = 0; rep < repetitions; ++rep) {
        const Ending free = ExitAfterARecord(utilityPath, rep, false);
        baseline.push_back(free.endedMs);
        const Ending ending = ExitAfterARecord(utilityPath, rep, true);
        ended.push_back(ending.endedMs > 0 ? ending.endedMs : 1e9);
        windowGone.push_back(ending.windowGoneMs);
        allZero = allZero && ending.endedMs > 0 && ending.exitCode == 0;
        codes +=
            Text("%s%lu", codes.empty() ? "" : ", ", static_cast<unsigned long>(ending.exitCode));
    }
    const double worst = *std::max_element(ended.begin(), ended.end());
    Row(Text("Exit button with a record waiting on a hung clipboard owner: click to the "
             "process's end, median / max of %d (exit codes %s)",
             repetitions, codes.c_str()),
        Text("%.1f / %.1f ms", Median(ended), worst),
        Text("%.1f ms owner answering (median)", Median(baseline)),
        Median(ended) / Median(baseline), "<= 500 ms, exit code 0", Check(worst <= 500 && allZero));
    std::vector<double> beyond;
    for (std::size_t i = 0; i < ended.size(); ++i) beyond.push_back(ended[i] - baseline[i]);
    Row("Exit with a hung clipboard owner, diagnosis: beyond the same exit with the owner "
        "answering, median / max of the pairs",
        Text("%.1f / %.1f ms", Median(beyond), *std::max_element(beyond.begin(), beyond.end())),
        "0 ms", std::nan(""));
    // Without a window manager, Wine's X11 driver waits up to 2 s for a hidden window to be
    // withdrawn, in either case: this row tells that wait from the program's own.
    Row("Exit with a hung clipboard owner, diagnosis: click to the window gone, median / max",
        Text("%.1f / %.1f ms", Median(windowGone),
             *std::max_element(windowGone.begin(), windowGone.end())),
        Text("%.1f ms process's end (median)", Median(ended)), Median(windowGone) / Median(ended));
}

// Waits, a millisecond at a time, until `done` holds: the milliseconds from `from`, or a negative
// figure once `patienceMs` have passed.
template <typename Done>
double MsUntil(SteadyClock::time_point from, double patienceMs, Done done) {
    while (!done()) {
        if (MsBetween(from, SteadyClock::now()) > patienceMs) return -1;
        Sleep(1);
    }
    return MsBetween(from, SteadyClock::now());
}

// Another device on the line: a few bytes of noise every few milliseconds, so the line never stays
// quiet for as long as the utility waits before it takes a reply as ended (35 ms).
class LineNoise {
  public:
    explicit LineNoise(StandinPeerWin32& peer) : thread_([this, &peer] { Run(peer); }) {}
    ~LineNoise() {
        stopping_ = true;
        thread_.join();
    }
    LineNoise(const LineNoise&) = delete;
    LineNoise& operator=(const LineNoise&) = delete;

  private:
    void Run(StandinPeerWin32& peer) {
        while (!stopping_) {
            peer.Inject(px340::standin::GarbageBytes(3));
            Sleep(5);
        }
    }

    // Written by the bench's thread to end the noise, read by the noise's thread.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The journal's next frame of `kind` from index `from` on, waited for as it arrives; none once
// `patience` has passed.
std::optional<std::size_t> NextFrameOfKind(Terminal& terminal, std::size_t from, char kind,
                                           std::chrono::milliseconds patience) {
    const SteadyClock::time_point deadline = SteadyClock::now() + patience;
    for (std::size_t seen = from; SteadyClock::now() < deadline;) {
        terminal.peer.WaitForFrames(seen + 1, Millis{50});
        const auto frames = terminal.peer.Frames();
        for (; seen < frames.size(); ++seen)
            if (frames[seen].bytes.size() > 1 && frames[seen].bytes[1] == kind) return seen;
    }
    return std::nullopt;
}

void PressDisconnect(const ProgramUnderTest& utility) {
    PostMessageW(utility.Item(IDC_DISCONNECT), BM_CLICK, 0, 0);
    if (MsUntil(SteadyClock::now(), 30000, [&] { return utility.Enabled(IDC_CONNECT); }) < 0)
        Fail("Disconnect never ended");
}

// Presses "Подключить" and returns once the poll's first count frame after the connected buttons
// has come, so that the poll is in its stride.
void ConnectAndWaitForATick(const ProgramUnderTest& utility, Terminal& terminal) {
    utility.Click(IDC_CONNECT);
    if (MsUntil(SteadyClock::now(), 30000, [&] { return utility.Connected(); }) < 0)
        Fail("Connect never showed the connected buttons");
    if (!NextFrameOfKind(terminal, terminal.peer.Frames().size(), 'N', std::chrono::seconds(10)))
        Fail("no tick after Connect");
}

struct ConnectCase {
    const char* terminal;
    px340::standin::Behaviour behaviour;
    bool noise = false;
};

// Where one Connect's time went, on the stand-in's clock: from the click to its select frame, from
// there to its first count frame, and from its last frame to the connected buttons.
struct ConnectSteps {
    std::vector<double> toSelect, toCount, lastToShown;

    void Add(Terminal& terminal, std::size_t from, Millis clicked, Millis shown) {
        const auto frames = terminal.peer.Frames();
        std::optional<Millis> select, count, last;
        for (std::size_t i = from; i < frames.size() && frames[i].at <= shown; ++i) {
            const char kind = frames[i].bytes.size() > 1 ? frames[i].bytes[1] : 0;
            if (kind == 'D' && !select) select = frames[i].at;
            if (kind == 'N' && !count) count = frames[i].at;
            last = frames[i].at;
        }
        if (!select || !count || !last) return;
        toSelect.push_back(ToMs(*select - clicked));
        toCount.push_back(ToMs(*count - *select));
        lastToShown.push_back(ToMs(shown - *last));
    }
};

std::vector<ConnectCase> ConnectCases() {
    px340::standin::Behaviour silent, cut;
    silent.silent = true;
    // Past the 150 ms an exchange reads on for the rest of a reply that has begun: every reply's
    // tail comes after its exchange gave up on it.
    cut.pieces = 2;
    cut.pieceGap = Millis{200};
    return {
        {"a terminal that answers", {}},
        {"a silent terminal", silent},
        {"replies cut (2 pieces 200 ms apart)", cut},
        {"a line never quiet (noise every ~5 ms, terminal silent)", silent, true},
    };
}

// Connect against each terminal, `repetitions` times: the window's answers from the click until
// the connected buttons (for a terminal that does not answer, once the exchanges have given up),
// and how long that took.
void ConnectAnswers(const char* utilityPath, int repetitions) {
    Terminal terminal;
    // The count is not 0, so that Connect also reads the record before it.
    terminal.peer.StoreBurst(0, 3);
    auto utility = Launch(utilityPath);
    const std::vector<ConnectCase> cases = ConnectCases();
    std::vector<std::vector<double>> connectMs(cases.size());
    std::vector<ConnectSteps> steps(cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c) {
        terminal.peer.SetBehaviour(0, cases[c].behaviour);
        std::vector<double> answers;
        double longest = 0, longestAfterClick = 0;
        int longestIn = 0;
        for (int rep = 0; rep < repetitions; ++rep) {
            std::optional<LineNoise> noise;
            if (cases[c].noise) noise.emplace(terminal.peer);
            AnswerProbe probe(utility->window());
            // The probe's first round trip is under way before the click.
            Sleep(50);
            const std::size_t from = terminal.peer.Frames().size();
            const Millis clicked = terminal.peer.Now();
            const SteadyClock::time_point pressed = SteadyClock::now();
            utility->Click(IDC_CONNECT);
            const double ms = MsUntil(pressed, 30000, [&] { return utility->Connected(); });
            const Millis shown = terminal.peer.Now();
            const std::vector<double> trips = probe.Stop();
            noise.reset();
            if (ms < 0) Fail("Connect never showed the connected buttons");
            connectMs[c].push_back(ms);
            steps[c].Add(terminal, from, clicked, shown);
            for (std::size_t i = 0; i < trips.size(); ++i) {
                if (trips[i] <= longest) continue;
                longest = trips[i];
                longestAfterClick = MsBetween(pressed, probe.Starts()[i]);
                longestIn = rep + 1;
            }
            answers.insert(answers.end(), trips.begin(), trips.end());
            PressDisconnect(*utility);
            // No reply to the last link's frames is owed any more (750 ms after its last frame):
            // the next Connect's first exchange would wait for it first.
            Sleep(1000);
        }
        std::printf(
            "Connect, %s: the longest answer, %.1f ms, began %.1f ms after the click of "
            "Connect %d\n",
            cases[c].terminal, longest, longestAfterClick, longestIn);
        const double worst = *std::max_element(answers.begin(), answers.end());
        Row(Text("Connect, %s: the window's answer (WM_NULL every ~20 ms) from the click to the "
                 "connected buttons, median / max of %zu over %d Connects",
                 cases[c].terminal, answers.size(), repetitions),
            Text("%.1f / %.1f ms", Median(answers), worst), Ms(kExchangeMs) + " one exchange",
            worst / kExchangeMs, "max <= 150 ms", Check(worst <= 150));
    }
    terminal.peer.SetBehaviour(0, {});
    auto spread = [](const std::vector<double>& ms) {
        return Text("%.1f / %.1f ms", Median(ms), *std::max_element(ms.begin(), ms.end()));
    };
    // Select, count and the record before the count, each its exchange's pause.
    const double answeredFloor = 3 * kExchangeMs;
    Row(Text("Connect, a terminal that answers: click to the connected buttons, median / max "
             "of %d",
             repetitions),
        spread(connectMs[0]), Ms(answeredFloor) + " three exchanges (select, count, record)",
        Median(connectMs[0]) / answeredFloor);
    // The select's reply is owed until 750 ms after its frame; the count's is waited for 100 ms
    // and 500 ms more after its own.
    const double silentFloor = 750 + kExchangeMs + 500;
    Row(Text("Connect, a silent terminal: click to the connected buttons, median / max of %d",
             repetitions),
        spread(connectMs[1]), Ms(silentFloor) + " both replies waited out",
        Median(connectMs[1]) / silentFloor);
    Row("Connect, diagnosis: click to the connected buttons, replies cut / a line never quiet, "
        "medians",
        Text("%.1f / %.1f ms", Median(connectMs[2]), Median(connectMs[3])),
        Ms(silentFloor) + " a silent terminal's floor", std::nan(""));
    for (std::size_t c = 0; c < 2; ++c)
        Row(Text("Connect, diagnosis, %s: click to the select frame / on to the count frame / the "
                 "last frame to the connected buttons, medians",
                 cases[c].terminal),
            Text("%.1f / %.1f / %.1f ms", Median(steps[c].toSelect), Median(steps[c].toCount),
                 Median(steps[c].lastToShown)),
            c == 0 ? Ms(kExchangeMs) + " one exchange" : Ms(750) + " the select's reply owed until",
            std::nan(""));
}

// Disconnect pressed the moment the select frame of the tick that links up again after a break
// reaches the terminal: the tick then also counts and checks the memory, unless Disconnect stops
// it. From the click to Connect enabled, and the frames that still came after that select.
void DisconnectAtTheReselect(const char* utilityPath, int repetitions) {
    Terminal terminal;
    terminal.peer.StoreBurst(0, 3);
    auto utility = Launch(utilityPath);
    struct Break {
        const char* what;
        bool replug;
    };
    for (const Break& link : {Break{"a restart (terminal unselected)", false},
                              Break{"a replug (adapter pulled out, put back)", true}}) {
        std::vector<double> times;
        std::size_t after = 0;
        int missed = 0;
        for (int rep = 0; rep < repetitions; ++rep) {
            ConnectAndWaitForATick(*utility, terminal);
            std::size_t from = terminal.peer.Frames().size();
            if (link.replug) {
                // Pulled right after a tick's count frame: the terminal's end is open again long
                // before the tick that opens the port again and selects.
                if (!px340::test::PullOutAdapter(1)) Fail("the bench did not pull COM1 out");
                if (!px340::test::PutBackAdapter(1)) Fail("the bench did not put COM1 back");
                if (!terminal.peer.Reopen()) Fail("cannot open COM101 again");
                from = terminal.peer.Frames().size();
            } else {
                terminal.peer.Restart(0);
            }
            const auto select = NextFrameOfKind(terminal, from, 'D', std::chrono::seconds(10));
            if (!select) {
                ++missed;
                PressDisconnect(*utility);
                continue;
            }
            const SteadyClock::time_point pressed = SteadyClock::now();
            PostMessageW(utility->Item(IDC_DISCONNECT), BM_CLICK, 0, 0);
            const double ms =
                MsUntil(pressed, 30000, [&] { return utility->Enabled(IDC_CONNECT); });
            if (ms < 0) Fail("Disconnect never ended");
            times.push_back(ms);
            Sleep(300);
            after += terminal.peer.Frames().size() - *select - 1;
        }
        if (times.empty()) Fail("no select frame after any of the breaks");
        const double worst = *std::max_element(times.begin(), times.end());
        Row(Text("Disconnect at the select of the tick after %s: click to Connect enabled, median "
                 "/ max of %zu (frames after the select: %zu%s)",
                 link.what, times.size(), after,
                 missed ? Text("; no select after %d of the breaks", missed).c_str() : ""),
            Text("%.1f / %.1f ms", Median(times), worst), Ms(kExchangeMs) + " one exchange",
            worst / kExchangeMs, "<= 150 ms", Check(worst <= 150));
    }
}

bool Wanted(int argc, char** argv, const char* phase) {
    if (argc <= 3) return true;
    for (int i = 3; i < argc; ++i)
        if (std::string(argv[i]) == phase) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) Fail("usage: px340_link_bench PX340.exe px340_idle_dialog.exe [phase...]");
    const char* utilityPath = argv[1];
    auto idleDialog = Launch(argv[2]);
    const UniqueHandle idleProcess = ProcessOf(*idleDialog);

    if (Wanted(argc, argv, "latency")) {
        Terminal terminal;
        auto utility = Launch(utilityPath);
        ClipboardWatch watch(terminal.peer);
        Connect(*utility, terminal);
        RecordLatency(terminal, watch, EnvNumber("PX340_BENCH_RECORDS", 100));
        int calibration = EnvNumber("PX340_BENCH_CALIBRATION", 30);
        if (calibration > 0) {
            CalibrateWatch(watch, terminal.peer, calibration, 0, '5');
            CalibrateWatch(watch, terminal.peer, calibration, 20, '9');
        }
        if (EnvNumber("PX340_BENCH_BACKLOG", 1))
            for (const BacklogCase& backlog :
                 {BacklogCase{0, '7', 1.05}, BacklogCase{50000, '8', 1.10}})
                Backlog(*utility, terminal, watch, backlog);
    }
    // A backlog from a terminal whose replies end without CR, beside one whose replies end with
    // it, in the same run.
    if (Wanted(argc, argv, "nocr")) {
        Terminal terminal;
        auto utility = Launch(utilityPath);
        ClipboardWatch watch(terminal.peer);
        Connect(*utility, terminal);
        for (const BacklogCase& backlog :
             {BacklogCase{0, '7', 1.05}, BacklogCase{0, '6', 1.50, true}})
            Backlog(*utility, terminal, watch, backlog);
    }
    if (Wanted(argc, argv, "unplug")) {
        Terminal terminal;
        auto utility = Launch(utilityPath);
        ClipboardWatch watch(terminal.peer);
        Connect(*utility, terminal);
        Unplug(terminal, watch, EnvNumber("PX340_BENCH_PULLS", 8),
               EnvNumber("PX340_BENCH_PULL_RECORDS", 10));
    }
    if (Wanted(argc, argv, "idle"))
        IdleCost(utilityPath, idleProcess.get(), EnvNumber("PX340_BENCH_IDLE_S", 60));
    if (Wanted(argc, argv, "footprint"))
        Footprint(utilityPath, idleProcess.get(), EnvNumber("PX340_BENCH_FOOTPRINT", 2000));
    if (Wanted(argc, argv, "clear")) {
        AnswersDuringClear(utilityPath);
        DisconnectDuringClear(utilityPath, EnvNumber("PX340_BENCH_DISCONNECTS", 8));
    }
    // PX340_BENCH_EXITS=0 leaves the exit's rows to a run on a bench with a window manager.
    const int exits = EnvNumber("PX340_BENCH_EXITS", 5);
    if ((Wanted(argc, argv, "clear") || Wanted(argc, argv, "exit")) && exits > 0)
        ExitWithAHungOwner(utilityPath, exits);
    if (Wanted(argc, argv, "connect")) {
        ConnectAnswers(utilityPath, EnvNumber("PX340_BENCH_CONNECTS", 5));
        DisconnectAtTheReselect(utilityPath, EnvNumber("PX340_BENCH_RESELECTS", 8));
    }
    return 0;
}
