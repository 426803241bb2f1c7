// A long run of the real PX340.exe against the stand-in on COM101: the terminal stores records at
// random, in bursts of up to 50, is restarted and has its memory emptied at its keypad; the
// utility's adapter is pulled out and put back; an operator clears (and the terminal now and then
// refuses the erase), also while records are still to fetch and while the terminal goes on
// storing, sets the time, opens the About box, types in the fields and the log, disconnects and
// connects again; now and then the line flips a bit of a record reply, and for stretches the
// terminal sends a byte that changes from reply to reply ahead of each record; another program
// holds the clipboard open now and then, a clipboard owner hangs for a few seconds now and then,
// and a reader looks at every change of the clipboard. At the end
// what the terminal stored, and when, tells what had to reach the log, and that is compared with
// what the operator saw. PX340_SOAK_SECONDS sets the length (120 by default), PX340_SOAK_SEED
// repeats a run.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "standin/Line.h"
#include "tests/e2e/SoakOracle.h"
#include "tests/support/HungClipboardOwner.h"
#include "tests/support/Rig.h"
#include "win32/UniqueHandle.h"

namespace px340::test {
namespace {

using standin::Millis;
using Clock = std::chrono::steady_clock;

// Every operator action completes within this: the utility never keeps the operator waiting.
constexpr DWORD kActionBoundMs = 10000;
// Except for Clear's outcome, which comes after each record not yet handed on has been fetched, in
// an exchange of at least the 100 ms pause, and after the records the terminal stores meanwhile.
constexpr DWORD kHandOnBoundMs = 150;
// Records that may come while a Clear runs: a burst, or a scanning operator's.
constexpr DWORD kStoredDuringClear = 50;
// The counts a Clear reads at most before it gives up erasing, and the poll's ticks after which
// it has surely given up.
constexpr std::size_t kClearCountRounds = 16;
constexpr std::size_t kTicksAfterClear = 2;
// Count frames after an erase frame by which the Clear has shown its outcome: its own read of the
// count, the fetching's, and the next tick's.
constexpr std::size_t kCountsAfterErase = 3;
// What the hanging owner leaves on the clipboard.
const std::string kHungOwnersText = "HUNG\r\n";
// The end of the run: no more random records, the utility catches up, the clipboard is checked.
constexpr int kFinalPhaseSeconds = 20;
// A line whose record request came this long before the log was looked at must be in it.
constexpr Millis kHandOffBound{3000};

int SoakSeconds() {
    const char* text = std::getenv("PX340_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 120;
}

unsigned SoakSeed() {
    const char* text = std::getenv("PX340_SOAK_SEED");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : GetTickCount();
}

int Uniform(std::mt19937& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

bool Until(const std::function<bool()>& condition, DWORD ms = kActionBoundMs, DWORD period = 10) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start >= ms) return false;
        Sleep(period);
    }
    return true;
}

LRESULT SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kActionBoundMs, &result);
    return static_cast<LRESULT>(result);
}

// A control's text through the control itself, which holds it.
std::wstring ControlText(HWND control) {
    std::wstring text(static_cast<std::size_t>(SendBounded(control, WM_GETTEXTLENGTH, 0, 0)) + 1,
                      L'\0');
    text.resize(static_cast<std::size_t>(
        SendBounded(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]))));
    return text;
}

std::size_t FramesOf(Rig& rig, char letter) {
    return rig.terminal.WithLine(
        [&](standin::Line& line) { return line.Frames().CountOf(letter); });
}

struct Usage {
    double workingSetMb = 0, committedMb = 0;
    DWORD gdi = 0, user = 0, handles = 0;
};

Usage Measure(HANDLE process) {
    Usage usage;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        usage.workingSetMb = static_cast<double>(counters.WorkingSetSize) / (1 << 20);
        usage.committedMb = static_cast<double>(counters.PagefileUsage) / (1 << 20);
    }
    usage.gdi = GetGuiResources(process, GR_GDIOBJECTS);
    usage.user = GetGuiResources(process, GR_USEROBJECTS);
    GetProcessHandleCount(process, &usage.handles);
    return usage;
}

void Print(const char* when, const Usage& usage) {
    // Wine counts neither the window objects nor the handles of another process: it says 0.
    std::printf(
        "soak: %s: working set %.1f MB, committed %.1f MB, %lu GDI and %lu USER objects, "
        "%lu handles\n",
        when, usage.workingSetMb, usage.committedMb, usage.gdi, usage.user, usage.handles);
}

// Ends the run if it has outlived its length by far, so that a hang cannot hold CI for the
// hour the test's timeout allows a long soak.
class Watchdog {
  public:
    explicit Watchdog(int seconds)
        : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, seconds] {
              if (WaitForSingleObject(stop_.get(), static_cast<DWORD>(seconds) * 1000) !=
                  WAIT_TIMEOUT)
                  return;
              std::fprintf(stderr, "soak: still running %d s after it began: taken as hung\n",
                           seconds);
              std::fflush(stderr);
              if (HANDLE process = program_.load()) TerminateProcess(process, 1);
              ExitProcess(3);
          }) {}
    ~Watchdog() {
        SetEvent(stop_.get());
        thread_.join();
    }
    void Guard(HANDLE program) { program_ = program; }

  private:
    UniqueHandle stop_;
    std::atomic<HANDLE> program_{nullptr};
    std::thread thread_;
};

// A thread that runs `step` until stopped.
class Background {
  public:
    explicit Background(std::function<void()> step)
        : thread_([this, step] {
              while (!stop_) step();
          }) {}
    ~Background() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Hold {
    Millis from, to;
};

struct ClipboardReading {
    Millis at;
    std::string text;
};

// A clipboard owner of this process that hangs now and then: while it hangs, opening the
// clipboard here would wait for it too, so whatever opens the clipboard takes `hung` first.
class HangingOwner {
  public:
    // Held by the hanging thread from before its owner takes the clipboard until it has
    // answered again; taken by every other opener of the clipboard in this process.
    std::mutex hung;

    void Note(const Hold& hang) {
        std::lock_guard<std::mutex> lock(record_);
        hangs_.push_back(hang);
    }
    std::vector<Hold> Hangs() {
        std::lock_guard<std::mutex> lock(record_);
        return hangs_;
    }
    // The owner hung after `at`: the clipboard may hold its text rather than a line put before.
    bool HungAfter(Millis at) {
        const std::vector<Hold> hangs = Hangs();
        return std::any_of(hangs.begin(), hangs.end(), [&](const Hold& h) { return h.to > at; });
    }

  private:
    std::mutex record_;
    // Written by the hanging thread after each hang, read by the operator and at the end: both
    // under `record_`.
    std::vector<Hold> hangs_;
};

// Sleeps about `ms`, in slices; false when `ending` came first.
bool Nap(DWORD ms, const std::atomic<bool>& ending) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        if (ending) return false;
        Sleep(100);
    }
    return !ending;
}

std::size_t FrameCount(Rig& rig) {
    return rig.terminal.WithLine([](standin::Line& line) { return line.Frames().Size(); });
}

bool IsFrameOf(const standin::ReceivedFrame& frame, char letter) {
    return frame.bytes.size() > 1 && frame.bytes[1] == letter;
}

// A record request the terminal answered with a record: the only replies a flip goes into.
std::optional<std::uint32_t> RecordReplied(const standin::ReceivedFrame& frame) {
    if (!IsFrameOf(frame, 'G') || frame.reply.size() <= 8) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(frame.bytes.substr(2, 4).c_str(), nullptr, 16));
}

// Each frame from `from` on, with the terminal's reply, for a failure's message.
std::string JournalSince(const std::vector<standin::ReceivedFrame>& frames, std::size_t from) {
    std::string text;
    for (std::size_t j = from; j < frames.size(); ++j) {
        text += std::to_string(frames[j].at.count()) + " ms: " + standin::Hex(frames[j].bytes) +
                " -> " + (frames[j].reply.empty() ? "-" : standin::Hex(frames[j].reply)) + "\n";
    }
    return text;
}

// For a failure's message: the log's lines beside those due (? may be missing, ^ held at
// Connect), and, for each record shown more often than due, the frames from the first request
// answered with it to the last.
std::string Explain(const std::vector<std::string>& shown, const std::vector<DueLine>& due,
                    const std::vector<standin::ReceivedFrame>& frames) {
    std::string text = "shown:";
    std::map<std::string, std::size_t> times, owed;
    for (const std::string& line : shown) {
        text += " " + line;
        ++times[line];
    }
    text += "\ndue:";
    for (const DueLine& line : due) {
        text += " " + line.field + (line.optional ? "?" : "") + (line.heldAtConnect ? "^" : "");
        ++owed[line.field];
    }
    text += "\n";
    for (const auto& [field, count] : times) {
        if (count <= owed[field]) continue;
        std::size_t first = frames.size(), last = 0;
        for (std::size_t j = 0; j < frames.size(); ++j) {
            const std::string& reply = frames[j].reply;
            if (!IsFrameOf(frames[j], 'G') || reply.size() <= 7 ||
                reply.compare(7, field.size() + 1, field + ",") != 0)
                continue;
            first = std::min(first, j);
            last = j;
        }
        text += field + " shown " + std::to_string(count) + " times, due " +
                std::to_string(owed[field]) + "; the frames that asked for it:\n";
        if (first < frames.size()) {
            const std::vector<standin::ReceivedFrame> around(
                frames.begin() + static_cast<long>(first > 4 ? first - 4 : 0),
                frames.begin() + static_cast<long>(std::min(last + 3, frames.size())));
            text += JournalSince(around, 0);
        }
    }
    return text;
}

// "D 12, N 3400 (3 unanswered), ...": the frames the terminal received by command letter, and
// how many of each got no reply.
std::string FramesByLetter(const std::vector<standin::ReceivedFrame>& frames) {
    std::map<char, std::pair<std::size_t, std::size_t>> byLetter;
    for (const standin::ReceivedFrame& frame : frames) {
        auto& [all, unanswered] = byLetter[frame.bytes.size() > 1 ? frame.bytes[1] : '?'];
        ++all;
        unanswered += frame.reply.empty() ? 1 : 0;
    }
    std::string text;
    for (const auto& [letter, count] : byLetter) {
        const char shown = letter >= 0x20 && letter < 0x7F ? letter : '?';
        text += (text.empty() ? "" : ", ") + std::string(1, shown) + " " +
                std::to_string(count.first) + " (" + std::to_string(count.second) + " unanswered)";
    }
    return text;
}

// The first field of the record the terminal stored last; empty when it holds none.
std::string NewestField(Rig& rig) {
    const std::vector<std::string> records = rig.terminal.Records(0);
    return records.empty() ? std::string() : FirstField(records.back());
}

// The first erase frame at or after frame `from`.
std::optional<std::size_t> EraseFrameSince(const std::vector<standin::ReceivedFrame>& frames,
                                           std::size_t from) {
    for (std::size_t j = from; j < frames.size(); ++j)
        if (IsFrameOf(frames[j], 'E')) return j;
    return std::nullopt;
}

std::size_t CountFramesSince(const std::vector<standin::ReceivedFrame>& frames, std::size_t from) {
    return static_cast<std::size_t>(std::count_if(
        frames.begin() + static_cast<long>(std::min(from, frames.size())), frames.end(),
        [](const standin::ReceivedFrame& f) { return IsFrameOf(f, 'N'); }));
}

// The count the terminal answered last before frame `before`; nothing when none was answered.
std::optional<std::uint32_t> CountBefore(const std::vector<standin::ReceivedFrame>& frames,
                                         std::size_t before) {
    for (std::size_t j = std::min(before, frames.size()); j-- > 0;) {
        if (!IsFrameOf(frames[j], 'N')) continue;
        if (frames[j].reply.size() < 6) return std::nullopt;
        return static_cast<std::uint32_t>(
            std::strtoul(frames[j].reply.substr(2, 4).c_str(), nullptr, 16));
    }
    return std::nullopt;
}

// A scanning operator at the terminal: one record every few hundred ms while it lives.
class Scanner {
  public:
    Scanner(Rig& rig, std::mutex& storing, unsigned seed)
        : thread_([this, &rig, &storing, seed] {
              std::mt19937 random(seed);
              while (Nap(static_cast<DWORD>(Uniform(random, 150, 700)), stop_)) {
                  std::lock_guard<std::mutex> lock(storing);
                  rig.terminal.StoreBurst(0, 1);
              }
          }) {}
    ~Scanner() {
        stop_ = true;
        thread_.join();
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

  private:
    // Written by the destructor on the operator's thread, read by the scanner's thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Count frames since frame `from`, in order: the count each was answered with, or none.
std::vector<std::optional<std::uint32_t>> CountsSince(Rig& rig, std::size_t from) {
    return rig.terminal.WithLine([&](standin::Line& line) {
        std::vector<std::optional<std::uint32_t>> counts;
        const std::vector<standin::ReceivedFrame>& frames = line.Frames().Frames();
        for (std::size_t j = from; j < frames.size(); ++j) {
            if (frames[j].bytes.size() < 2 || frames[j].bytes[1] != 'N') continue;
            const std::string& reply = frames[j].reply;
            counts.push_back(reply.size() < 6 ? std::nullopt
                                              : std::optional<std::uint32_t>(std::strtoul(
                                                    reply.substr(2, 4).c_str(), nullptr, 16)));
        }
        return counts;
    });
}

// What the terminal does to its memory, in the order it does it: the stand-in tells of each
// record with its line held, and the keypad empties the memory under the same hold.
class MemoryWatch {
  public:
    explicit MemoryWatch(standin::StandinPeerWin32& terminal) : terminal_(terminal) {
        terminal_.WithLine([this](standin::Line& line) {
            line.SetStoredListener([this, &line](const standin::Terminal&, std::size_t index,
                                                 const std::string& record) {
                events_.push_back({line.Frames().Size(), false, static_cast<std::uint32_t>(index),
                                   FirstField(record), terminal_.Now()});
            });
        });
    }
    ~MemoryWatch() {
        terminal_.WithLine([](standin::Line& line) { line.SetStoredListener(nullptr); });
    }
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

    void EmptyAtTheKeypad() {
        terminal_.WithLine([this](standin::Line& line) {
            line.FirstTerminal().Erase();
            events_.push_back({line.Frames().Size(), true, 0, {}, terminal_.Now()});
        });
    }

    std::vector<MemoryEvent> Events() {
        return terminal_.WithLine([this](standin::Line&) { return events_; });
    }

  private:
    standin::StandinPeerWin32& terminal_;
    // Guarded by the stand-in's line.
    std::vector<MemoryEvent> events_;
};

class Operator {
  public:
    // `storing` is held by whoever stores records at random, `holding` by whoever holds the
    // clipboard open: taking them keeps both away while an action needs the terminal or the
    // clipboard still. The clipboard is read only once `owner` answers.
    Operator(Rig& rig, MemoryWatch& watch, std::mt19937& random, std::mutex& storing,
             std::mutex& holding, HangingOwner& owner)
        : rig_(rig),
          watch_(watch),
          random_(random),
          storing_(storing),
          holding_(holding),
          owner_(owner) {
        rig_.terminal.SetBehaviour(0, LineNowAndThen());
    }

    // Record replies flipped from a frame on: the first `replies` record replies from it carry
    // the flips.
    struct Flip {
        std::size_t from;
        std::size_t replies;
    };

    // Now and then a reply comes late, after its exchange gave up, or behind noise, as on a long
    // cable or from a busy terminal.
    static standin::Behaviour LineNowAndThen() {
        standin::Behaviour behaviour;
        behaviour.delay = Millis{400};
        behaviour.garbage = 3;
        behaviour.faultPercent = 3;
        return behaviour;
    }

    struct Snapshot {
        std::wstring log;
        Millis at;
        std::size_t era;
    };

    bool connected = false;
    bool failed = false;
    // Erasing Clears so far: the log's era.
    std::size_t era = 0;
    std::size_t clears = 0, refusedClears = 0, unerasedClears = 0, pulls = 0, restarts = 0,
                emptyings = 0, cradleTrips = 0;
    // Record replies flipped: at a moment chosen at random, in the first reply after the adapter
    // came back, and in the first after a refused erase's erase frame.
    std::size_t flipsAtRandom = 0, flipsAfterAPutBack = 0, flipsAfterARefusedErase = 0;
    // Stretches with a changing byte at offset 6, and how long they lasted in all.
    std::size_t statusStretches = 0;
    Millis statusOn{0};
    std::vector<Typed> typed;
    // The log just before each Clear that erased.
    std::vector<Snapshot> beforeClears;
    OperatorRecord record;
    std::map<std::string, int> made;
    std::map<std::string, double> slowestMs;

    Due Work() { return WorkOut(rig_.terminal.Frames(), watch_.Events(), record); }

    // Records the terminal stored since it had received `frame` frames.
    std::size_t StoredSince(std::size_t frame) {
        const std::vector<MemoryEvent> events = watch_.Events();
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [&](const MemoryEvent& event) {
                return !event.emptied && event.framesBefore >= frame;
            }));
    }

    // Lines due in the log's era that it does not show yet.
    std::size_t Pending() {
        const Due due = Work();
        const std::size_t shown = ReadLog(rig_.LogText(), due.eras - 1, typed).lines.size();
        const std::size_t owed = LinesOfEra(due, due.eras - 1).size();
        return owed > shown ? owed - shown : 0;
    }

    // Every line due in the log's era is in it.
    bool CaughtUp() {
        const std::vector<MemoryEvent> events = watch_.Events();
        const Due due = WorkOut(rig_.terminal.Frames(), events, record);
        const LogReading reading = ReadLog(rig_.LogText(), due.eras - 1, typed);
        return Compare(reading.lines, LinesOfEra(due, due.eras - 1), StoredFields(events),
                       Reading::AtTheEnd)
                   .lost == 0;
    }

    void Connect() {
        const std::size_t pressedAt = FrameCount(rig_);
        Act("connect", [&] {
            // What Connect reads is what the fields held when they lost the focus.
            if (port_ != 1 && !TypeInto(IDC_PORT, L"1", L"1", port_, 1)) return false;
            if (terminalId_ != 0 && !TypeInto(IDC_TERMINAL_ID, L"0", L"0", terminalId_, 0))
                return false;
            rig_.program.Click(IDC_CONNECT);
            return Until([&] { return rig_.program.Connected(); });
        });
        record.sessions.push_back({pressedAt});
        connected = true;
    }

    void Disconnect() {
        Act("disconnect", [&] {
            rig_.program.Click(IDC_DISCONNECT);
            return Until([&] {
                return rig_.program.Enabled(IDC_CONNECT) && !rig_.program.Enabled(IDC_DISCONNECT);
            });
        });
        record.sessions.back().to = FrameCount(rig_);
        connected = false;
    }

    void Reconnect() {
        Disconnect();
        Sleep(static_cast<DWORD>(Uniform(random_, 300, 4000)));
        Connect();
    }

    // Clear, with the terminal quiet or, `scanning`, storing meanwhile. The outcome comes from
    // the poll's side: the log becomes Clear's line, or the poll goes on with the log as it was.
    void Clear(const std::string& name, bool scanning) {
        // A clipboard held open would keep the last line handed on off it; records stored
        // meanwhile, unless scanning, would hide which line that is.
        std::unique_lock<std::mutex> quiet(storing_, std::defer_lock);
        if (!scanning) quiet.lock();
        std::lock_guard<std::mutex> still(holding_);
        // Clear's line must be new for its outcome to show: after a Clear that erased, with
        // nothing since, the log is that line already.
        if (rig_.LogText() == kClearLine) TypeInLog();
        const bool refuse = Uniform(random_, 0, 3) == 0;
        if (refuse) RefuseErases(true);
        // What tells the utility the records are still there comes through noise now and then.
        const bool flipAfterErase = refuse && Uniform(random_, 0, 1) == 0 && FlipsSettled();
        if (flipAfterErase) rig_.FlipRecordRepliesAfterNext('E', 1);
        const std::size_t pressedAt = FrameCount(rig_);
        const Snapshot atPress{rig_.LogText(), rig_.terminal.Now(), era};
        Snapshot lastBefore = atPress;
        const DWORD bound =
            kActionBoundMs + (static_cast<DWORD>(Pending()) + kStoredDuringClear) * kHandOnBoundMs;
        // While the operator scans, the background's bursts go on too: records stored beyond a
        // burst's worth lengthen Clear by their hand-offs.
        DWORD allowed = bound;
        auto stillAllowed = [&](DWORD start) {
            const std::size_t stored = StoredSince(pressedAt);
            const std::size_t beyond =
                stored > kStoredDuringClear ? stored - kStoredDuringClear : 0;
            allowed = bound + static_cast<DWORD>(beyond) * kHandOnBoundMs;
            return GetTickCount() - start < allowed;
        };
        bool ended = false;
        {
            std::optional<Scanner> scanner;
            if (scanning) scanner.emplace(rig_, storing_, static_cast<unsigned>(random_()));
            ended = Act(
                name,
                [&] {
                    rig_.program.Click(IDC_CLEAR_BASE);
                    const DWORD start = GetTickCount();
                    bool over = false;
                    while (!(over = ClearHasEnded(pressedAt, lastBefore)) && stillAllowed(start))
                        Sleep(20);
                    return over && rig_.Responsive();
                },
                false, bound);
            if (!ended) {
                ADD_FAILURE() << "allowed " << allowed
                              << " ms; the frames since Clear was pressed:\n"
                              << JournalSince(rig_.terminal.Frames(), pressedAt);
            }
        }
        // A Clear that outlived its bound is judged once it has ended: judged before, an erase it
        // made afterwards would read as the loss of every record shown before it, and the end of
        // the run as a utility that never catches up, hiding what went wrong first.
        if (!ended) Until([&] { return ClearHasEnded(pressedAt, lastBefore); }, 120000, 20);
        if (refuse) RefuseErases(false);
        if (flipAfterErase) NoteFlipAfterTheErase(pressedAt);
        ++clears;
        JudgeClear(pressedAt, refuse, scanning, atPress, lastBefore);
    }

    void ClearAfterABurst() {
        {
            std::lock_guard<std::mutex> quiet(storing_);
            rig_.terminal.StoreBurst(0, static_cast<std::size_t>(Uniform(random_, 5, 50)));
        }
        Clear("clear after a burst", false);
    }

    // The records stored while the adapter was out are still to fetch when Clear is pressed.
    void ClearAfterAPull() {
        Act("pull the adapter", [&] {
            rig_.PullOut();
            {
                std::lock_guard<std::mutex> quiet(storing_);
                rig_.terminal.StoreBurst(0, static_cast<std::size_t>(Uniform(random_, 3, 30)));
            }
            Sleep(static_cast<DWORD>(Uniform(random_, 300, 2000)));
            FlipNowAndThenWhileOut();
            rig_.PutBack();
            return !::testing::Test::HasFailure();
        });
        ++pulls;
        BackOnTheLine("back after a pull");
        Clear("clear after a pull", false);
    }

    void SetTime() {
        Act("set time", [&] {
            const std::size_t clocks = FramesOf(rig_, 'S');
            rig_.program.Click(IDC_SET_TIME);
            return Until([&] { return FramesOf(rig_, 'S') > clocks; }) && rig_.Responsive();
        });
        // The terminal took the time: a real date and time went out.
        std::string reply = rig_.terminal.WithLine(
            [](standin::Line& line) { return line.Frames().FramesOf('S').back().reply; });
        EXPECT_EQ(reply, "\x02S\x06\r");
    }

    // The adapter out and back: the records stored meanwhile come as a backlog.
    void PullTheAdapter() {
        const int out = Uniform(random_, 500, 5000);
        Act("pull the adapter", [&] {
            rig_.PullOut();
            Sleep(static_cast<DWORD>(out));
            FlipNowAndThenWhileOut();
            rig_.PutBack();
            return !::testing::Test::HasFailure();
        });
        ++pulls;
        if (connected) BackOnTheLine("back after a pull");
    }

    // A power cut: the terminal forgets its selection and answers nothing until selected.
    void RestartTheTerminal() {
        Act("restart the terminal", [&] {
            rig_.terminal.Restart(0);
            return true;
        });
        ++restarts;
        if (connected) BackOnTheLine("back after a restart");
    }

    // The memory emptied at the keypad. What it held has reached the log first, and nothing is
    // stored until two ticks have read the same low count, by which the utility follows: records
    // stored faster than that would be fetched from the old cursor on.
    void EmptyTheMemory() {
        std::lock_guard<std::mutex> quiet(storing_);
        if (connected) Until([&] { return CaughtUp(); }, 30000, 250);
        const std::size_t from = FrameCount(rig_);
        watch_.EmptyAtTheKeypad();
        ++emptyings;
        if (!connected) return;
        Act("follow an emptied memory", [&] {
            return Until([&] {
                int run = 0;
                for (const std::optional<std::uint32_t>& count : CountsSince(rig_, from))
                    run = count == 0u ? run + 1 : 0;
                return run >= 2;
            });
        });
    }

    // Lifted from its cradle: the terminal answers nothing for a few ticks, and is sometimes
    // emptied at its keypad and scanned into meanwhile, so that it comes back with another memory
    // whose count may well lie past where the utility stands. Before it is emptied, what it held
    // has reached the log and nothing more is stored: a record the keypad takes unfetched is
    // gone by the operator's own hand.
    void LiftFromTheCradle() {
        if (!connected) return;
        const bool emptied = Uniform(random_, 0, 1) == 0;
        std::unique_lock<std::mutex> quiet(storing_, std::defer_lock);
        if (emptied) {
            quiet.lock();
            Until([&] { return CaughtUp(); }, 30000, 250);
        }
        const std::size_t from = FrameCount(rig_);
        Act("lift the terminal from its cradle", [&] {
            standin::Behaviour away = LineNow(false);
            away.silent = true;
            rig_.terminal.SetBehaviour(0, away);
            // Counts unanswered on two ticks at least: back in its cradle, it is selected again.
            return Until([&] { return CountsSince(rig_, from).size() >= 3; });
        });
        if (emptied) {
            watch_.EmptyAtTheKeypad();
            ++emptyings;
            rig_.terminal.StoreBurst(0, static_cast<std::size_t>(Uniform(random_, 0, 12)));
            quiet.unlock();
        }
        Act("put the terminal back in its cradle", [&] {
            rig_.terminal.SetBehaviour(0, LineNow(false));
            return true;
        });
        ++cradleTrips;
        BackOnTheLine("back in its cradle");
    }

    void About() {
        HWND about = nullptr;
        Act(
            "open about",
            [&] {
                rig_.program.Post(WM_SYSCOMMAND, 0x0010);
                return Until([&] {
                    std::vector<HWND> others = rig_.OtherWindows();
                    about = others.empty() ? nullptr : others.front();
                    return about != nullptr;
                });
            },
            true);
        if (!about) return;
        EXPECT_EQ(WindowText(about), L"About PX340");
        Sleep(static_cast<DWORD>(Uniform(random_, 200, 2500)));
        Act("close about", [&] {
            PostMessageW(about, WM_COMMAND, IDOK, 0);
            return Until([&] {
                return rig_.OtherWindows().empty() && IsWindowEnabled(rig_.program.window());
            });
        });
    }

    void TypeInField() {
        struct Entry {
            const wchar_t* typed;
            const wchar_t* shown;
            std::uint32_t value;
        };
        // What the operator types, and what the field shows and holds once it loses the focus.
        static const Entry kPorts[] = {{L"1", L"1", 1},
                                       {L"01", L"1", 1},
                                       {L"0", L"1", 1},
                                       {L"250", L"100", 100},
                                       {L"7", L"7", 7}};
        static const Entry kIds[] = {{L"0", L"0", 0},
                                     {L"000", L"0", 0},
                                     {L"5", L"5", 5},
                                     {L"300", L"255", 255},
                                     {L"42", L"42", 42}};
        const bool port = Uniform(random_, 0, 1) == 0;
        const Entry& entry = port ? kPorts[Uniform(random_, 0, 4)] : kIds[Uniform(random_, 0, 4)];
        Act("type in a field", [&] {
            return TypeInto(port ? IDC_PORT : IDC_TERMINAL_ID, entry.typed, entry.shown,
                            port ? port_ : terminalId_, entry.value);
        });
    }

    void TypeInLog() {
        // Letters, which no record holds, so the model can find them again; some end with
        // Ctrl+Enter, which the log takes as a line break.
        std::wstring text = L"заметка " + std::to_wstring(typed.size() + 1);
        const bool lineBreak = Uniform(random_, 0, 1) == 0;
        Act("type in the log", [&] {
            HWND log = rig_.program.Item(IDC_LOG);
            rig_.program.Focus(IDC_LOG);
            SendBounded(log, EM_SETSEL, INT_MAX, INT_MAX);
            for (wchar_t c : text) SendBounded(log, WM_CHAR, c, 1);
            if (lineBreak) SendBounded(log, WM_CHAR, L'\n', 1);
            return rig_.LogText().find(text) != std::wstring::npos;
        });
        typed.push_back({text + (lineBreak ? L"\r\n" : L""), era});
    }

    // A bit of the next record reply flipped, at whatever the poll is doing.
    void FlipAtRandom() {
        if (!connected || !FlipsSettled()) return;
        Act("flip a bit of a record reply", [&] {
            Flips(1);
            return true;
        });
        ++flipsAtRandom;
    }

    // The terminal's byte at offset 6 changes from one record reply to the next, or no longer.
    void SwitchTheStatusByte() {
        status_ = !status_;
        Act(status_ ? "status byte on" : "status byte off", [&] {
            rig_.terminal.SetBehaviour(0, LineNow(false));
            return true;
        });
        const Millis now = rig_.terminal.Now();
        if (status_) {
            ++statusStretches;
            statusFrom_ = now;
        } else {
            statusOn += now - statusFrom_;
        }
    }

    // The time with a changing status byte, the stretch still on included.
    Millis StatusOnSoFar() {
        return statusOn + (status_ ? rig_.terminal.Now() - statusFrom_ : Millis{0});
    }

    void RandomAction() {
        const int pick = Uniform(random_, 0, 28);
        if (pick <= 1 && connected) return Clear("clear", false);
        if (pick == 2 && connected) return ClearAfterABurst();
        if (pick == 3 && connected) return ClearAfterAPull();
        if (pick == 4 && connected) return Clear("clear while scanning", true);
        if (pick <= 6 && connected) return SetTime();
        if (pick <= 8) return About();
        if (pick <= 10) return TypeInField();
        if (pick <= 13) return TypeInLog();
        if (pick <= 16) return PullTheAdapter();
        if (pick <= 18) return RestartTheTerminal();
        if (pick <= 20) return EmptyTheMemory();
        if (pick <= 22) return connected ? Reconnect() : Connect();
        if (pick <= 24) return FlipAtRandom();
        if (pick <= 26) return LiftFromTheCradle();
        return SwitchTheStatusByte();
    }

  private:
    // The utility reads a count again: its port is open and the terminal selected, so that the
    // operator's next press reaches the terminal.
    void BackOnTheLine(const std::string& name) {
        const std::size_t from = FrameCount(rig_);
        Act(name, [&] {
            return Until([&] {
                const std::vector<std::optional<std::uint32_t>> counts = CountsSince(rig_, from);
                return std::any_of(
                    counts.begin(), counts.end(),
                    [](const std::optional<std::uint32_t>& c) { return c.has_value(); });
            });
        });
    }

    standin::Behaviour LineNow(bool refuse) const {
        standin::Behaviour behaviour = LineNowAndThen();
        behaviour.refuseErase = refuse;
        behaviour.changingStatusByte = status_;
        return behaviour;
    }

    void RefuseErases(bool refuse) { rig_.terminal.SetBehaviour(0, LineNow(refuse)); }

    // The next `replies` record replies flipped, from the next frame on.
    void Flips(std::size_t replies) {
        rig_.terminal.WithLine([&](standin::Line& line) {
            lastFlip_ = Flip{line.Frames().Size(), replies};
            line.FirstTerminal().FlipNextRecordReplies(replies);
        });
    }

    // While the adapter is out nothing reaches the terminal: a flip asked for now goes into the
    // first record reply after its return, which reads the memory the utility doubts.
    void FlipNowAndThenWhileOut() {
        if (!connected || Uniform(random_, 0, 1) != 0 || !FlipsSettled()) return;
        Flips(1);
        ++flipsAfterAPutBack;
    }

    // The flip asked for after the erase frame went into the first record reply after it, or,
    // with no erase frame, is not made.
    void NoteFlipAfterTheErase(std::size_t pressedAt) {
        const std::optional<std::size_t> erase = EraseFrameSince(rig_.terminal.Frames(), pressedAt);
        if (rig_.FlipsAwaitFrame() || !erase) {
            rig_.CancelFlipsAfterFrame();
            return;
        }
        lastFlip_ = Flip{*erase + 1, 1};
        ++flipsAfterARefusedErase;
    }

    // Whether a flip may come now. The utility keeps the last two records handed on, as they came,
    // and tells another memory from one damaged reading among them, not from two; the soak's line
    // flips one bit at a time, so a flip waits until the records the last one could have reached
    // are no longer among those two: the utility has had the two records after them, or a Connect
    // or an erasing Clear has made it forget them.
    bool FlipsSettled() {
        if (!lastFlip_) return true;
        if (rig_.FlipsAwaitFrame() || rig_.FlipsPending() > 0) return false;
        const std::vector<standin::ReceivedFrame> frames = rig_.terminal.Frames();
        std::size_t flipped = 0, lastAt = 0;
        std::uint32_t highest = 0;
        for (std::size_t j = lastFlip_->from; j < frames.size() && flipped < lastFlip_->replies;
             ++j) {
            const std::optional<std::uint32_t> index = RecordReplied(frames[j]);
            if (!index) continue;
            ++flipped;
            lastAt = j;
            highest = std::max(highest, *index);
        }
        if (flipped < lastFlip_->replies) return false;
        if (record.sessions.back().from > lastAt) return true;
        if (!record.erasingClears.empty() && record.erasingClears.back() > lastAt) return true;
        bool next = false, afterIt = false;
        for (std::size_t j = lastAt + 1; j < frames.size(); ++j) {
            const std::optional<std::uint32_t> index = RecordReplied(frames[j]);
            next = next || index == highest + 1;
            afterIt = afterIt || index == highest + 2;
        }
        return next && afterIt;
    }

    // Clear's line is in the log, or the poll went on past Clear: past its erase frame, or past
    // every count it may read. Until then `lastBefore` keeps the newest log without Clear's line,
    // read after the time it notes.
    bool ClearHasEnded(std::size_t pressedAt, Snapshot& lastBefore) {
        const Millis at = rig_.terminal.Now();
        const std::wstring log = rig_.LogText();
        if (log == kClearLine) return true;
        lastBefore = {log, at, era};
        const std::vector<standin::ReceivedFrame> frames = rig_.terminal.Frames();
        if (const std::optional<std::size_t> erase = EraseFrameSince(frames, pressedAt))
            return CountFramesSince(frames, *erase) >= kCountsAfterErase;
        return CountFramesSince(frames, pressedAt) >= kClearCountRounds + kTicksAfterClear;
    }

    // Clear shows its line exactly when it erased: an erase frame went, and the terminal carried
    // it out or held nothing. Otherwise the log is as it was, with what came since after it.
    void JudgeClear(std::size_t pressedAt, bool refuse, bool scanning, const Snapshot& atPress,
                    const Snapshot& lastBefore) {
        const std::vector<standin::ReceivedFrame> frames = rig_.terminal.Frames();
        const std::optional<std::size_t> erase = EraseFrameSince(frames, pressedAt);
        EXPECT_TRUE(erase || scanning) << "a Clear with the terminal quiet sent no erase frame; "
                                          "the frames since it was pressed:\n"
                                       << JournalSince(frames, pressedAt);
        if (erase && refuse) record.refusedErases.insert(*erase);
        const std::optional<std::uint32_t> held =
            erase ? CountBefore(frames, *erase) : std::nullopt;
        const bool heldNothing = held.value_or(1) == 0;
        const std::string heldText = held ? std::to_string(*held) : std::string("no count");
        const std::wstring after = rig_.LogText();
        const bool erased = after == kClearLine;
        EXPECT_EQ(erased, erase.has_value() && (!refuse || heldNothing))
            << "the terminal held " << heldText << (refuse ? " and refused" : "")
            << (erase ? "" : ", no erase frame");
        if (!erased) {
            refusedClears += erase ? 1 : 0;
            unerasedClears += erase ? 0 : 1;
            EXPECT_EQ(after.compare(0, atPress.log.size(), atPress.log), 0)
                << "a Clear that did not erase changed the log";
            return;
        }
        if (!scanning) {
            EXPECT_EQ(rig_.terminal.RecordCount(0), 0u) << "Clear's line, but records remain";
        }
        record.erasingClears.push_back(pressedAt);
        beforeClears.push_back(lastBefore);
        ++era;
        // Records stored after the erase, while scanning, take the clipboard's place at once.
        if (!scanning) ExpectClipboardHoldsTheLastHandedOn();
    }

    // What Clear handed on last before the erase is what the clipboard holds, once its owner
    // answers; unless the owner hung after it, and left its own text there.
    void ExpectClipboardHoldsTheLastHandedOn() {
        const Due due = Work();
        std::optional<DueLine> last;
        for (const DueLine& line : due.lines) {
            if (line.era == era - 1 && line.session == record.sessions.size() - 1 &&
                !line.erasedUnseen)
                last = line;
        }
        if (!last) return;
        std::lock_guard<std::mutex> answering(owner_.hung);
        const bool hungSince = owner_.HungAfter(last->askedAt);
        EXPECT_TRUE(Until([&] {
            const std::string now = ClipboardBytes();
            return now == last->field + "\r\n" || (hungSince && now == kHungOwnersText);
        })) << ClipboardBytes();
    }

    // False when the action did not complete.
    bool Act(const std::string& name, const std::function<bool()>& action,
             bool opensAWindow = false, DWORD boundMs = kActionBoundMs) {
        const Clock::time_point start = Clock::now();
        const bool done = action();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ++made[name];
        slowestMs[name] = std::max(slowestMs[name], ms);
        EXPECT_TRUE(done) << name << " did not complete within " << boundMs << " ms";
        if (!opensAWindow) {
            EXPECT_TRUE(rig_.OtherWindows().empty())
                << "after " << name << ": a window the utility does not normally show";
        }
        failed = failed || !done || ::testing::Test::HasFailure();
        return done;
    }

    bool TypeInto(int id, const std::wstring& text, const std::wstring& shown, std::uint32_t& held,
                  std::uint32_t value) {
        HWND field = rig_.program.Item(id);
        rig_.program.Focus(id);
        SendBounded(field, EM_SETSEL, 0, -1);
        for (wchar_t c : text) SendBounded(field, WM_CHAR, c, 1);
        rig_.program.Focus(IDC_LOG);
        held = value;
        return Until([&] { return ControlText(field) == shown; });
    }

    Rig& rig_;
    MemoryWatch& watch_;
    std::mt19937& random_;
    std::mutex& storing_;
    std::mutex& holding_;
    HangingOwner& owner_;
    // What the port and ID fields hand to Connect.
    std::uint32_t port_ = 1, terminalId_ = 0;
    std::optional<Flip> lastFlip_;
    bool status_ = false;
    Millis statusFrom_{0};
};

TEST(Soak, RecordsOperatorAndBrokenLinksAtRandomNothingLostRepeatedOrGarbled) {
    const int seconds = SoakSeconds();
    const unsigned seed = SoakSeed();
    std::printf("soak: %d s, seed %u\n", seconds, seed);
    std::fflush(stdout);
    // Before the watchdog, so that the process handle it may be guarding outlives its thread.
    UniqueHandle owned;
    Watchdog watchdog(seconds + 300);
    std::mt19937 random(seed);

    Rig rig;
    ASSERT_NE(rig.program.window(), nullptr);
    DWORD processId = 0;
    GetWindowThreadProcessId(rig.program.window(), &processId);
    owned.reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE,
                            processId));
    ASSERT_TRUE(owned);
    const HANDLE process = owned.get();
    watchdog.Guard(process);

    MemoryWatch watch(rig.terminal);
    std::mutex storingLock, holdingLock;
    HangingOwner owner;
    Operator op(rig, watch, random, storingLock, holdingLock, owner);
    op.Connect();

    std::mt19937 storing(seed + 1), holding(seed + 2), hanging(seed + 3);
    Background source([&] {
        Sleep(static_cast<DWORD>(Uniform(storing, 100, 2500)));
        const int count = Uniform(storing, 0, 99) < 12 ? Uniform(storing, 2, 50) : 1;
        std::lock_guard<std::mutex> lock(storingLock);
        rig.terminal.StoreBurst(0, static_cast<std::size_t>(count));
    });
    std::mutex holdsLock;
    std::vector<Hold> holds;
    Background holder([&] {
        Sleep(static_cast<DWORD>(Uniform(holding, 1000, 6000)));
        std::lock_guard<std::mutex> still(holdingLock), answering(owner.hung);
        if (!Until([] { return OpenClipboard(nullptr) != FALSE; }, 1000, 5)) return;
        const Millis from = rig.terminal.Now();
        Sleep(200);
        CloseClipboard();
        std::lock_guard<std::mutex> lock(holdsLock);
        holds.push_back({from, rig.terminal.Now()});
    });
    // Set by the test's thread when the random phase ends, read by the hanging thread.
    std::atomic<bool> hangsEnd{false};
    Background hanger([&] {
        if (!Nap(static_cast<DWORD>(Uniform(hanging, 4000, 20000)), hangsEnd)) return;
        std::lock_guard<std::mutex> hung(owner.hung);
        HungClipboardOwner hungOwner;
        const Millis from = rig.terminal.Now();
        Sleep(static_cast<DWORD>(Uniform(hanging, 1000, 5000)));
        hungOwner.Recover();
        owner.Note({from, rig.terminal.Now()});
    });
    std::vector<ClipboardReading> readings;
    DWORD sequence = GetClipboardSequenceNumber();
    Background reader([&] {
        Sleep(10);
        const DWORD now = GetClipboardSequenceNumber();
        if (now == sequence) return;
        // Looked at again once the owner answers: the change is not lost meanwhile.
        std::unique_lock<std::mutex> answering(owner.hung, std::try_to_lock);
        if (!answering.owns_lock()) return;
        sequence = now;
        std::string text = ClipboardBytes();
        if (!text.empty()) readings.push_back({rig.terminal.Now(), text});
    });

    const Clock::time_point start = Clock::now();
    const Clock::time_point randomUntil =
        start + std::chrono::seconds(std::max(seconds - kFinalPhaseSeconds, 20));
    std::optional<Usage> afterAMinute;
    while (Clock::now() < randomUntil && !op.failed) {
        Sleep(static_cast<DWORD>(Uniform(random, 300, 3000)));
        op.RandomAction();
        if (!afterAMinute && Clock::now() - start >= std::chrono::seconds(60))
            afterAMinute = Measure(process);
    }
    // From here on no other program touches the clipboard: what it holds is the utility's doing.
    source.Stop();
    holder.Stop();
    hangsEnd = true;
    hanger.Stop();
    reader.Stop();
    const Millis readerStopped = rig.terminal.Now();
    if (!afterAMinute) afterAMinute = Measure(process);

    // The end: connected, the utility catches up with all the terminal stored since Connect.
    if (!op.connected) op.Connect();
    rig.terminal.StoreBurst(0, 2);
    auto caughtUp = [&] { return op.CaughtUp(); };
    EXPECT_TRUE(Until(caughtUp, 120000, 250)) << "the utility did not catch up with the terminal";
    std::string newest = NewestField(rig);
    EXPECT_FALSE(newest.empty()) << "the terminal holds nothing";
    EXPECT_TRUE(ClipboardBecomes(newest + "\r\n")) << ClipboardBytes();

    // Another program holds the clipboard while a record is handed on: the log gains the line,
    // the clipboard keeps what it had, nothing is shown; the next record is on it again.
    ASSERT_TRUE(Until([] { return OpenClipboard(nullptr) != FALSE; }));
    rig.terminal.StoreBurst(0, 1);
    std::string whileHeld = NewestField(rig);
    bool inLog = Until([&] {
        std::wstring log = rig.LogText();
        return log.find(std::wstring(whileHeld.begin(), whileHeld.end())) != std::wstring::npos;
    });
    Sleep(300);
    CloseClipboard();
    EXPECT_TRUE(inLog);
    EXPECT_EQ(ClipboardBytes(), newest + "\r\n");
    EXPECT_TRUE(rig.OtherWindows().empty());
    rig.terminal.StoreBurst(0, 1);
    newest = NewestField(rig);
    EXPECT_TRUE(ClipboardBecomes(newest + "\r\n")) << ClipboardBytes();
    EXPECT_TRUE(Until(caughtUp, 20000, 250));

    const std::wstring finalLog = rig.LogText();
    const std::vector<standin::ReceivedFrame> frames = rig.terminal.Frames();
    const std::vector<MemoryEvent> events = watch.Events();
    const std::size_t flipsLeft = rig.FlipsPending();
    const Millis statusOn = op.StatusOnSoFar();
    const Usage atEnd = Measure(process);

    // The program ends cleanly and frees the port.
    rig.program.Post(WM_CLOSE);
    EXPECT_TRUE(rig.program.WaitForEnd());
    EXPECT_EQ(rig.program.ExitCode(), 0u);
    EXPECT_TRUE(PortIsFree(1));
    watchdog.Guard(nullptr);

    // What had to reach the log, era by era, against what the operator saw: the log just before
    // each Clear that erased, and the log at the end.
    const Due due = WorkOut(frames, events, op.record);
    EXPECT_EQ(due.problems, std::vector<std::string>{}) << "the terminal's memory does not replay";
    EXPECT_EQ(due.erasesShownUndone, std::vector<std::string>{})
        << "Clears that showed their line with the records still there";
    const std::set<std::string> fields = StoredFields(events);
    Tally total;
    total.exact = true;
    auto check = [&](const std::wstring& log, std::size_t era, Reading how, Millis settledAt,
                     const char* when) {
        LogReading reading = ReadLog(log, era, op.typed);
        Tally tally = Compare(reading.lines, LinesOfEra(due, era), fields, how, settledAt);
        EXPECT_EQ(reading.problems, std::vector<std::string>{}) << when << ", era " << era;
        EXPECT_TRUE(tally.exact) << when << ", era " << era << ": the log is not the records due\n"
                                 << Explain(reading.lines, LinesOfEra(due, era), frames);
        total.lost += tally.lost;
        total.repeated += tally.repeated;
        total.garbled += tally.garbled;
        total.exact = total.exact && tally.exact;
    };
    for (const Operator::Snapshot& snapshot : op.beforeClears) {
        check(snapshot.log, snapshot.era, Reading::BeforeErase, snapshot.at - kHandOffBound,
              "before a Clear");
    }
    check(finalLog, due.eras - 1, Reading::AtTheEnd, Millis::max(), "at the end");

    // Every clipboard content the reader saw is a line handed on, in order: nothing garbled,
    // nothing handed on twice.
    // A line due twice (owed again by a session from record 0) is taken for its first place
    // from the last one seen on.
    std::map<std::string, std::vector<std::size_t>> positions;
    for (std::size_t i = 0; i < due.lines.size(); ++i)
        positions[due.lines[i].field + "\r\n"].push_back(i);
    std::size_t strangers = 0, backwards = 0, last = 0, ownersText = 0;
    std::vector<bool> seen(due.lines.size(), false);
    for (const ClipboardReading& reading : readings) {
        if (reading.text == kHungOwnersText) {
            ++ownersText;
            continue;
        }
        auto found = positions.find(reading.text);
        if (found == positions.end()) {
            ++strangers;
            continue;
        }
        const std::vector<std::size_t>& places = found->second;
        const auto onward = std::lower_bound(places.begin(), places.end(), last);
        const std::size_t place = onward != places.end() ? *onward : places.back();
        backwards += place < last ? 1 : 0;
        last = place;
        seen[place] = true;
    }
    EXPECT_EQ(strangers, 0u) << "clipboard contents that are no record line";
    EXPECT_EQ(backwards, 0u) << "clipboard contents that went back to an earlier record";
    // Lines the reader never saw: replaced before it looked, or kept off by a hold or a hang.
    const std::vector<Hold> hangs = owner.Hangs();
    std::vector<Hold> holdsAndHangs = holds;
    holdsAndHangs.insert(holdsAndHangs.end(), hangs.begin(), hangs.end());
    long long hungMs = 0;
    for (const Hold& hang : hangs) hungMs += (hang.to - hang.from).count();
    std::size_t unseen = 0, unseenNearAHold = 0, required = 0;
    for (std::size_t i = 0; i < due.lines.size(); ++i) {
        required += due.lines[i].optional || due.lines[i].erasedUnseen ? 0 : 1;
        if (seen[i] || due.lines[i].askedAt >= readerStopped) continue;
        ++unseen;
        const Millis asked = due.lines[i].askedAt;
        unseenNearAHold +=
            std::any_of(holdsAndHangs.begin(), holdsAndHangs.end(), [&](const Hold& hold) {
                return hold.from <= asked + Millis{1000} && asked <= hold.to;
            });
    }

    std::size_t actions = 0;
    std::string kinds;
    for (const auto& [name, count] : op.made) {
        actions += static_cast<std::size_t>(count);
        kinds += (kinds.empty() ? "" : ", ") + name + " " + std::to_string(count) + " (slowest " +
                 std::to_string(static_cast<int>(op.slowestMs[name])) + " ms)";
    }
    std::printf(
        "soak: records stored %zu, due %zu (%zu more that may not be, after a Disconnect or held "
        "at a Connect that read no count), lost %zu, repeated %zu, garbled %zu; erased within the "
        "last exchange before an erase frame: %zu\n",
        due.stored, required, due.lines.size() - required - due.erasedInLastExchange, total.lost,
        total.repeated, total.garbled, due.erasedInLastExchange);
    std::printf("soak: frames received %zu: %s\n", frames.size(), FramesByLetter(frames).c_str());
    std::printf(
        "soak: adapter pulled %zu times, terminal restarted %zu times, lifted from its cradle %zu "
        "times, memory emptied %zu times (%zu at the keypad), %zu Clears (%zu erased, %zu "
        "refused, %zu not erased), %zu sessions (%zu from record 0, %zu with Connect's count in "
        "doubt), seed %u\n",
        op.pulls, op.restarts, op.cradleTrips, due.emptyings, op.emptyings, op.clears,
        op.beforeClears.size(), op.refusedClears, op.unerasedClears, op.record.sessions.size(),
        due.sessionsFromZero, due.sessionsInDoubt, seed);
    std::printf(
        "soak: record replies flipped %zu (%zu at random, %zu first after a put-back, %zu first "
        "after a refused erase's erase frame), %zu still to flip at the end; a changing byte at "
        "offset 6 in %zu stretches, %lld ms in all\n",
        op.flipsAtRandom + op.flipsAfterAPutBack + op.flipsAfterARefusedErase, op.flipsAtRandom,
        op.flipsAfterAPutBack, op.flipsAfterARefusedErase, flipsLeft, op.statusStretches,
        static_cast<long long>(statusOn.count()));
    std::printf(
        "soak: actions %zu: %s; clipboard held open %zu times; its owner hung %zu times (%lld ms "
        "in all)\n",
        actions, kinds.c_str(), holds.size(), hangs.size(), hungMs);
    std::printf(
        "soak: clipboard read %zu times: %zu strangers, %zu backwards, %zu the hung owner's; "
        "lines never seen there %zu, %zu of them near a hold or a hang\n",
        readings.size(), strangers, backwards, ownersText, unseen, unseenNearAHold);
    Print("after the first minute", *afterAMinute);
    Print("at the end", atEnd);

    EXPECT_EQ(total.lost, 0u);
    EXPECT_EQ(total.repeated, 0u);
    EXPECT_EQ(total.garbled, 0u);
    // Nothing piles up: memory, window objects and handles stay about where they were.
    EXPECT_LE(atEnd.workingSetMb, afterAMinute->workingSetMb + 64);
    EXPECT_LE(atEnd.committedMb, afterAMinute->committedMb + 64);
    EXPECT_LE(atEnd.gdi + atEnd.user, afterAMinute->gdi + afterAMinute->user + 50);
    EXPECT_LE(atEnd.handles, afterAMinute->handles + 50);
}

}  // namespace
}  // namespace px340::test
