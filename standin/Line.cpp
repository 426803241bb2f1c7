/*
 * Turns the bytes the line receives into reply bytes with due times. Receive cuts input into
 * frames, journals each one and offers the parsed command to the terminals; an answer is shaped by
 * its terminal's behaviour and queued as one or more transmissions. TakeDueChunks plays that queue
 * out through a single transmitter, one transmission at a time. The caller supplies the time for
 * each step, and asks NextWakeUp after TakeDueChunks how long it may wait.
 */
#include "standin/Line.h"

#include <algorithm>
#include <stdexcept>

namespace px340::standin {

namespace {

// Cuts at size * (i + 1) / count, so piece lengths differ by at most one and the last cut falls at
// the end: 10 bytes in 3 pieces are cut at 3, 6 and 10. The count is held to the number of bytes,
// so only empty input gives an empty piece.
std::vector<std::string> SplitIntoPieces(const std::string& bytes, int pieces) {
    const std::size_t count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(pieces, 1)),
                                                      1, std::max<std::size_t>(bytes.size(), 1));
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = bytes.size() * (i + 1) / count;
        parts.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return parts;
}

}  // namespace

Micros Pace::Offset(std::size_t index) const {
    if (!paced || baud <= 0) return Micros{0};
    // Multiplying before dividing keeps the rounding under a microsecond however long the
    // transmission: at 19200 baud and 10 bits, byte 3 is due at 1562, not at 3 * 520 = 1560.
    return Micros{static_cast<long long>(index) * bitsPerByte * 1000000LL / baud};
}

bool SentTransmission::Add(const ReplyChunk& chunk, std::size_t written) {
    // Cleared here and not on completion, so that the caller can still read the finished
    // transmission.
    if (complete_) {
        bytes.clear();
        lost = false;
    }
    bytes.append(chunk.bytes, 0, written);
    lost = lost || written < chunk.bytes.size();
    complete_ = chunk.endsTransmission;
    return complete_;
}

std::string GarbageBytes(std::size_t count, std::uint32_t variant) {
    static constexpr char kNoise[] = {'\x55', '\x7E', '\xAA', '#', '\x11',
                                      '\xFF', 'Z',    '\x13', ','};
    // Nine bytes, each variant starting four further on: nine variants, all different.
    const std::size_t first = variant % sizeof kNoise * 4;
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes += kNoise[(first + i) % sizeof kNoise];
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
    terminals_.push_back(std::make_unique<Terminal>(id));
    // Terminals added after the listener was set get it too.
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

void Line::Receive(std::string_view bytes, Micros now) {
    for (std::string& frame : splitter_.Feed(bytes)) {
        // Journalled before dispatch, since AddReply appends to the last frame.
        journal_.Add(std::chrono::floor<Millis>(now), frame);
        Dispatch(frame, now);
    }
}

void Line::Dispatch(const std::string& frame, Micros now) {
    const std::optional<Command> command = ParseCommand(frame);
    if (!command) return;
    for (const auto& terminal : terminals_) {
        std::optional<std::string> reply =
            terminal->Answer(*command, std::chrono::floor<Millis>(now));
        if (!reply) continue;
        const Behaviour& behaviour = terminal->Behaviours();
        if (behaviour.withoutCr && !reply->empty() && reply->back() == kCr) reply->pop_back();
        if (!behaviour.silent) journal_.AddReply(*reply);
        Schedule(behaviour, std::move(*reply), now, terminal->NextReplyFaulty());
    }
}

void Line::Schedule(const Behaviour& behaviour, std::string reply, Micros now, bool faulty) {
    if (behaviour.silent) return;
    const Millis turnaround = pace_.paced ? std::max(pace_.turnaround, Millis{0}) : Millis{0};
    const Millis delay = faulty ? std::max(behaviour.delay, Millis{0}) : Millis{0};
    const std::size_t garbage = faulty ? behaviour.garbage : 0;
    Micros start = now + turnaround + delay;
    // Noise counts towards the pieces, so a cut may fall inside it. The variant moves on only when
    // noise is written.
    const std::vector<std::string> parts = SplitIntoPieces(
        GarbageBytes(garbage, garbage > 0 ? noiseVariant_++ : 0) + reply, behaviour.pieces);
    for (const std::string& part : parts) {
        // The gap runs from the end of a piece on the wire to the start of the next.
        const Micros next = start + pace_.Offset(part.size()) + behaviour.pieceGap;
        Enqueue({start, part});
        start = next;
    }
}

void Line::Inject(std::string bytes, Micros now) {
    Enqueue({now, std::move(bytes)});
}

void Line::Enqueue(Transmission transmission) {
    const auto later = std::upper_bound(
        waiting_.begin(), waiting_.end(), transmission.earliest,
        [](Micros earliest, const Transmission& queued) { return earliest < queued.earliest; });
    waiting_.insert(later, std::move(transmission));
}

void Line::Advance(Micros now) {
    for (const auto& terminal : terminals_) {
        terminal->Advance(std::chrono::floor<Millis>(now));
    }
}

void Line::StartNext() {
    sending_ = std::move(waiting_.front());
    waiting_.pop_front();
    // A transmission due while the wire is busy is pushed back: if two are due at 2000 and the
    // first has 3 bytes at 19200 baud and 10 bits, the second starts at 3562.
    sending_.earliest = std::max(sending_.earliest, wireFreeAt_);
    sent_ = 0;
    wireFreeAt_ = sending_.earliest + pace_.Offset(sending_.bytes.size());
}

std::vector<ReplyChunk> Line::TakeDueChunks(Micros now) {
    std::vector<ReplyChunk> due;
    for (;;) {
        if (!Sending()) {
            if (waiting_.empty() || waiting_.front().earliest > now) break;
            StartNext();
        }
        const std::size_t from = sent_;
        while (Sending() && sending_.earliest + pace_.Offset(sent_) <= now) ++sent_;
        // No further byte is due, perhaps because the transmission was only just started behind a
        // busy wire. An empty transmission never counts as Sending, so it gets past this test and
        // leaves as one empty chunk.
        if (sent_ == from && Sending()) break;
        due.push_back({sending_.earliest + pace_.Offset(from),
                       sending_.bytes.substr(from, sent_ - from), !Sending()});
    }
    return due;
}

std::size_t Line::PendingChunks() const {
    return waiting_.size() + (Sending() ? 1 : 0);
}

std::optional<Micros> Line::NextWakeUp() const {
    std::optional<Micros> earliest;
    if (Sending()) {
        earliest = sending_.earliest + pace_.Offset(sent_);
    } else if (!waiting_.empty()) {
        // A waiting transmission may be due before the wire is free; waking at its own time would
        // find no byte to write.
        earliest = std::max(waiting_.front().earliest, wireFreeAt_);
    }
    for (const auto& terminal : terminals_) {
        const std::optional<Millis> store = terminal->NextGeneratorStore();
        if (store && (!earliest || *store < *earliest)) earliest = store;
    }
    return earliest;
}

}  // namespace px340::standin
