// The real PX340.exe against the stand-in in this process, on the two ends of COM1: how late each
// record reaches the clipboard, how fast a backlog drains, what idling costs and how the memory
// grows. Every interval is measured on the stand-in's clock, which stamps stores and frames.
//   px340_link_bench PX340.exe px340_idle_dialog.exe [latency] [idle] [footprint]
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTable.h"
#include "bench/ClipboardWatch.h"
#include "intake/ClipboardWin32.h"
#include "res/resource.h"
#include "standin/StandinPeerWin32.h"
#include "tests/support/ProgramUnderTest.h"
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
    auto program = std::make_unique<ProgramUnderTest>();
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

struct Timing {
    double latency, floor;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void LatencyRow(const char* which, std::size_t records, const Timing& t) {
    Row(Text("Record latency, %s of %zu", which, records), Ms(t.latency), Ms(t.floor) + " floor",
        t.latency / t.floor, "<= floor + 30 ms", Check(t.latency <= t.floor + 30));
}

// Records stored one at a time at random moments, never two in one poll period, so that each is
// fetched by the tick after it: its floor is that tick's count frame plus two exchanges.
void RecordLatency(Terminal& terminal, ClipboardWatch& watch, int records) {
    std::mt19937 random(GetTickCount());
    std::uniform_int_distribution<int> gapMs(1100, 2100);
    std::vector<std::pair<std::string, Millis>> stored;
    for (int i = 0; i < records; ++i) {
        Sleep(static_cast<DWORD>(gapMs(random)));
        std::string field = Text("46%011d", i);
        stored.emplace_back(field, terminal.Store(field));
    }
    watch.WaitFor(stored.back().first, Millis{10000});

    std::vector<Millis> countFrames = terminal.CountFrameTimes(), recordFrames;
    for (const auto& frame : terminal.peer.Frames())
        if (frame.bytes.size() > 1 && frame.bytes[1] == 'G') recordFrames.push_back(frame.at);
    std::vector<Timing> timings;
    // Where the excess goes: the count exchange, up to the record frame, and the record
    // exchange with the hand-off, up to the line on the clipboard.
    std::vector<double> countPart, recordPart;
    Timing worst{0, 1};
    for (const auto& [field, at] : stored) {
        auto seen = watch.SeenAt(field);
        if (!seen) continue;
        Millis count = NextCountFrame(countFrames, at);
        Timing t{ToMs(*seen - at), ToMs(count - at) + 2 * kExchangeMs};
        timings.push_back(t);
        if (t.latency - t.floor > worst.latency - worst.floor) worst = t;
        auto record = std::upper_bound(recordFrames.begin(), recordFrames.end(), count);
        if (record == recordFrames.end() || *record > *seen) continue;
        countPart.push_back(ToMs(*record - count) - kExchangeMs);
        recordPart.push_back(ToMs(*seen - *record) - kExchangeMs);
    }
    if (timings.size() < stored.size())
        Row("Record latency: records never on the clipboard",
            Text("%zu of %zu", stored.size() - timings.size(), stored.size()), "0", 0, "0",
            Verdict::Missed);
    if (timings.empty()) return;
    std::sort(timings.begin(), timings.end(),
              [](const Timing& a, const Timing& b) { return a.latency < b.latency; });
    std::size_t n = timings.size();
    LatencyRow("median", n, timings[(n - 1) / 2]);
    LatencyRow("p95", n, timings[static_cast<std::size_t>(std::ceil(0.95 * n)) - 1]);
    LatencyRow("max", n, timings.back());
    std::vector<double> excess;
    for (const Timing& t : timings) excess.push_back(t.latency - t.floor);
    std::sort(excess.begin(), excess.end());
    Row("Record latency, excess over the floor: median / p95",
        Text("%.0f / %.0f ms", excess[(n - 1) / 2],
             excess[static_cast<std::size_t>(std::ceil(0.95 * n)) - 1]),
        "0 ms, at the floor", std::nan(""), "median <= 10 ms", Check(excess[(n - 1) / 2] <= 10));
    Row("Record latency, diagnosis: excess in the count exchange / the record exchange and "
        "hand-off (medians)",
        Text("%.0f / %.0f ms", Median(countPart), Median(recordPart)), "0 ms, at the floor",
        std::nan(""));
    Row("Record latency, largest excess over its floor", Ms(worst.latency - worst.floor),
        Ms(worst.floor) + " floor", worst.latency / worst.floor, "<= 30 ms",
        Check(worst.latency - worst.floor <= 30));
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
};

// 200 records stored at once: one tick fetches them all, one exchange each after its count.
void Backlog(const ProgramUnderTest& utility, Terminal& terminal, ClipboardWatch& watch,
             const BacklogCase& backlog) {
    constexpr int kRecords = 200;
    FillLog(utility, backlog.logLines);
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
    Row(Text("Backlog of %d behind a log of %d lines, count frame to last on the clipboard",
             kRecords, backlog.logLines),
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
    Row(Text("Backlog, %d lines, per record: record frame to its line on the clipboard (median)",
             backlog.logLines),
        Ms(Median(handOff)), Ms(kExchangeMs) + " pause", Median(handOff) / kExchangeMs);
    Row(Text("Backlog, %d lines, per record: record frame to the next record frame (median)",
             backlog.logLines),
        Ms(Median(cycle)), Ms(kExchangeMs) + " pause", Median(cycle) / kExchangeMs);
    if (backlog.logLines > 0) return;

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
        for (const BacklogCase& backlog :
             {BacklogCase{0, '7', 1.05}, BacklogCase{50000, '8', 1.10}})
            Backlog(*utility, terminal, watch, backlog);
    }
    if (Wanted(argc, argv, "idle"))
        IdleCost(utilityPath, idleProcess.get(), EnvNumber("PX340_BENCH_IDLE_S", 60));
    if (Wanted(argc, argv, "footprint"))
        Footprint(utilityPath, idleProcess.get(), EnvNumber("PX340_BENCH_FOOTPRINT", 2000));
    return 0;
}
