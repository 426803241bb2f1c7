// A serial line with one or more stand-in terminals on it, as on a bus. Bytes come in with the
// time they arrived; replies go out as chunks with the time they are due, so the I/O shell does
// the waiting and the core stays free of clocks and threads.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/Clock.h"
#include "terminal/FrameSplitter.h"
#include "terminal/Journal.h"
#include "terminal/Terminal.h"

namespace px340::standin {

struct ReplyChunk {
    Millis due;
    std::string bytes;
};

class Line {
  public:
    Line() = default;
    explicit Line(const std::vector<int>& ids);

    // Throws std::invalid_argument for an ID outside 0..255 or one already on the line.
    Terminal& AddTerminal(int id);
    Terminal* FindTerminal(int id);
    // The terminal console commands address when they name none.
    Terminal& FirstTerminal() { return *terminals_.front(); }
    std::size_t TerminalCount() const { return terminals_.size(); }
    Terminal& TerminalAt(std::size_t position) { return *terminals_[position]; }

    void Receive(std::string_view bytes, Millis now);
    // Puts `bytes` on the wire at `now` from no terminal, as a noisy line or a stray device would.
    void Inject(std::string bytes, Millis now);
    // Lets the record generators store what is due by `now`.
    void Advance(Millis now);
    // Removes and returns, in order, the chunks due by `now`.
    std::vector<ReplyChunk> TakeDueChunks(Millis now);
    // The earliest moment something is due: a chunk to write or a record to generate.
    std::optional<Millis> NextWakeUp() const;
    std::size_t PendingChunks() const { return pending_.size(); }

    const Journal& Frames() const { return journal_; }
    Journal& Frames() { return journal_; }
    std::size_t DiscardedBytes() const { return splitter_.DiscardedBytes(); }

    // Called for every record stored on any terminal of the line.
    void SetStoredListener(Terminal::StoredListener listener);

  private:
    void Dispatch(const std::string& frame, Millis now);
    void Schedule(const Behaviour& behaviour, std::string reply, Millis now);
    void Enqueue(ReplyChunk chunk);

    std::vector<std::unique_ptr<Terminal>> terminals_;
    FrameSplitter splitter_;
    Journal journal_;
    // Ordered by due time; chunks due together keep the order they were made in.
    std::deque<ReplyChunk> pending_;
    Terminal::StoredListener listener_;
};

// The noise written before a reply: no STX, CR, ',' or zero, so it only shifts the reply.
std::string GarbageBytes(std::size_t count);

}  // namespace px340::standin
