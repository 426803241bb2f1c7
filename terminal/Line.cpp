/*
 * Passes received bytes to the terminals as commands and holds their replies until they are due.
 * Receive cuts the bytes into frames, and Dispatch offers each one that parses to the terminals;
 * Schedule then turns a reply into timed chunks in one queue sorted by due time. Nothing here
 * waits: the caller supplies the time, learns from NextWakeUp when to return, and then uses
 * Advance and TakeDueChunks.
 */
#include "terminal/Line.h"

#include <algorithm>
#include <stdexcept>

namespace px340::standin {

namespace {

std::vector<std::string> SplitIntoPieces(const std::string& bytes, int pieces) {
    // Between one piece and one per byte, so a piece is empty only when there are no bytes at all.
    const std::size_t count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(pieces, 1)),
                                                      1, std::max<std::size_t>(bytes.size(), 1));
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Ten bytes in three pieces end at 3, 6 and 10; the last end is always the full size, so
        // rounding loses nothing.
        const std::size_t end = bytes.size() * (i + 1) / count;
        parts.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return parts;
}

}  // namespace

std::string GarbageBytes(std::size_t count) {
    static constexpr char kNoise[] = {'\x55', '\x7E', '\xAA', '#', '\x11', '\xFF', 'Z', '\x13'};
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes += kNoise[i % sizeof kNoise];
    }
    return bytes;
}

Line::Line(const std::vector<int>& ids) {
    for (int id : ids) {
        AddTerminal(id);
    }
}

Terminal& Line::AddTerminal(int id) {
    if (id < 0 || id > 255) throw std::invalid_argument("terminal ID outside 0..255");
    if (FindTerminal(id)) throw std::invalid_argument("terminal ID already on the line");
    // Held by pointer, so references handed out earlier stay valid when the vector grows.
    terminals_.push_back(std::make_unique<Terminal>(id));
    // A terminal added after SetStoredListener reports its records too.
    if (listener_) terminals_.back()->SetStoredListener(listener_);
    return *terminals_.back();
}

Terminal* Line::FindTerminal(int id) {
    for (const auto& terminal : terminals_) {
        if (terminal->Id() == id) return terminal.get();
    }
    return nullptr;
}

void Line::SetStoredListener(Terminal::StoredListener listener) {
    listener_ = std::move(listener);
    for (const auto& terminal : terminals_) {
        terminal->SetStoredListener(listener_);
    }
}

void Line::Receive(std::string_view bytes, Millis now) {
    for (std::string& frame : splitter_.Feed(bytes)) {
        // Added before Dispatch, so a frame comes ahead of its replies and is kept even when it
        // does not parse.
        journal_.Add(now, frame);
        Dispatch(frame, now);
    }
}

void Line::Dispatch(const std::string& frame, Millis now) {
    const std::optional<Command> command = ParseCommand(frame);
    if (!command) return;
    // The loop goes on after a reply because a Select must reach every terminal: the one named
    // answers, and the others drop their selection.
    for (const auto& terminal : terminals_) {
        std::optional<std::string> reply = terminal->Answer(*command, now);
        if (!reply) continue;
        if (!terminal->Behaviours().silent) journal_.AddReply(*reply);
        Schedule(terminal->Behaviours(), std::move(*reply), now);
    }
}

void Line::Schedule(const Behaviour& behaviour, std::string reply, Millis now) {
    // The terminal has already carried out the command, so a silent one still erases or sets its
    // clock.
    if (behaviour.silent) return;
    const Millis start = now + std::max(behaviour.delay, Millis{0});
    // Noise and reply are cut up as one string. With a delay of 100, a gap of 10 and three pieces,
    // the chunks fall due at 100, 110 and 120 after `now`.
    const std::vector<std::string> parts =
        SplitIntoPieces(GarbageBytes(behaviour.garbage) + reply, behaviour.pieces);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Enqueue({start + behaviour.pieceGap * static_cast<int>(i), parts[i]});
    }
}

void Line::Inject(std::string bytes, Millis now) {
    Enqueue({now, std::move(bytes)});
}

void Line::Enqueue(ReplyChunk chunk) {
    // Finds the place behind chunks with the same due time; going in front of them would reverse
    // the pieces of a reply whose gap is 0.
    const auto later =
        std::upper_bound(pending_.begin(), pending_.end(), chunk.due,
                         [](Millis due, const ReplyChunk& queued) { return due < queued.due; });
    pending_.insert(later, std::move(chunk));
}

void Line::Advance(Millis now) {
    for (const auto& terminal : terminals_) {
        terminal->Advance(now);
    }
}

std::vector<ReplyChunk> Line::TakeDueChunks(Millis now) {
    std::vector<ReplyChunk> due;
    while (!pending_.empty() && pending_.front().due <= now) {
        due.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
    return due;
}

// Generated records are not in the queue, so each terminal is asked as well: a chunk due at 500
// and a store at 300 give 300. Empty when no chunk waits and no generator runs.
std::optional<Millis> Line::NextWakeUp() const {
    std::optional<Millis> earliest;
    if (!pending_.empty()) earliest = pending_.front().due;
    for (const auto& terminal : terminals_) {
        const std::optional<Millis> store = terminal->NextGeneratorStore();
        if (store && (!earliest || *store < *earliest)) earliest = store;
    }
    return earliest;
}

}  // namespace px340::standin
