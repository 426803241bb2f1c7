// Any bytes from the line, cut into reads anyhow, into the stand-in's frame splitter and into a
// whole line of terminals: the frames are the same however the bytes were cut, each one is STX
// to CR and no longer than a frame can be, and the line answers without ever falling over.
//
// The input is a header of kHeaderSize bytes that sets up the line, then the bytes on the wire.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "standin/FrameSplitter.h"
#include "standin/Line.h"

namespace px340::standin {
namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_splitter: broken: %s\n", what);
    std::abort();
}

#define CHECK(condition)                    \
    do {                                    \
        if (!(condition)) Fail(#condition); \
    } while (0)

constexpr std::size_t kHeaderSize = 10;

struct Header {
    std::uint8_t bytes[kHeaderSize] = {};

    int FirstId() const { return bytes[0]; }
    int SecondId() const { return bytes[1]; }
    Behaviour Behaviours() const {
        Behaviour b;
        b.delay = Millis{static_cast<std::int8_t>(bytes[2]) * 10};
        b.pieces = static_cast<std::int8_t>(bytes[3]);
        b.pieceGap = Millis{bytes[4] % 64};
        b.garbage = bytes[5] % 32;
        b.silent = (bytes[5] & 0x80) != 0;
        return b;
    }
    // The gap's two spare bits: at wire speed or not, and at a slow baud rate or the usual one.
    Pace LinePace() const {
        Pace pace;
        pace.paced = (bytes[4] & 0x80) != 0;
        pace.baud = (bytes[4] & 0x40) != 0 ? 300 : 19200;
        return pace;
    }
    Millis GeneratorPeriod() const { return Millis{(bytes[6] & 0x7F) * 100}; }
    std::size_t GeneratorBatch() const { return (bytes[6] >> 7) + 1u; }
    std::size_t StoredAtStart() const { return bytes[7] % 16; }
    RecordShape Shape() const { return static_cast<RecordShape>((bytes[7] >> 4) % 3); }
    std::uint32_t CutSeed() const { return bytes[8] | (bytes[9] << 8); }
};

// Where the reads are cut, and the time that passes between them: from a small generator seeded
// by the input, so that every cut is reachable without the cuts taking up the input.
class Cuts {
  public:
    explicit Cuts(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::vector<std::string_view> Split(std::string_view bytes) {
        std::vector<std::string_view> reads;
        while (!bytes.empty()) {
            // Empty reads too: a read may bring nothing.
            const std::size_t length = std::min<std::size_t>(Next() % 24, bytes.size());
            reads.push_back(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
        return reads;
    }

  private:
    std::uint32_t state_;
};

// The frames by their definition: from each STX to the next CR, when no STX comes between and
// the frame is no longer than kMaxFrameLength.
std::vector<std::string> FramesIn(std::string_view bytes) {
    std::vector<std::string> frames;
    for (std::size_t start = 0; start < bytes.size(); ++start) {
        if (bytes[start] != kStx) continue;
        const std::size_t end = bytes.find_first_of(std::string_view("\x02\r", 2), start + 1);
        if (end == std::string_view::npos || bytes[end] != kCr) continue;
        if (end - start + 1 <= kMaxFrameLength)
            frames.emplace_back(bytes.substr(start, end - start + 1));
    }
    return frames;
}

void CheckFrame(const std::string& frame) {
    CHECK(frame.size() >= 2 && frame.size() <= kMaxFrameLength);
    CHECK(frame.front() == kStx && frame.back() == kCr);
    CHECK(frame.find(kStx, 1) == std::string::npos);
    CHECK(frame.find(kCr) == frame.size() - 1);
}

struct Split {
    std::vector<std::string> frames;
    std::size_t discarded = 0;
};

Split FeedSplitter(const std::vector<std::string_view>& reads) {
    FrameSplitter splitter;
    Split split;
    for (std::string_view read : reads) {
        for (std::string& frame : splitter.Feed(read)) {
            CheckFrame(frame);
            split.frames.push_back(std::move(frame));
        }
    }
    // A last STX drops the frame left unfinished, so that every byte is accounted for.
    CHECK(splitter.Feed(std::string_view("\x02", 1)).empty());
    split.discarded = splitter.DiscardedBytes();
    return split;
}

void CheckSplitter(std::string_view bytes, Cuts& cuts) {
    const Split whole = FeedSplitter({bytes});
    std::vector<std::string_view> oneByOne;
    for (std::size_t i = 0; i < bytes.size(); ++i) oneByOne.push_back(bytes.substr(i, 1));
    const Split single = FeedSplitter(oneByOne);
    const Split cut = FeedSplitter(cuts.Split(bytes));

    CHECK(whole.frames == FramesIn(bytes));
    CHECK(single.frames == whole.frames && cut.frames == whole.frames);
    CHECK(single.discarded == whole.discarded && cut.discarded == whole.discarded);
    std::size_t inFrames = 0;
    for (const std::string& frame : whole.frames) inFrames += frame.size();
    CHECK(inFrames + whole.discarded == bytes.size());
}

void SetUp(Line& line, const Header& header, Millis now) {
    line.SetPace(header.LinePace());
    line.AddTerminal(header.FirstId());
    try {
        line.AddTerminal(header.SecondId());
    } catch (const std::invalid_argument&) {
        // The same ID twice: the line keeps one terminal.
    }
    for (std::size_t i = 0; i < line.TerminalCount(); ++i) {
        Terminal& terminal = line.TerminalAt(i);
        terminal.Behaviours() = header.Behaviours();
        terminal.ShapeNextRecord(header.Shape());
        terminal.StoreBurst(header.StoredAtStart(), now);
        if (header.GeneratorPeriod() > Millis{0}) {
            terminal.StartGenerator(header.GeneratorPeriod(), now, header.GeneratorBatch());
        }
    }
}

std::vector<ReplyChunk> Drain(Line& line, Millis now) {
    line.Advance(now);
    std::vector<ReplyChunk> chunks = line.TakeDueChunks(now);
    for (const ReplyChunk& chunk : chunks) CHECK(chunk.due <= now);
    CHECK(std::is_sorted(chunks.begin(), chunks.end(),
                         [](const ReplyChunk& a, const ReplyChunk& b) { return a.due < b.due; }));
    const std::optional<Micros> wakeUp = line.NextWakeUp();
    CHECK(!wakeUp || *wakeUp > now);
    CHECK(line.PendingChunks() == 0 || wakeUp.has_value());
    return chunks;
}

std::vector<std::string> JournalFrames(const Line& line) {
    std::vector<std::string> frames;
    for (const ReceivedFrame& frame : line.Frames().Frames()) frames.push_back(frame.bytes);
    return frames;
}

bool SameChunks(const std::vector<ReplyChunk>& a, const std::vector<ReplyChunk>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
               return x.due == y.due && x.bytes == y.bytes;
           });
}

// At one moment, all the bytes in one read or cut into many: the same journal, the same replies.
void CheckLineAtOneMoment(std::string_view bytes, const Header& header, Cuts& cuts) {
    const Millis now{1000};
    const Millis later{now + Millis{100000}};
    Line whole, cut;
    SetUp(whole, header, now);
    SetUp(cut, header, now);
    whole.Receive(bytes, now);
    for (std::string_view read : cuts.Split(bytes)) cut.Receive(read, now);
    CHECK(JournalFrames(whole) == FramesIn(bytes));
    CHECK(JournalFrames(cut) == JournalFrames(whole));
    const std::vector<ReplyChunk> wholeReplies = Drain(whole, now);
    const std::vector<ReplyChunk> cutReplies = Drain(cut, now);
    CHECK(SameChunks(wholeReplies, cutReplies));
    CHECK(SameChunks(whole.TakeDueChunks(later), cut.TakeDueChunks(later)));
}

// Reads spread over time, the generators storing and the replies going out between them.
void CheckLineOverTime(std::string_view bytes, const Header& header, Cuts& cuts) {
    Millis now{0};
    Line line;
    SetUp(line, header, now);
    Micros lastDue{0};
    for (std::string_view read : cuts.Split(bytes)) {
        now += Millis{cuts.Next() % 100};
        line.Receive(read, now);
        for (const ReplyChunk& chunk : Drain(line, now)) {
            CHECK(chunk.due >= lastDue);
            lastDue = chunk.due;
        }
    }
    CHECK(JournalFrames(line) == FramesIn(bytes));
}

}  // namespace
}  // namespace px340::standin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace px340::standin;
    Header header;
    const std::size_t headerBytes = std::min(size, kHeaderSize);
    std::copy(data, data + headerBytes, header.bytes);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + headerBytes,
                                 size - headerBytes);

    Cuts cuts(header.CutSeed());
    CheckSplitter(bytes, cuts);
    CheckLineAtOneMoment(bytes, header, cuts);
    CheckLineOverTime(bytes, header, cuts);
    return 0;
}
