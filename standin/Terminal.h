// One stand-in terminal: its ID, its record memory, its clock and the ways a test makes it
// misbehave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "standin/Clock.h"
#include "standin/Commands.h"

namespace px340::standin {

// Indices travel as four hex digits.
constexpr std::size_t kMaxRecords = 0xFFFF;
// The utility's reply buffer holds a first field of at most this many bytes before its ','.
constexpr std::size_t kLongFirstFieldLength = 247;

// The byte after the echoed index of a record reply; the first field starts right after it. The
// utility reads nothing before the first field, so a terminal may send any byte there.
constexpr char kRecordSeparator = ':';
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;

constexpr std::uint32_t kDefaultFaultSeed = 1;

// How the next stored record is bent to test the utility's handling of odd records.
enum class RecordShape { Plain, NoComma, LongFirstField };

struct Behaviour {
    Millis delay{0};
    bool silent = false;
    // A reply goes out in this many pieces, `pieceGap` apart.
    int pieces = 1;
    Millis pieceGap{10};
    // Noise bytes written just before each reply.
    std::size_t garbage = 0;
    // Erase frames are acknowledged as usual, but the records stay: a terminal that refuses.
    bool refuseErase = false;
    // Replies go out without their closing CR, as from a terminal that ends them by falling
    // quiet.
    bool withoutCr = false;
    // The share of replies, in percent, that `delay` and `garbage` apply to, each reply chosen at
    // random from the terminal's seed, so that a run can be repeated; 100 is every reply.
    int faultPercent = 100;
    // Each record reply carries, in place of kRecordSeparator, a byte that changes from reply to
    // reply, as a terminal's status would: a reader that takes that byte for part of the reply's
    // form stumbles on it.
    bool changingStatusByte = false;
};

// The barcode-like first field of the generated record number `sequence` of terminal `id`: 13
// digits, "2", the ID in three digits, the sequence in eight, and an EAN-13 check digit.
std::string GeneratedFirstField(int id, std::uint32_t sequence);

class Terminal {
  public:
    using StoredListener =
        std::function<void(const Terminal&, std::size_t index, const std::string& record)>;

    explicit Terminal(int id);

    int Id() const { return id_; }
    bool IsSelected() const { return selected_; }
    Behaviour& Behaviours() { return behaviour_; }
    const Behaviour& Behaviours() const { return behaviour_; }

    // The reply the terminal sends, if any, before delays, pieces or silence are applied.
    std::optional<std::string> Answer(const Command& command, Millis now);

    std::size_t RecordCount() const { return records_.size(); }
    const std::vector<std::string>& Records() const { return records_; }
    // Stores one record line, its fields joined by ','; false when the memory is full.
    bool StoreRecord(std::string line);
    // A lone first field gets the terminal's time stamp and a quantity of 1, as a scan would.
    bool StoreScan(const std::string& firstField, Millis now);
    // A generated record: a first field from GeneratedFirstField, a time stamp and a quantity.
    bool StoreGenerated(Millis now);
    void StoreBurst(std::size_t count, Millis now);
    // Empties the memory as the terminal's own keypad does: no frame, no reply.
    void Erase() { records_.clear(); }
    // Comes back from a power cut: records, clock and generator survive, the selection does not,
    // so the terminal answers nothing until it is selected again.
    void Restart() { selected_ = false; }
    void ShapeNextRecord(RecordShape shape) { nextShape_ = shape; }
    // Each of the next `replies` record replies goes out with one bit flipped in its record's
    // last field, as noise on a line without parity leaves it: the frame stays well formed and
    // only the record is wrong. A reply with no byte in a last field (a missing record's, one
    // ending in ',') and a reply a silent terminal withholds leave the flip for the next.
    void FlipNextRecordReplies(std::size_t replies = 1) { flipsPending_ = replies; }
    std::size_t FlipsPending() const { return flipsPending_; }
    // Starts the choice of the replies that the delay and the noise apply to afresh.
    void SeedFaults(std::uint32_t seed) { faultDice_.seed(seed); }
    // Whether the next reply gets the delay and the noise, as `faultPercent` says.
    bool NextReplyFaulty();
    std::uint32_t GeneratedSoFar() const { return sequence_; }

    // Stores `batch` generated records every `period` from `now` on, as Advance reaches them.
    void StartGenerator(Millis period, Millis now, std::size_t batch = 1);
    void StopGenerator() { generatorPeriod_ = Millis{0}; }
    std::optional<Millis> NextGeneratorStore() const;
    void Advance(Millis now);

    void SetClock(const CalendarTime& time, Millis now) { clock_.Set(time, now); }
    CalendarTime ClockAt(Millis now) const { return clock_.At(now); }

    void SetStoredListener(StoredListener listener) { listener_ = std::move(listener); }

  private:
    std::optional<std::string> AnswerSelect(const Command& command);
    std::string AnswerCount() const;
    std::string AnswerRecord(const Command& command);
    char NextStatusByte();
    std::string AnswerSetClock(const Command& command, Millis now);
    std::string ApplyShape(std::string line);

    int id_;
    bool selected_ = false;
    Behaviour behaviour_;
    std::vector<std::string> records_;
    RecordShape nextShape_ = RecordShape::Plain;
    std::size_t flipsPending_ = 0;
    // The status byte of the last record reply that carried one.
    char statusByte_ = 'Z';
    // A generator whose sequence the standard fixes, so a seed repeats a run on any platform.
    std::minstd_rand faultDice_{kDefaultFaultSeed};
    std::uint32_t sequence_ = 0;
    TerminalClock clock_;
    Millis generatorPeriod_{0};
    Millis nextGeneratorStore_{0};
    std::size_t generatorBatch_ = 1;
    StoredListener listener_;
};

}  // namespace px340::standin
