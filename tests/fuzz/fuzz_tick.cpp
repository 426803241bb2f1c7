// The poll against a terminal whose replies the input damages, cuts and silences, and whose memory
// it fills, replaces, empties and erases. However often the poll reads a record to make up its
// mind, it is judged only by what came of it, against the terminal's own journal: what it stored
// at which index, which memories it lost, which erase frames it carried out or refused, and which
// frames it received when.
// - Every record stored since Connect (from Connect's count when Connect read a sound one, from 0
//   when it read none) reaches the log once and in order, as exactly its first field and CR LF,
//   across memories emptied and replaced; once the input lets ticks run undisturbed, everything
//   owed arrives. Connect reads its count soundly whenever two count replies in a row came clean
//   and then two replies for the record before it, the memory unchanged meanwhile.
// - An erase takes nothing unseen but what was stored within the exchange before its frame.
// - The log says cleared only after an erase frame the terminal carried out (or once it lost its
//   memory some other way), and always when it carried one out and every reply after it came
//   clean. Set time goes on the wire only when asked, in the tick that takes it unless the
//   adapter is out; no tick sends frames without end; memory errors and leaks are the
//   sanitizers'.
// Where the wire cannot tell, the rule is to lose nothing, and either outcome is allowed but never
// a loss and a repeat both: records that a memory replaced behind the poll's back holds below
// where the poll stood may be taken for the ones it had, or handed on from 0; a poll that sees the
// change only after it handed on from there hands that memory on again from 0, once, as it does
// after a refused erase it took for done. Nothing is skipped or repeated beyond that.
// The line is as hostile as a real one: any reply may come cut, flipped anywhere, or behind noise
// of any bytes, as often as the input likes. Its noise is independent, so two damaged replies in a
// row to the same frame never read alike and wrong; the second becomes a line error. The protocol
// carries no check, so a first field whose one reading had a bit flipped inside it or in its ','
// may reach the log garbled, standing for that record.
//
// The input is a list of steps, one byte each, some followed by bytes of their own; see
// corpus/fuzz_tick/README.md.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The product, as the fuzzer drives it: these headers and the namespace `product` below are the
// only places that name its interfaces.
#include "intake/PollControl.h"
#include "intake/PollGate.h"
#include "intake/PollMemory.h"
#include "intake/PollState.h"
#include "intake/PollTimer.h"
#include "intake/Tick.h"
#include "intake/WindowThread.h"
#include "link/Connection.h"
#include "link/Exchanges.h"
#include "link/Frames.h"
#include "link/LinkState.h"
#include "tests/core/FakeLink.h"

namespace px340 {
namespace {

[[noreturn]] void Fail(const char* what);

#define CHECK(condition)                    \
    do {                                    \
        if (!(condition)) Fail(#condition); \
    } while (0)

namespace product {

using Port = test::FakeTerminalPort;

// A reply is read into a buffer of this size: one longer is read cut there.
constexpr std::size_t kBufferSize = kReplyBufferSize;
// The longest first field whose ',' still lies within that buffer.
constexpr std::size_t kLongestFirstField = kMaxFirstFieldLength;
// Replies in a row that go quiet without an end byte before the poll reads such replies whole.
constexpr unsigned kQuietRepliesBeforeQuietEnds = kCutRepliesBeforeEndingQuiet;
// Count replies shorter than this that go quiet are read as cut, and teach the poll nothing (the
// product keeps the figure inside its exchanges).
constexpr std::size_t kShortestQuietCountReply = 6;
// Set time pressed at this UTC time: the terminal's clock is four hours ahead, into the next year.
const ClockTime kClockAsked{2026, 12, 31, 22, 15, 30};

// What the poll shows the operator, as the fuzzer takes it.
class Outcomes {
  public:
    virtual ~Outcomes() = default;
    virtual void Line(const std::string& text) = 0;
    virtual void Cleared() = 0;
    virtual void Connected() = 0;
};

// The poll with the window, the timer and the log as one thread plays them.
class Poll : private RecordTaker, private PollTimer, private WindowThread {
  public:
    Poll(Port& port, Outcomes& outcomes) : port_(port), outcomes_(outcomes) {}

    void Connect() { px340::Connect(connection_); }
    void Disconnect() { px340::Disconnect(connection_); }
    void Tick(std::uint64_t nowMs) { RunTick(state_, poll_, gate_, *this, nowMs); }
    // Pressed on the window; true when the poll took it and asked the timer for a tick at once.
    bool AskClear() {
        return Asked([this] { control_.RequestClear(); });
    }
    bool AskClock() {
        return Asked([this] { control_.RequestClock(kClockAsked); });
    }
    // Whether the timer was asked for a tick at once since the last call.
    bool TickAsked() { return std::exchange(soon_, false); }

  private:
    template <typename Press>
    bool Asked(Press press) {
        const bool before = std::exchange(soon_, false);
        press();
        const bool taken = soon_;
        soon_ = soon_ || before;
        return taken;
    }

    bool AppendRecord(const RecordLine& line) override {
        const std::size_t length = strnlen(line.text, sizeof line.text);
        CHECK(length < sizeof line.text);
        CHECK(length == line.length);
        outcomes_.Line(std::string(line.text, length));
        return true;
    }
    void ShowCleared() override { outcomes_.Cleared(); }
    void ShowConnected() override { outcomes_.Connected(); }

    std::uint32_t Start() override { return 1; }
    void RunSoon() override { soon_ = true; }
    void Cancel(std::uint32_t) override {}

    // No tick runs while the window waits: everything happens on one thread.
    bool Run(const std::function<void()>& task) override {
        task();
        return true;
    }
    void ServeFor(unsigned) override {}

    Port& port_;
    Outcomes& outcomes_;
    test::NoPause time_;
    LinkState state_{port_, time_, time_};
    PollState poll_;
    PollGate gate_;
    test::NullView view_;
    PollControl control_{gate_, *this, *this};
    Connection connection_{state_, control_, view_};
    bool soon_ = false;
};

}  // namespace product

// One input's run, bounded so that runs stay short.
constexpr std::size_t kMostSteps = 4096;
constexpr std::size_t kMostRecords = 400;
constexpr unsigned kMostTicks = 160;
constexpr std::uint64_t kTimerPeriodMs = 1000;
// The tick the timer runs at once for what the operator asked, well inside the gate's spacing.
constexpr std::uint64_t kRunSoonMs = 1;
// A reply's bytes before its first field: STX, the letter, four digits and a status byte.
constexpr std::size_t kRecordHead = 7;

const std::string kSelectFrame("\002D00\r");
const std::string kCountFrame("\002N\r");
const std::string kEraseFrame("\002E\r");
// Set time asked at product::kClockAsked; the frame carries the zero after its CR.
const std::string kClockFrame("\002S20270101021530\r\0", 18);

// The last things that happened, printed when a rule breaks.
class Trail {
  public:
    static void Note(std::string what) {
        if (lines_.size() == 400) lines_.pop_front();
        lines_.push_back(std::move(what));
    }
    static void Clear() { lines_.clear(); }
    static void Print() {
        for (const std::string& line : lines_) std::fprintf(stderr, "  %s\n", line.c_str());
    }

  private:
    static inline std::deque<std::string> lines_;
};

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_tick: what happened last:\n");
    Trail::Print();
    std::fprintf(stderr, "fuzz_tick: broken: %s\n", what);
    std::abort();
}

std::string Shown(const std::string& bytes) {
    std::string shown;
    for (std::size_t i = 0; i < bytes.size() && i < 48; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        char escaped[8];
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    if (bytes.size() > 48) shown += "...(" + std::to_string(bytes.size()) + ")";
    return shown;
}

enum class Op : std::uint8_t {
    // Between ticks.
    Tick,
    Store,
    StoreWide,
    StoreOdd,
    Replace,
    Empty,
    Clear,
    Clock,
    Connect,
    Disconnect,
    Unplug,
    PlugIn,
    Silent,
    Back,
    PowerCut,
    NoCr,
    Cr,
    Refusing,
    Erasing,
    Settle,
    // Taken by the next frame the terminal receives: how it answers it.
    Clean,
    Mute,
    LineError,
    Cut,
    Noise,
    Flip,
    Refuse,
    // Taken by the next frame too, before it is answered, and more than one may come first.
    StoreNow,
    EmptyNow,
    ReplaceNow,
    ClearNow,
    ClockNow,
    UnplugNow,
    Ops
};

constexpr struct {
    char letter;
    Op op;
} kLetters[] = {
    {'t', Op::Tick},      {'r', Op::Store},      {'w', Op::StoreWide}, {'x', Op::StoreOdd},
    {'m', Op::Replace},   {'e', Op::Empty},      {'C', Op::Clear},     {'S', Op::Clock},
    {'K', Op::Connect},   {'D', Op::Disconnect}, {'U', Op::Unplug},    {'P', Op::PlugIn},
    {'Q', Op::Silent},    {'q', Op::Back},       {'R', Op::PowerCut},  {'N', Op::NoCr},
    {'n', Op::Cr},        {'F', Op::Refusing},   {'f', Op::Erasing},   {'Z', Op::Settle},
    {'.', Op::Clean},     {'_', Op::Mute},       {'~', Op::LineError}, {'/', Op::Cut},
    {'#', Op::Noise},     {'^', Op::Flip},       {'!', Op::Refuse},    {'+', Op::StoreNow},
    {'-', Op::EmptyNow},  {'=', Op::ReplaceNow}, {'c', Op::ClearNow},  {'s', Op::ClockNow},
    {'u', Op::UnplugNow},
};

bool AtFrame(Op op) {
    return op >= Op::Clean;
}

bool BeforeTheAnswer(Op op) {
    return op >= Op::StoreNow;
}

struct Step {
    Op op = Op::Clean;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::string bytes;
};

// Any byte is a step: the letters above are theirs, every other byte is one of them by value.
std::deque<Step> Parse(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    std::deque<Step> steps;
    while (at < size && steps.size() < kMostSteps) {
        const std::uint8_t byte = next();
        Step step;
        step.op = static_cast<Op>(byte % static_cast<unsigned>(Op::Ops));
        for (const auto& letter : kLetters) {
            if (static_cast<std::uint8_t>(letter.letter) == byte) step.op = letter.op;
        }
        switch (step.op) {
            case Op::StoreWide:
            case Op::StoreOdd:
            case Op::Replace:
            case Op::ReplaceNow:
            case Op::Cut:
                step.a = next();
                break;
            case Op::Flip:
                step.a = next();
                step.b = next();
                break;
            case Op::Noise:
                for (unsigned n = next() % 64u; n > 0 && at < size; --n) {
                    step.bytes += static_cast<char>(next());
                }
                break;
            default:
                break;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

enum class FrameKind { Select, Count, Record, Erase, Clock };

struct Frame {
    FrameKind kind;
    std::uint32_t index = 0;
};

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Every frame on the wire is one the terminal knows, for the terminal Connect selected.
std::optional<Frame> ReadFrame(const std::string& bytes) {
    if (bytes == kSelectFrame) return Frame{FrameKind::Select};
    if (bytes == kCountFrame) return Frame{FrameKind::Count};
    if (bytes == kEraseFrame) return Frame{FrameKind::Erase};
    if (bytes == kClockFrame) return Frame{FrameKind::Clock};
    if (bytes.size() == 7 && bytes[0] == '\x02' && bytes[1] == 'G' &&
        std::all_of(bytes.begin() + 2, bytes.begin() + 6, IsUpperHex) && bytes[6] == '\r') {
        return Frame{FrameKind::Record,
                     static_cast<std::uint32_t>(std::stoul(bytes.substr(2, 4), nullptr, 16))};
    }
    return std::nullopt;
}

struct StoredRecord {
    // As the terminal stores it: the first field, then ',' and the others.
    std::string text;
    std::string field;
    // It has a first field a reply can carry whole.
    bool readable = false;
    std::uint64_t memory = 0;
    std::uint32_t index = 0;
    // The frame in whose exchange it was stored, before its answer; 0 between ticks.
    std::uint64_t storedAt = 0;
    // The session in which it reached the log, and in which it reached it a second time.
    int handedOnIn = -1;
    int againIn = -1;
};

struct Memory {
    std::uint64_t id = 0;
    std::vector<std::size_t> slots;
};

class Terminal {
  public:
    std::vector<StoredRecord> records;
    Memory memory;
    std::map<std::string, std::size_t> byField;
    bool endsWithCr = true;
    // Out of its cradle: it hears nothing.
    bool silent = false;
    // Back from a power cut: it answers nothing until it is selected.
    bool awaitingSelect = false;
    bool refusing = false;
    std::uint64_t frames = 0;

    std::uint32_t Size() const { return static_cast<std::uint32_t>(memory.slots.size()); }
    StoredRecord& At(std::uint32_t index) { return records[memory.slots[index]]; }
    const StoredRecord& At(std::uint32_t index) const { return records[memory.slots[index]]; }

    void Store(std::string text, std::uint64_t at) {
        if (records.size() >= kMostRecords) return;
        StoredRecord record;
        const std::size_t comma = text.find(',');
        if (comma != std::string::npos) {
            record.field = text.substr(0, comma);
            record.readable = record.field.size() <= product::kLongestFirstField &&
                              record.field.find('\0') == std::string::npos;
        }
        record.text = std::move(text);
        record.memory = memory.id;
        record.index = Size();
        record.storedAt = at;
        if (record.readable) byField.emplace(record.field, records.size());
        Trail::Note("stored " + Shown(record.text) + " at " + std::to_string(record.index));
        memory.slots.push_back(records.size());
        records.push_back(std::move(record));
    }

    void NewMemory() {
        memory = Memory{memory.id + 1, {}};
        Trail::Note("memory " + std::to_string(memory.id) + ", empty");
    }

    // A frame as this terminal sends it.
    std::string Reply(char letter, const std::string& body) const {
        std::string reply = std::string(1, '\x02') + letter + body;
        if (endsWithCr) reply += '\r';
        return reply;
    }

    std::string RecordReply(std::uint32_t index) const {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(index));
        if (index >= Size()) return Reply('G', std::string(digits) + '?');
        return Reply('G', std::string(digits) + ':' + At(index).text);
    }

    std::string CountReply() const {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(Size()));
        return Reply('N', digits);
    }
};

// The steps that change how the terminal behaves from then on.
constexpr struct {
    Op op;
    bool Terminal::*flag;
    bool on;
} kModes[] = {
    {Op::Silent, &Terminal::silent, true},           {Op::Back, &Terminal::silent, false},
    {Op::PowerCut, &Terminal::awaitingSelect, true}, {Op::NoCr, &Terminal::endsWithCr, false},
    {Op::Cr, &Terminal::endsWithCr, true},           {Op::Refusing, &Terminal::refusing, true},
    {Op::Erasing, &Terminal::refusing, false},
};

// Record texts, each first field unique by its serial number.
std::string Serial(std::size_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "R%05u", static_cast<unsigned>(serial));
    return text;
}

std::string PlainRecord(std::size_t serial) {
    return Serial(serial) + ',' + std::to_string(serial % 97) + ",1";
}

// A first field `extra` bytes longer: past product::kLongestFirstField it cannot be read.
std::string WideRecord(std::size_t serial, std::size_t extra) {
    std::string field = Serial(serial);
    for (std::size_t i = 0; i < extra; ++i) field += static_cast<char>('a' + i % 26);
    return field + ",w,1";
}

constexpr unsigned kOddRecordKinds = 15;
// Group, record separators and end of transmission, as bar codes carry them.
const std::string kGs("\x1D"), kRs("\x1E"), kEot("\x04");

// A first field may hold any byte but a zero, as bar codes carry control bytes: a reply that holds
// an STX, a CR or a record separator past its start is still one record's.
std::string OddRecord(std::size_t serial, unsigned kind) {
    const std::string first = Serial(serial);
    switch (kind % kOddRecordKinds) {
        case 0:
            return first + ";no;comma";
        case 1:
            return first + std::string("\0z,1", 4);
        case 2:
            // The longest first field a reply still carries whole.
            return first + std::string(product::kLongestFirstField - first.size(), 'L') + ",1";
        case 3:
            return first + "\rz,1";
        case 4:
            return first + "\nz,1";
        case 5:
            // Cyrillic in code page 1251.
            return first + "\xC0\xE1\xE2,1";
        case 6:
            return first + ",";
        case 7:
            return first + ",a\002b\rc" + std::string("\0d", 2);
        case 8:
            // Not at its end: a record that ends as a reply does would say how replies end.
            return first + ",ab\r\ncd";
        case 9:
            return first + ',' + std::string(300, 'q');
        case 10:
            // A GS1 scan: its symbology identifier, then elements parted by GS.
            return "]C101" + first + kGs + "10LOT7" + kGs + "17271231,1";
        case 11:
            // An ISO/IEC 15434 message: its header, a format envelope closed by RS, then EOT.
            return "[)>" + kRs + "06" + kGs + first + kGs + "1PX9" + kRs + kEot + ",1";
        case 12:
            // The head of another reply inside the field.
            return first + "\002G0000:z,1";
        case 13:
            return first + "\t" + kEot + "\x80\xFF,1";
        default:
            // A CR just before the ',', where a CR terminal's reply could have ended.
            return first + "\r\nz\r,1";
    }
}

// A reply Connect's exchanges met, as far as it tells where the poll must start.
struct ConnectReading {
    FrameKind kind = FrameKind::Count;
    // Of a record frame.
    std::uint32_t index = 0;
    // What the terminal held as it answered.
    std::uint32_t count = 0;
    std::uint64_t memory = 0;
    bool clean = false;
    // As the terminal sends it, the reply's start is in doubt (StartInDoubt): one reading of it
    // decides nothing, and it takes two that agree.
    bool startInDoubt = false;
};

// What the records handed on say of where the poll stands in the terminal's memory, and so which
// records it still owes: once it has handed one on from this memory, the next index; before, any
// of the places it may rightly start from.
struct Expectation {
    bool determined = false;
    std::uint32_t next = 0;
    std::set<std::uint32_t> starts;
    // A memory that replaced another, handed on from where the poll stood: what the poll keeps
    // to tell memories apart may still be the other's, and once it sees the change it starts
    // again from 0, once.
    bool mayStartOver = false;
    // Since it started again: the records below this may come a second time.
    std::uint32_t againBelow = 0;
};

class Judge {
  public:
    explicit Judge(Terminal& terminal) : terminal_(terminal) {}

    bool Live() const { return live_; }

    void SessionStarts() {
        ++session_;
        live_ = true;
        connecting_ = true;
        connectReadings_.clear();
        memoryLostConnecting_ = false;
        handedOnSinceLoss_ = kKept;
        keptDamaged_ = lastKeptDamaged_ = false;
    }

    void SessionEnds() {
        live_ = false;
        connecting_ = false;
    }

    void ConnectRead(const ConnectReading& reading) {
        if (connecting_) connectReadings_.push_back(reading);
    }

    // A reply for the record at `index` went out with a bit flipped inside its first field or its
    // ',', and reads as `field`. The protocol carries no check, so when that was the record's only
    // reading, `field` may reach the log in its place.
    void Garbled(std::uint32_t index, const std::string& field) {
        garbled_[{terminal_.memory.id, field}].insert(index);
    }

    // Connect starts where its readings leave it no choice; otherwise at 0 or at a count the
    // terminal held as it answered one of them. A memory lost meanwhile leaves either, and what
    // the poll keeps may then be the other memory's.
    void ConnectDone() {
        if (!connecting_) return;
        connecting_ = false;
        const std::optional<std::uint32_t> sound = SoundConnectCount();
        std::set<std::uint32_t> starts{0};
        if (sound) {
            starts = {*sound};
        } else {
            for (const ConnectReading& reading : connectReadings_) {
                if (reading.kind == FrameKind::Count) starts.insert(reading.count);
            }
        }
        expectation_ = Expectation{false, 0, starts, memoryLostConnecting_ && !sound};
    }

    // The index of the record the line stands for.
    std::uint32_t Line(const std::string& line) {
        if (!live_) Fail("a record handed on with no link");
        ConnectDone();
        if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
            Fail("a record line not ended by CR LF");
        }
        Trail::Note("log: " + Shown(line));
        StoredRecord& record = RecordFor(line.substr(0, line.size() - 2));
        if (const char* refusal = WhyNot(record)) Fail(refusal);
        Accept(record.index);
        if (record.handedOnIn == session_) record.againIn = session_;
        record.handedOnIn = session_;
        ++handedOnSinceLoss_;
        return record.index;
    }

    // The record at `index` was just handed on from a reading `damaged` past its head: what the
    // poll keeps of it to tell the memory by is wrong. When it keeps two such records in a row and
    // two sound readings disagree with both, no reading can tell that from another memory, and
    // losing nothing, the poll starts again from 0.
    void KeptFrom(std::uint32_t index, bool damaged) {
        keptDamaged_ = damaged && lastKeptDamaged_ && index > 0 && lastKept_ == index - 1;
        lastKeptDamaged_ = damaged;
        lastKept_ = index;
    }

    // Before the terminal's memory goes: emptied or replaced by the operator, or erased. In the
    // next memory the poll starts at 0 when it sees the change, and where it stood when it cannot.
    void MemoryGoes() {
        handedOnSinceLoss_ = 0;
        keptDamaged_ = lastKeptDamaged_ = false;
        if (connecting_) {
            memoryLostConnecting_ = true;
            return;
        }
        std::set<std::uint32_t> stood{0};
        auto passing = [&](std::uint32_t index) {
            // Past records it may have passed over, too.
            for (stood.insert(index); Skippable(index); stood.insert(++index)) {
            }
        };
        if (expectation_.determined) {
            passing(expectation_.next);
        } else {
            for (std::uint32_t start : expectation_.starts) passing(start);
        }
        expectation_ = Expectation{false, 0, stood, true};
    }

    void Erased(std::uint64_t frame) {
        if (live_ && !connecting_) {
            for (std::uint32_t index = Floor(); index < terminal_.Size(); ++index) {
                const StoredRecord& record = terminal_.At(index);
                if (Skippable(index) || record.storedAt == frame || record.handedOnIn == session_) {
                    continue;
                }
                Fail(
                    "an erase took a record stored before the exchange ahead of its frame, unseen");
            }
        }
        MemoryGoes();
    }

    // The log says cleared: the poll hands on from 0. Said after an erase the terminal refused,
    // what it handed on from this memory comes again.
    void Cleared(bool erased) {
        expectation_ = Expectation{false, 0, {0}, false, erased ? 0 : terminal_.Size()};
    }

    // The memory went since the last records handed on, so some the poll keeps to tell it by may
    // be another memory's.
    bool KeptMayBeAnothers() const { return handedOnSinceLoss_ < kKept; }

    bool CaughtUp() const {
        if (!live_) return true;
        if (connecting_) return false;
        for (std::uint32_t index = Floor(); index < terminal_.Size(); ++index) {
            if (!Skippable(index) && terminal_.At(index).handedOnIn != session_) return false;
        }
        return true;
    }

    // Records that each hold the poll for a run of ticks before it passes them over.
    unsigned Skippables() const {
        unsigned count = 0;
        for (std::uint32_t index = 0; index < terminal_.Size(); ++index) count += Skippable(index);
        return count;
    }

  private:
    // The count Connect must start at: its last two count readings came clean and agreed, and
    // then so did its readings of the record before that count (four, where each reading alone
    // is in doubt), all in the memory the terminal still holds.
    std::optional<std::uint32_t> SoundConnectCount() const {
        const std::vector<ConnectReading>& readings = connectReadings_;
        std::size_t last = readings.size();
        while (last > 0 && readings[last - 1].kind != FrameKind::Count) --last;
        if (last < 2 || readings[last - 2].kind != FrameKind::Count) return std::nullopt;
        auto sound = [&](const ConnectReading& reading) {
            return reading.clean && reading.memory == terminal_.memory.id;
        };
        const ConnectReading& first = readings[last - 2];
        const ConnectReading& second = readings[last - 1];
        if (!sound(first) || !sound(second) || first.count != second.count) return std::nullopt;
        if (second.count == 0) return 0;
        const std::size_t needed = readings.back().startInDoubt ? 4 : 2;
        if (readings.size() - last < needed) return std::nullopt;
        for (std::size_t at = readings.size() - needed; at < readings.size(); ++at) {
            const ConnectReading& reading = readings[at];
            if (reading.kind != FrameKind::Record || reading.index != second.count - 1 ||
                !sound(reading)) {
                return std::nullopt;
            }
        }
        return second.count;
    }

    // The record a line stands for: its own where the poll may hand that on now, else one whose
    // garbled reading it is, where the poll stood at that one.
    StoredRecord& RecordFor(const std::string& field) {
        const auto found = terminal_.byField.find(field);
        StoredRecord* own =
            found == terminal_.byField.end() ? nullptr : &terminal_.records[found->second];
        const bool ownHere = own && own->memory == terminal_.memory.id;
        if (ownHere && !WhyNot(*own)) return *own;
        const auto garbled = garbled_.find({terminal_.memory.id, field});
        if (garbled != garbled_.end()) {
            for (std::uint32_t index : garbled->second) {
                StoredRecord& record = terminal_.At(index);
                if (WhyNot(record)) continue;
                Trail::Note("  read garbled, for " + Shown(record.field));
                return record;
            }
        }
        if (!own) Fail("a line that is no record's first field");
        if (!ownHere) Fail("a record handed on from a memory the terminal no longer holds");
        return *own;
    }

    // A record the poll may never hand on: it has no first field a reply can carry whole.
    bool Skippable(std::uint32_t index) const {
        return index < terminal_.Size() && !terminal_.At(index).readable;
    }

    bool SkippableFrom(std::uint32_t from, std::uint32_t to) const {
        for (std::uint32_t index = from; index < to; ++index) {
            if (!Skippable(index)) return false;
        }
        return true;
    }

    // Starts from which the poll may hand on the record at `index` first.
    auto Fits(std::uint32_t index) const {
        return [this, index](std::uint32_t start) {
            return start <= index && SkippableFrom(start, index);
        };
    }

    // Why the record may not be handed on now, or nothing when it may: the records handed on from
    // this memory rise one by one, passing over only what has no first field, and the first
    // starts where the poll may rightly start.
    const char* WhyNot(const StoredRecord& record) const {
        const Expectation& e = expectation_;
        const std::uint32_t index = record.index;
        const bool again = record.handedOnIn == session_;
        const bool startingOver = e.determined && index < e.next;
        if (startingOver && !((e.mayStartOver || keptDamaged_) && SkippableFrom(0, index))) {
            return again ? "a record handed on twice"
                         : "a record handed on after one stored after it";
        }
        if (e.determined && !startingOver && !SkippableFrom(e.next, index)) {
            return "a record skipped";
        }
        if (!e.determined && std::none_of(e.starts.begin(), e.starts.end(), Fits(index))) {
            return "a memory's first record handed on is neither at 0 nor where the poll stood";
        }
        // Started again, the poll hands on once more what it had handed on below where it stood.
        const std::uint32_t againBelow = startingOver ? e.next : e.againBelow;
        if (again && (index >= againBelow || (!startingOver && record.againIn == session_))) {
            return "a record handed on twice";
        }
        return nullptr;
    }

    void Accept(std::uint32_t index) {
        Expectation& e = expectation_;
        if (e.determined && index < e.next) {
            e = Expectation{true, index + 1, {}, false, e.next};
            keptDamaged_ = lastKeptDamaged_ = false;
            // Each start again hands on once more what came before it.
            for (std::uint32_t below = 0; below < terminal_.Size(); ++below) {
                terminal_.At(below).againIn = -1;
            }
            return;
        }
        if (e.determined) {
            e.next = index + 1;
            return;
        }
        // Handed on from 0, the poll saw the change; from where it stood, it may see it later.
        const bool stood = std::any_of(e.starts.upper_bound(0), e.starts.end(), Fits(index));
        e = Expectation{true, index + 1, {}, e.mayStartOver && stood, e.againBelow};
    }

    // From where on every record is owed: of the places the poll may start from, the furthest one
    // this memory reaches.
    std::uint32_t Floor() const {
        if (expectation_.determined) return expectation_.next;
        std::uint32_t floor = 0;
        for (std::uint32_t start : expectation_.starts) {
            if (start <= terminal_.Size()) floor = std::max(floor, start);
        }
        return floor;
    }

    Terminal& terminal_;
    int session_ = 0;
    bool live_ = false;
    bool connecting_ = false;
    std::vector<ConnectReading> connectReadings_;
    bool memoryLostConnecting_ = false;
    // The poll tells memories apart by the last records it handed on, which may straddle a loss.
    static constexpr unsigned kKept = 2;
    unsigned handedOnSinceLoss_ = kKept;
    // By memory and the field a garbled reading gave: the indices it came for.
    std::map<std::pair<std::uint64_t, std::string>, std::set<std::uint32_t>> garbled_;
    // The last record handed on, and whether it and the one before it came from damaged readings.
    std::uint32_t lastKept_ = 0;
    bool lastKeptDamaged_ = false;
    bool keptDamaged_ = false;
    Expectation expectation_;
};

// A reply as it goes on the wire.
struct Sent {
    std::string bytes;
    bool lineError = false;
    // Read whole, and as the terminal sends it but for bytes the poll leaves to the terminal.
    bool clean = false;
    // As the terminal sends it.
    std::string truth;
    // Where the input flipped a bit.
    std::optional<std::size_t> flippedAt;
};

// How the poll reads a reply, as far as the fuzzer needs to tell which damage no reading can
// tell from the truth.

// What the poll sees of a reply: the bytes its buffer holds.
std::string InTheBuffer(const std::string& bytes) {
    return bytes.substr(0, product::kBufferSize);
}

bool EndsWithEndByte(const std::string& bytes) {
    const std::string seen = InTheBuffer(bytes);
    return !seen.empty() && (seen.back() == '\r' || seen.back() == '\n');
}

// The head bytes a terminal may fill as it likes: the two ahead of a count's digits or a record's
// index, and a record reply's status byte.
bool LeftToTheTerminal(FrameKind kind, std::size_t at) {
    return at >= product::kBufferSize || at < 2 ||
           (kind == FrameKind::Record && at == kRecordHead - 1);
}

// The reply may have noise ahead of it: it holds an STX past its first byte, or it fills the
// buffer, whose first bytes may then be noise that pushed the reply's end out of it.
bool StartInDoubt(const std::string& bytes) {
    return bytes.size() >= product::kBufferSize ||
           InTheBuffer(bytes).find('\x02', 1) != std::string::npos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The four hex digits two bytes past `start`, where they are that.
std::optional<std::uint32_t> CountDigitsFrom(const std::string& seen, std::size_t start) {
    if (seen.size() < start + 6) return std::nullopt;
    std::uint32_t count = 0;
    for (std::size_t at = start + 2; at < start + 6; ++at) {
        const int digit = HexValue(seen[at]);
        if (digit < 0) return std::nullopt;
        count = count * 16 + static_cast<std::uint32_t>(digit);
    }
    return count;
}

// The count a reply may be read as: from its first byte, or from its last STX past that when the
// first byte gives none; the two giving different counts give none.
std::optional<std::uint32_t> CountAsRead(const std::string& bytes) {
    const std::string seen = InTheBuffer(bytes);
    const std::optional<std::uint32_t> fromFirstByte = CountDigitsFrom(seen, 0);
    const std::size_t frameStart = seen.rfind('\x02');
    if (frameStart == std::string::npos || frameStart == 0) return fromFirstByte;
    const std::optional<std::uint32_t> fromFrameStart = CountDigitsFrom(seen, frameStart);
    if (!fromFirstByte) return fromFrameStart;
    if (fromFrameStart && fromFrameStart != fromFirstByte) return std::nullopt;
    return fromFirstByte;
}

// Two record replies read alike: byte for byte in the buffer, but for the head bytes left to the
// terminal.
bool RecordsReadAlike(const std::string& one, const std::string& other) {
    const std::string a = InTheBuffer(one);
    const std::string b = InTheBuffer(other);
    if (a.size() != b.size()) return false;
    for (std::size_t at = 0; at < a.size(); ++at) {
        if (a[at] != b[at] && !LeftToTheTerminal(FrameKind::Record, at)) return false;
    }
    return true;
}

// A record reply's first field as read from its first byte: from offset 7 up to the first ',',
// which a zero byte or the buffer's end coming first leaves without one.
std::optional<std::string> FirstFieldAsRead(const std::string& bytes) {
    const std::string seen = InTheBuffer(bytes);
    if (seen.size() <= kRecordHead) return std::nullopt;
    const std::size_t end = seen.find_first_of(std::string(",\0", 2), kRecordHead);
    if (end == std::string::npos || seen[end] != ',') return std::nullopt;
    return seen.substr(kRecordHead, end - kRecordHead);
}

class Run : public product::Outcomes {
  public:
    explicit Run(std::deque<Step> steps) : steps_(std::move(steps)) {
        port_.onFrame = [this](const std::string& frame) { OnFrame(frame); };
        port_.lineErrorOn = [this](const std::string&) { return sent_.lineError; };
        port_.script = [this](const std::string&, std::string& reply) {
            reply = sent_.bytes;
            return true;
        };
    }

    void Play() {
        Connect();
        while (!steps_.empty() && ticks_ < kMostTicks) {
            if (!AtFrame(steps_.front().op)) {
                Act();
                continue;
            }
            // What the next frame is to meet: a tick brings it, and one that sends nothing drops
            // it.
            const std::size_t before = steps_.size();
            Tick(kTimerPeriodMs);
            TicksAsked();
            if (steps_.size() == before) steps_.pop_front();
        }
        Settle();
    }

    void Line(const std::string& text) override {
        CHECK(inTick_);
        const std::uint32_t index = judge_.Line(text);
        const auto replies = replies_.find({FrameKind::Record, index});
        judge_.KeptFrom(index, replies != replies_.end() && KeptWrong(replies->second.last));
    }

    // What the poll keeps of a record from this reply is not what the terminal stored: a bit
    // flipped past the head, or the reply cut short, which a terminal that ends its replies where
    // the line goes quiet sends as whole.
    static bool KeptWrong(const Sent& sent) {
        if (sent.lineError || sent.bytes.empty()) return false;
        const bool flipped = sent.flippedAt && *sent.flippedAt >= kRecordHead;
        const bool cut = sent.bytes.size() < sent.truth.size() &&
                         sent.truth.compare(0, sent.bytes.size(), sent.bytes) == 0;
        return flipped || cut;
    }

    void Cleared() override {
        CHECK(inTick_);
        Trail::Note("log: cleared");
        if (!tick_.erase) Fail("the log cleared with no erase frame in the tick");
        if (tick_.erase->shown) Fail("the log cleared twice for one erase");
        if (!tick_.erase->carriedOut && !tick_.erase->heldOnlyItsOwn &&
            !judge_.KeptMayBeAnothers()) {
            Fail("a refused erase shown as done");
        }
        tick_.erase->shown = true;
        judge_.Cleared(tick_.erase->carriedOut);
    }

    void Connected() override {
        CHECK(inTick_);
        if (!tick_.connecting || tick_.connectedShown) Fail("connected buttons with no Connect");
        tick_.connectedShown = true;
    }

  private:
    struct EraseSeen {
        bool carriedOut = false;
        // Nothing was stored but within the exchange ahead of its frame: nothing to erase.
        bool heldOnlyItsOwn = false;
        // Every reply after it came clean and the memory stayed as the erase left it.
        bool soundSince = false;
        bool shown = false;
    };

    struct TickSeen {
        bool connecting = false;
        bool connectedShown = false;
        // The adapter was out, or the port open on a handle it took with it, at some point.
        bool portTrouble = false;
        std::size_t frames = 0;
        std::size_t steps = 0;
        std::size_t mostRecords = 0;
        std::optional<EraseSeen> erase;
    };

    void Act() {
        const Step step = std::move(steps_.front());
        steps_.pop_front();
        switch (step.op) {
            case Op::Tick:
                Tick(kTimerPeriodMs);
                TicksAsked();
                break;
            case Op::Store:
            case Op::StoreWide:
            case Op::StoreOdd:
                terminal_.Store(RecordOf(step), 0);
                break;
            case Op::Replace:
                Replace(step.a, 0);
                break;
            case Op::Clear:
            case Op::Clock:
                Press(step.op);
                TicksAsked();
                break;
            default:
                // The steps that are one call each.
                static constexpr struct {
                    Op op;
                    void (Run::*run)();
                } kActs[] = {
                    {Op::Empty, &Run::LoseMemory},      {Op::Connect, &Run::Connect},
                    {Op::Disconnect, &Run::Disconnect}, {Op::Unplug, &Run::Unplug},
                    {Op::PlugIn, &Run::PlugIn},         {Op::Settle, &Run::Settle},
                };
                for (const auto& act : kActs) {
                    if (act.op == step.op) (this->*act.run)();
                }
                for (const auto& mode : kModes) {
                    if (mode.op == step.op) terminal_.*mode.flag = mode.on;
                }
                break;
        }
    }

    void PlugIn() {
        port_.PlugIn();
        plugged_ = true;
    }

    std::string RecordOf(const Step& step) const {
        const std::size_t serial = terminal_.records.size();
        if (step.op == Op::StoreWide) return WideRecord(serial, step.a);
        if (step.op == Op::StoreOdd) return OddRecord(serial, step.a);
        return PlainRecord(serial);
    }

    // Clear or Set time pressed: asked of the poll when it takes it.
    void Press(Op op) {
        if (op == Op::Clear) {
            clearAsked_ = poll_.AskClear() || clearAsked_;
        } else {
            clockAsked_ = poll_.AskClock() || clockAsked_;
        }
    }

    void Tick(std::uint64_t afterMs) {
        ++ticks_;
        nowMs_ += afterMs;
        tick_ = TickSeen{};
        tick_.connecting = std::exchange(connectTickDue_, false);
        tick_.portTrouble = !plugged_ || (deadHandle_ && port_.IsOpen());
        Trail::Note("tick " + std::to_string(ticks_) + (tick_.connecting ? " (Connect's)" : ""));
        inTick_ = true;
        poll_.Tick(nowMs_);
        inTick_ = false;
        if (!port_.IsOpen()) deadHandle_ = false;
        TickEnded();
    }

    void TickEnded() {
        if (tick_.connecting) {
            if (!tick_.connectedShown) {
                Fail("Connect's exchanges ended without the connected buttons");
            }
            judge_.ConnectDone();
            return;
        }
        // What was asked is carried out in the tick that takes it, or dropped with the port.
        if (clockAsked_ && !tick_.portTrouble) Fail("Set time asked and not on the wire");
        clockAsked_ = false;
        clearAsked_ = false;
        EraseTold();
    }

    // An erase carried out, with nothing after it but clean replies, is told by them: the Clear
    // that sent it has ended by the tick's end or the next erase.
    void EraseTold() const {
        if (tick_.erase && tick_.erase->carriedOut && tick_.erase->soundSince &&
            !tick_.erase->shown) {
            Fail("an erase carried out and the counts after it clean, and the log not cleared");
        }
    }

    // The ticks the timer runs at once when asked, one after another.
    void TicksAsked() {
        while (poll_.TickAsked()) Tick(kRunSoonMs);
    }

    void Connect() {
        judge_.SessionEnds();
        clockAsked_ = clearAsked_ = false;
        Trail::Note("Connect");
        poll_.Connect();
        // The port that does not open leaves no link.
        if (!port_.IsOpen()) return;
        deadHandle_ = false;
        judge_.SessionStarts();
        connectTickDue_ = true;
        TicksAsked();
    }

    void Disconnect() {
        Trail::Note("Disconnect");
        poll_.Disconnect();
        judge_.SessionEnds();
        clockAsked_ = clearAsked_ = false;
        deadHandle_ = false;
    }

    void Unplug() {
        Trail::Note("adapter out");
        port_.Unplug();
        if (port_.IsOpen()) deadHandle_ = true;
        plugged_ = false;
        if (inTick_) tick_.portTrouble = true;
    }

    void LoseMemory() {
        judge_.MemoryGoes();
        terminal_.NewMemory();
        Disturbed();
    }

    void Replace(std::uint8_t records, std::uint64_t at) {
        LoseMemory();
        for (unsigned i = 0; i < records % 8u; ++i) {
            terminal_.Store(PlainRecord(terminal_.records.size()), at);
        }
    }

    // A memory changed after an erase: what the poll reads next no longer tells the erase alone.
    void Disturbed() {
        if (inTick_ && tick_.erase) tick_.erase->soundSince = false;
    }

    // Undisturbed ticks: a terminal that answers, on an adapter that is in, with a link.
    void Settle() {
        Trail::Note("undisturbed");
        settling_ = true;
        terminal_.silent = false;
        if (!plugged_) PlugIn();
        if (!judge_.Live()) Connect();
        // Caught up, and still so two ticks on: where the poll may start from either place, the
        // one it takes may owe more.
        const unsigned most = 16 + 6 * judge_.Skippables();
        for (unsigned ticks = 0, caughtUp = 0; caughtUp < 2; ++ticks) {
            if (ticks == most) Fail("the poll did not catch up on an undisturbed line");
            Tick(kTimerPeriodMs);
            caughtUp = judge_.CaughtUp() ? caughtUp + 1 : 0;
        }
        settling_ = false;
    }

    void OnFrame(const std::string& bytes) {
        if (!inTick_) Fail("a frame outside any tick");
        const std::uint64_t frameNumber = ++terminal_.frames;
        ++tick_.frames;
        const std::optional<Frame> frame = ReadFrame(bytes);
        Trail::Note("frame " + std::to_string(frameNumber) + ": " + Shown(bytes));
        if (!frame) Fail("a frame of no form the terminal knows");
        // The request the frame carries out was taken before anything pressed while it goes out.
        if (frame->kind == FrameKind::Clock) {
            if (!clockAsked_) Fail("Set time on the wire with none asked");
            clockAsked_ = false;
        }
        if (frame->kind == FrameKind::Erase) {
            if (!clearAsked_) Fail("an erase frame with no Clear asked");
            clearAsked_ = false;
        }
        Step shape;
        unpluggedNow_ = false;
        while (!settling_ && !steps_.empty() && AtFrame(steps_.front().op)) {
            Step step = std::move(steps_.front());
            steps_.pop_front();
            ++tick_.steps;
            if (!BeforeTheAnswer(step.op)) {
                shape = std::move(step);
                break;
            }
            HappensNow(step, frameNumber);
        }
        tick_.mostRecords = std::max<std::size_t>(tick_.mostRecords, terminal_.Size());
        if (tick_.frames > (256 + 16 * tick_.mostRecords) * (1 + tick_.steps)) {
            Fail("a tick that sends frames without end");
        }
        sent_ = Answer(*frame, shape, frameNumber);
        Trail::Note(std::string("  answered") + (sent_.lineError ? " with a line error" : "") +
                    ": " + Shown(sent_.bytes));
        if (tick_.erase && frame->kind != FrameKind::Erase && !sent_.clean) Disturbed();
    }

    void HappensNow(const Step& step, std::uint64_t frameNumber) {
        switch (step.op) {
            case Op::StoreNow:
                terminal_.Store(PlainRecord(terminal_.records.size()), frameNumber);
                Disturbed();
                break;
            case Op::EmptyNow:
                LoseMemory();
                break;
            case Op::ReplaceNow:
                Replace(step.a, frameNumber);
                break;
            case Op::ClearNow:
                Press(Op::Clear);
                break;
            case Op::ClockNow:
                Press(Op::Clock);
                break;
            default:
                Unplug();
                unpluggedNow_ = true;
                Disturbed();
                break;
        }
    }

    // What the terminal makes of the frame, and its reply as the input shapes it on the wire.
    Sent Answer(const Frame& frame, const Step& shape, std::uint64_t frameNumber) {
        const bool hears =
            !terminal_.silent && (!terminal_.awaitingSelect || frame.kind == FrameKind::Select);
        std::optional<std::string> reply;
        switch (frame.kind) {
            case FrameKind::Select:
                if (hears) terminal_.awaitingSelect = false;
                reply = terminal_.Reply('D', "00");
                break;
            case FrameKind::Count:
                reply = terminal_.CountReply();
                break;
            case FrameKind::Record:
                reply = terminal_.RecordReply(frame.index);
                break;
            case FrameKind::Erase:
                Erase(hears && !terminal_.refusing && shape.op != Op::Refuse, frameNumber);
                reply = terminal_.Reply('E', "\x06");
                break;
            case FrameKind::Clock:
                reply = terminal_.Reply('S', "\x06");
                break;
        }
        if (!hears || unpluggedNow_) reply.reset();
        Sent sent = Shape(reply, shape);
        NoCoincidences(frame, sent);
        sent.clean = Clean(frame.kind, sent);
        Remember(frame, sent);
        NoteHowItEnded(frame.kind, sent);
        if (const auto field = GarbledField(frame, sent)) judge_.Garbled(frame.index, *field);
        for (const std::string& field : FieldsPastAnStxItHolds(frame, sent)) {
            judge_.Garbled(frame.index, field);
        }
        if (tick_.connecting &&
            (frame.kind == FrameKind::Count || frame.kind == FrameKind::Record)) {
            judge_.ConnectRead({frame.kind, frame.index, terminal_.Size(), terminal_.memory.id,
                                sent.clean, StartInDoubt(sent.truth)});
        }
        return sent;
    }

    void Erase(bool carriedOut, std::uint64_t frameNumber) {
        EraseTold();
        EraseSeen erase;
        erase.carriedOut = carriedOut;
        // The adapter pulled as the frame went out leaves nothing to tell the erase by.
        erase.soundSince = carriedOut && !unpluggedNow_;
        erase.heldOnlyItsOwn = true;
        for (std::uint32_t index = 0; index < terminal_.Size(); ++index) {
            erase.heldOnlyItsOwn =
                erase.heldOnlyItsOwn && terminal_.At(index).storedAt == frameNumber;
        }
        tick_.erase = erase;
        Trail::Note(carriedOut ? "  erased" : "  erase refused");
        if (!carriedOut) return;
        judge_.Erased(frameNumber);
        terminal_.NewMemory();
    }

    static Sent Shape(const std::optional<std::string>& reply, const Step& shape) {
        Sent sent;
        if (!reply) return sent;
        sent.bytes = sent.truth = *reply;
        switch (shape.op) {
            case Op::Mute:
                sent.bytes.clear();
                break;
            case Op::LineError:
                sent.lineError = true;
                break;
            case Op::Cut:
                sent.bytes.resize(shape.a % sent.bytes.size());
                break;
            case Op::Noise: {
                // Noise ahead of a reply, not in its place: the reply follows it whole, with room
                // for it in the buffer.
                const std::size_t room = product::kBufferSize - 1;
                const std::size_t most =
                    sent.bytes.size() < room ? room - sent.bytes.size() : std::size_t{0};
                sent.bytes = shape.bytes.substr(0, most) + sent.bytes;
                break;
            }
            case Op::Flip: {
                const std::size_t at = shape.a % sent.bytes.size();
                sent.bytes[at] = static_cast<char>(sent.bytes[at] ^ (1u << (shape.b % 8u)));
                sent.flippedAt = at;
                break;
            }
            default:
                break;
        }
        return sent;
    }

    // Damage that no reading could tell from the truth, or that the log could not tell apart, is
    // sent as a line error instead.
    void NoCoincidences(const Frame& frame, Sent& sent) const {
        if (sent.lineError || sent.bytes.empty() || sent.bytes == sent.truth) return;
        const char* why = nullptr;
        if (RepeatsEarlierDamage(frame, sent)) {
            why = "reads as earlier damage did";
        } else if (const auto field = GarbledField(frame, sent);
                   field && terminal_.byField.count(*field) != 0) {
            why = "garbled into another record's first field";
        }
        if (!why) return;
        Trail::Note(std::string("  (") + why + ": " + Shown(sent.bytes) + ")");
        sent.lineError = true;
    }

    // Noise on a real line is independent: a damaged reply never reads alike and wrong with an
    // earlier damaged reply to the same frame, while the terminal's reply stays what it was;
    // repeated damage is what no reading can tell from the truth. Nor does one read as the reply
    // just before it when the terminal's reply has changed since.
    bool RepeatsEarlierDamage(const Frame& frame, const Sent& sent) const {
        const auto found = replies_.find({frame.kind, frame.index});
        if (found == replies_.end()) return false;
        const ReplyHistory& history = found->second;
        auto alikeAndWrong = [&](const std::string& earlier) {
            return ReadAlikeAndWrong(frame.kind, sent, earlier);
        };
        if (!history.last.lineError && alikeAndWrong(history.last.bytes)) return true;
        return history.truth == sent.truth &&
               std::any_of(history.wrong.begin(), history.wrong.end(), alikeAndWrong);
    }

    static bool ReadAlikeAndWrong(FrameKind kind, const Sent& sent, const std::string& earlier) {
        if (kind == FrameKind::Count) {
            const std::optional<std::uint32_t> count = CountAsRead(sent.bytes);
            return count && count == CountAsRead(earlier) && count != CountAsRead(sent.truth);
        }
        return kind == FrameKind::Record && RecordsReadAlike(sent.bytes, earlier) &&
               !RecordsReadAlike(sent.bytes, sent.truth);
    }

    void Remember(const Frame& frame, const Sent& sent) {
        if (frame.kind != FrameKind::Count && frame.kind != FrameKind::Record) return;
        ReplyHistory& history = replies_[{frame.kind, frame.index}];
        if (!sent.truth.empty() && sent.truth != history.truth) {
            history.truth = sent.truth;
            history.wrong.clear();
        }
        const bool damaged = !sent.lineError && !sent.bytes.empty() && sent.bytes != sent.truth;
        if (damaged && history.wrong.size() < kMostWrongReadingsKept) {
            history.wrong.push_back(sent.bytes);
        }
        history.last = sent;
    }

    // Read whole, and as the terminal sent it but for the head bytes the poll leaves to each
    // terminal and bytes past the buffer.
    bool Clean(FrameKind kind, const Sent& sent) const {
        if (sent.lineError || sent.bytes.empty() || !ReadWhole(kind, sent.bytes)) return false;
        if (sent.bytes.size() != sent.truth.size()) return false;
        for (std::size_t at = 0; at < sent.bytes.size(); ++at) {
            if (sent.bytes[at] != sent.truth[at] && !LeftToTheTerminal(kind, at)) return false;
        }
        return true;
    }

    // A reply that ends with its end byte is read whole at once; one that goes quiet without it,
    // only once the poll has met enough of those in a row to take the terminal for one that ends
    // its replies so.
    bool ReadWhole(FrameKind kind, const std::string& bytes) const {
        const std::size_t seen = std::min(bytes.size(), product::kBufferSize);
        if (seen == product::kBufferSize || EndsWithEndByte(bytes)) return true;
        return quietEndsInARow_ >= product::kQuietRepliesBeforeQuietEnds &&
               seen >= ShortestQuietReply(kind);
    }

    static std::size_t ShortestQuietReply(FrameKind kind) {
        return kind == FrameKind::Count ? product::kShortestQuietCountReply : 1;
    }

    // What the poll learns of how the terminal ends its replies. A reply that came with a line
    // error may or may not teach it: it is taken to teach the end byte, and never the quiet.
    void NoteHowItEnded(FrameKind kind, const Sent& sent) {
        const std::size_t seen = std::min(sent.bytes.size(), product::kBufferSize);
        if (seen == 0) return;
        if (EndsWithEndByte(sent.bytes)) {
            quietEndsInARow_ = 0;
        } else if (!sent.lineError && seen < product::kBufferSize &&
                   seen >= ShortestQuietReply(kind)) {
            ++quietEndsInARow_;
        }
    }

    // The first field a flipped bit made of a record's, where it flipped inside it or its ','.
    // A record that holds an STX, read with damage ahead of it in two replies or more: readings
    // that differ ahead of an STX and agree from it on are what noise ahead of a reply makes, and
    // no reading can tell them apart, so the field read from that STX may reach the log for it.
    std::vector<std::string> FieldsPastAnStxItHolds(const Frame& frame, const Sent& sent) const {
        std::vector<std::string> fields;
        if (sent.lineError || !sent.flippedAt || frame.kind != FrameKind::Record) return fields;
        const auto history = replies_.find({frame.kind, frame.index});
        if (history == replies_.end() || history->second.wrong.size() < 2) return fields;
        const std::string& truth = sent.truth;
        for (std::size_t stx = truth.find('\x02', *sent.flippedAt + 1); stx != std::string::npos;
             stx = truth.find('\x02', stx + 1)) {
            if (const auto field = FirstFieldAsRead(truth.substr(stx))) fields.push_back(*field);
        }
        return fields;
    }

    std::optional<std::string> GarbledField(const Frame& frame, const Sent& sent) const {
        if (sent.lineError || !sent.flippedAt || frame.kind != FrameKind::Record ||
            frame.index >= terminal_.Size()) {
            return std::nullopt;
        }
        const StoredRecord& record = terminal_.At(frame.index);
        const std::size_t comma = record.text.find(',');
        const std::size_t at = *sent.flippedAt;
        if (comma == std::string::npos || at < kRecordHead || at > kRecordHead + comma) {
            return std::nullopt;
        }
        const std::optional<std::string> field = FirstFieldAsRead(sent.bytes);
        if (!field || *field == record.field) return std::nullopt;
        return field;
    }

    std::deque<Step> steps_;
    Terminal terminal_;
    Judge judge_{terminal_};
    product::Port port_;
    product::Poll poll_{port_, *this};

    std::uint64_t nowMs_ = 0;
    unsigned ticks_ = 0;
    bool inTick_ = false;
    bool connectTickDue_ = false;
    bool settling_ = false;
    TickSeen tick_;
    Sent sent_;
    bool unpluggedNow_ = false;
    bool plugged_ = true;
    // The port is open on a handle the adapter took with it.
    bool deadHandle_ = false;
    // Asked of the poll and not yet on the wire.
    bool clockAsked_ = false;
    bool clearAsked_ = false;
    // Replies in a row, as the poll met them, that went quiet without an end byte; it starts out
    // taking replies to end so.
    unsigned quietEndsInARow_ = product::kQuietRepliesBeforeQuietEnds;
    // The replies to each count and record frame, by its kind and index.
    struct ReplyHistory {
        // What the terminal sends, and the damaged replies since it last changed.
        std::string truth;
        std::vector<std::string> wrong;
        Sent last;
    };
    static constexpr std::size_t kMostWrongReadingsKept = 32;
    std::map<std::pair<FrameKind, std::uint32_t>, ReplyHistory> replies_;
};

}  // namespace
}  // namespace px340

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace px340;
    Trail::Clear();
    Run run(Parse(data, size));
    run.Play();
    // To see what a seed does: FUZZ_TICK_TRAIL=1 fuzz_tick SEED.
    static const bool show = std::getenv("FUZZ_TICK_TRAIL") != nullptr;
    if (show) Trail::Print();
    return 0;
}
