// A serial line with one or more stand-in terminals on it, as on a bus. Bytes come in with the
// time they arrived; replies go out as chunks with the time they are due, so the I/O shell does
// the waiting and the core stays free of clocks and threads. At wire speed the line's one
// transmitter sends byte after byte at the pace's byte time, each due from its transmission's
// first byte, so a shell that wakes late writes what has fallen due and never drifts.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/Clock.h"
#include "standin/FrameSplitter.h"
#include "standin/Journal.h"
#include "standin/Terminal.h"

namespace px340::standin {

struct ReplyChunk {
    Micros due;
    std::string bytes;
    // The chunk ends a transmission: a reply with its noise, one of its pieces, or injected bytes.
    bool endsTransmission = true;
};

// How fast the line carries bytes: a UART's pace, or none (every byte the moment it is due).
struct Pace {
    bool paced = true;
    long baud = 19200;
    // Start, data, parity and stop bits of one character: 10 for 8N1.
    int bitsPerByte = 10;
    // A terminal's time from a command's last byte to its reply's first.
    Millis turnaround{2};

    // From a transmission's first byte to byte `index` of it.
    Micros Offset(std::size_t index) const;
};

inline constexpr Pace kUnpaced{false, 19200, 10, Millis{0}};

// Gathers the chunks a shell writes back into whole transmissions, so that its log shows each
// transmission on one line, as an unpaced line writes it.
struct SentTransmission {
    std::string bytes;
    // Some chunk of it was not written whole.
    bool lost = false;
    // Adds what the shell wrote of `chunk`; true when that completed a transmission, which
    // `bytes` and `lost` then describe until the next Add.
    bool Add(const ReplyChunk& chunk, std::size_t written);

  private:
    bool complete_ = false;
};

class Line {
  public:
    // A line starts unpaced; a shell sets the pace its options name.
    Line() = default;
    explicit Line(const std::vector<int>& ids);

    void SetPace(const Pace& pace) { pace_ = pace; }
    const Pace& CurrentPace() const { return pace_; }

    // Throws std::invalid_argument for an ID outside 0..255 or one already on the line.
    Terminal& AddTerminal(int id);
    Terminal* FindTerminal(int id);
    // The terminal console commands address when they name none.
    Terminal& FirstTerminal() { return *terminals_.front(); }
    std::size_t TerminalCount() const { return terminals_.size(); }
    Terminal& TerminalAt(std::size_t position) { return *terminals_[position]; }

    void Receive(std::string_view bytes, Micros now);
    // Puts `bytes` on the wire at `now` from no terminal, as a noisy line or a stray device would.
    void Inject(std::string bytes, Micros now);
    // Lets the record generators store what is due by `now`.
    void Advance(Micros now);
    // Removes and returns, in order, the bytes due by `now`: a chunk per transmission reached.
    std::vector<ReplyChunk> TakeDueChunks(Micros now);
    // The earliest moment something is due: a byte to write or a record to generate.
    std::optional<Micros> NextWakeUp() const;
    // Transmissions not yet wholly written, the one on the wire included.
    std::size_t PendingChunks() const;

    const Journal& Frames() const { return journal_; }
    Journal& Frames() { return journal_; }
    std::size_t DiscardedBytes() const { return splitter_.DiscardedBytes(); }

    // Called for every record stored on any terminal of the line.
    void SetStoredListener(Terminal::StoredListener listener);

  private:
    struct Transmission {
        // No byte of it goes out earlier; the transmitter may still be busy then.
        Micros earliest;
        std::string bytes;
    };

    void Dispatch(const std::string& frame, Micros now);
    // A `faulty` reply gets the behaviour's delay and noise.
    void Schedule(const Behaviour& behaviour, std::string reply, Micros now, bool faulty);
    void Enqueue(Transmission transmission);
    bool Sending() const { return sent_ < sending_.bytes.size(); }
    // Puts the first waiting transmission on the wire, behind whatever went before it.
    void StartNext();

    std::vector<std::unique_ptr<Terminal>> terminals_;
    FrameSplitter splitter_;
    Journal journal_;
    Pace pace_ = kUnpaced;
    // Ordered by earliest time; transmissions due together keep the order they were made in.
    std::deque<Transmission> waiting_;
    // The transmission on the wire: `earliest` is its first byte's time; `sent_` bytes are out.
    Transmission sending_{Micros{0}, {}};
    std::size_t sent_ = 0;
    // The next transmission's first byte goes no earlier: one byte time after the last one's.
    Micros wireFreeAt_{0};
    Terminal::StoredListener listener_;
    // The variant of the noise ahead of the next faulty reply; only Schedule, under the line's
    // callers' one thread, moves it on.
    std::uint32_t noiseVariant_ = 0;
};

// The noise written before a reply, the `variant`th: no STX, CR or zero, so it shifts the reply
// without ending it, though a ',' in it may sit where a first field would. As on a real line, it
// changes from one reply to the next, which is what tells it from what the terminal sends.
std::string GarbageBytes(std::size_t count, std::uint32_t variant = 0);

}  // namespace px340::standin
