#include "link/Exchanges.h"

#include <algorithm>
#include <vector>

namespace px340 {

namespace {

// How often a wait for the rest of a reply looks at the port.
constexpr unsigned kReadStepMs = 5;

// Whether the call went through. A device that has gone takes its handle with it: the handle is
// let go at once, since several drivers keep the COM name from coming back while it is open.
bool Succeeded(LinkState& state, const PortResult& result) {
    if (result.outcome == PortOutcome::DeviceGone) ClosePortLocked(state);
    return !result.Failed();
}

std::size_t ReadInto(LinkState& state, ReplyBuffer& buffer) {
    PortResult read =
        state.port.Read(buffer.bytes + buffer.arrived, sizeof buffer.bytes - buffer.arrived);
    return Succeeded(state, read) ? read.bytes : 0;
}

bool HasRoom(const ReplyBuffer& buffer) {
    return buffer.arrived < sizeof buffer.bytes;
}

bool Within(LinkState& state, std::uint64_t startMs, unsigned boundMs) {
    return state.clock.NowMs() - startMs < boundMs;
}

// Reads on into `buffer`, behind the bytes already there, until `enough` holds of them, the
// buffer is full, `boundMs` have passed since `startMs`, or Disconnect is waiting.
template <typename Enough>
void ReadUntil(LinkState& state, ReplyBuffer& buffer, std::uint64_t startMs, unsigned boundMs,
               Enough enough) {
    while (state.port.IsOpen() && !enough(buffer) && HasRoom(buffer) &&
           Within(state, startMs, boundMs) && !state.cutWaits) {
        state.pause.Milliseconds(kReadStepMs);
        buffer.arrived += ReadInto(state, buffer);
    }
}

// Tells when the line has brought nothing into a buffer for a given time.
class QuietWatch {
  public:
    QuietWatch(Clock& clock, const ReplyBuffer& buffer)
        : clock_(clock), seen_(buffer.arrived), lastByteMs_(clock.NowMs()) {}

    bool WentQuiet(const ReplyBuffer& buffer, unsigned forMs) {
        const std::uint64_t nowMs = clock_.NowMs();
        if (buffer.arrived != seen_) {
            seen_ = buffer.arrived;
            lastByteMs_ = nowMs;
        }
        return nowMs - lastByteMs_ >= forMs;
    }

  private:
    Clock& clock_;
    std::size_t seen_;
    std::uint64_t lastByteMs_;
};

// How long the line must stay quiet before what came is taken to have ended.
unsigned QuietBeforeTheEnd(const LinkState& state) {
    return state.repliesEndWithEndByte ? kEndByteGivenUpMs : kLineQuietMs;
}

// How a reply of one command ends.
struct ReplyForm {
    // Fewer bytes are a reply cut short even when the line goes quiet after them.
    std::size_t shortestWhole;
    // A record's first field may hold CR or LF: one before the reply's ',' ends the reply only when
    // the line stays quiet after it, since the rest of a field follows it at once.
    bool endByteMayBeInFirstField;
};

// Nothing but the line's quiet tells where these end.
constexpr ReplyForm kAnyReply = {1, false};
constexpr ReplyForm kCountReply = {6, false};
// A reply saying no record is there may be shorter than a record's head: it is whole at its
// length.
constexpr ReplyForm kRecordReply = {1, true};

bool EndedAtEndByte(const ReplyBuffer& read, const ReplyForm& form, QuietWatch& watch) {
    if (!form.endByteMayBeInFirstField || RecordReplyHasComma(read)) return true;
    return watch.WentQuiet(read, kLineQuietMs);
}

// Until the reply ends at its end byte, at once, or the line has stayed quiet after it for
// `quietMs` once it holds at least the form's shortest whole reply (fewer are a reply cut short,
// whose rest is waited for). True when it ended by the line going quiet.
bool ReadOn(LinkState& state, ReplyBuffer& buffer, std::uint64_t startMs, unsigned boundMs,
            unsigned quietMs, const ReplyForm& form) {
    QuietWatch watch(state.clock, buffer);
    bool quiet = false;
    ReadUntil(state, buffer, startMs, boundMs, [&](const ReplyBuffer& read) {
        if (ReplyEndsWithEndByte(read)) return EndedAtEndByte(read, form, watch);
        quiet = watch.WentQuiet(read, quietMs) && read.arrived >= form.shortestWhole;
        return quiet;
    });
    return quiet && !ReplyEndsWithEndByte(buffer);
}

// Reads the rest of a reply that has begun and learns from how it ended how this terminal ends
// its replies.
void ReadRestOfReply(LinkState& state, ReplyBuffer& buffer, const ReplyForm& form) {
    const bool endByteExpected = state.repliesEndWithEndByte;
    const bool quiet = ReadOn(state, buffer, state.clock.NowMs(), kRestOfReplyWaitMs,
                              QuietBeforeTheEnd(state), form);
    if (ReplyEndsWithEndByte(buffer)) {
        state.repliesEndWithEndByte = true;
        state.repliesCutInARow = 0;
    }
    if (!quiet) return;
    buffer.lineWentQuiet = !endByteExpected;
    // A reply that lost its end byte is cut. One held up on a loaded PC or in an adapter says
    // nothing of how the terminal ends its replies, and read as ending quiet, a reply that comes
    // in pieces would be taken apart: only a run of them means the terminal stopped sending it.
    if (endByteExpected && ++state.repliesCutInARow >= kCutRepliesBeforeEndingQuiet) {
        state.repliesEndWithEndByte = false;
        state.repliesCutInARow = 0;
    }
}

// Until the first byte of a reply has come.
void AwaitFirstByte(LinkState& state, ReplyBuffer& buffer, unsigned boundMs) {
    ReadUntil(state, buffer, state.clock.NowMs(), boundMs,
              [](const ReplyBuffer& read) { return read.arrived > 0; });
}

// Until a reply that is still owed begins, or is owed no longer.
void AwaitLateReply(LinkState& state, ReplyBuffer& buffer, std::uint64_t startMs) {
    ReadUntil(state, buffer, startMs, kLateReplyWaitMs, [&](const ReplyBuffer& read) {
        return read.arrived > 0 || state.clock.NowMs() >= state.replyOwedUntilMs;
    });
}

// Takes out of the port's input what earlier exchanges left on the line, while the line still
// brings it: a reply that came after its exchange stopped reading, the tail of a long one, or a
// late one that has yet to begin. Written after it, this exchange's frame would have its reply
// read behind those bytes, or in their place. A quiet line that owes nothing costs one read.
void DrainEarlierReplies(LinkState& state) {
    const std::uint64_t startMs = state.clock.NowMs();
    ReplyBuffer left;
    left.arrived = ReadInto(state, left);
    if (left.arrived == 0 && !state.replyStillArriving) {
        if (startMs >= state.replyOwedUntilMs) return;
        AwaitLateReply(state, left, startMs);
        if (left.arrived == 0) return;
    }
    // What is left is read only to take it out of the port's input: a full buffer is emptied
    // and read into again.
    for (;;) {
        ReadOn(state, left, startMs, kLateReplyWaitMs, QuietBeforeTheEnd(state), kAnyReply);
        if (HasRoom(left) || !state.port.IsOpen() || !Within(state, startMs, kLateReplyWaitMs)) {
            return;
        }
        left.arrived = 0;
    }
}

// Asks the line how it has been since the last check. Also the one call that tells a device gone
// on drivers whose reads go on returning nothing, the bench's pty among them.
bool LineWasClean(LinkState& state) {
    const PortResult check = state.port.CheckLine();
    return Succeeded(state, check) && !check.lineError;
}

// Before a write: errors the line reported until now belong to bytes already discarded.
void ClearLineErrors(LinkState& state) {
    LineWasClean(state);
}

void Exchange(LinkState& state, ReplyBuffer& buffer, std::size_t bytesToWrite,
              unsigned firstByteWaitMs, const ReplyForm& form) {
    buffer.arrived = 0;
    buffer.damaged = false;
    buffer.lineWentQuiet = false;
    // Disconnect is waiting for the poll to end: nothing more goes out, and nothing is waited for.
    if (!state.port.IsOpen() || state.cutWaits) return;
    DrainEarlierReplies(state);
    // Whatever arrived since the last read would otherwise be read as this reply, and a line
    // error it brought would be taken for this reply's.
    state.port.DiscardInput();
    ClearLineErrors(state);
    const std::uint64_t writtenAtMs = state.clock.NowMs();
    if (!state.port.IsOpen() || !Succeeded(state, state.port.Write(buffer.bytes, bytesToWrite))) {
        return;
    }
    state.pause.Milliseconds(kExchangePauseMs);
    buffer.arrived = ReadInto(state, buffer);
    if (buffer.arrived == 0 && firstByteWaitMs > 0) AwaitFirstByte(state, buffer, firstByteWaitMs);
    // At 19200 baud a reply of more than about 190 bytes outlasts the pause; one that has begun
    // is read to its end before anything in it is looked at. A reply that has not begun, or
    // that has ended with its end byte, costs no more than the pause.
    if (buffer.arrived > 0) ReadRestOfReply(state, buffer, form);
    state.replyStillArriving = buffer.arrived > 0 && !ReplyHasEnded(buffer);
    state.replyOwedUntilMs = buffer.arrived == 0 ? writtenAtMs + kLateReplyStartMs : 0;
    if (!state.port.IsOpen() || !LineWasClean(state)) {
        // Nothing of a damaged reply is read: with no byte counted as arrived, it reads as none.
        buffer.damaged = state.port.IsOpen();
        buffer.arrived = 0;
    }
}

}  // namespace

void ExchangeLocked(LinkState& state, ReplyBuffer& buffer, std::size_t bytesToWrite,
                    unsigned firstByteWaitMs) {
    Exchange(state, buffer, bytesToWrite, firstByteWaitMs, kAnyReply);
}

namespace {

// A command's frame and its reply, in a buffer of the exchange's own.
template <typename Formatter, typename... Parameters>
ReplyBuffer ExchangeFrameLocked(LinkState& state, unsigned firstByteWaitMs, const ReplyForm& form,
                                Formatter format, const Parameters&... parameters) {
    ReplyBuffer buffer;
    Exchange(state, buffer, format(buffer, parameters...), firstByteWaitMs, form);
    return buffer;
}

}  // namespace

void SelectExchangeLocked(LinkState& state, std::uint32_t terminalId, unsigned firstByteWaitMs) {
    ExchangeFrameLocked(state, firstByteWaitMs, kAnyReply, FormatSelectFrame, terminalId);
}

CountReply CountExchangeLocked(LinkState& state, unsigned firstByteWaitMs) {
    const ReplyBuffer buffer =
        ExchangeFrameLocked(state, firstByteWaitMs, kCountReply, FormatCountFrame);
    const CountReading reading = ReadCountReply(buffer);
    CountReply reply;
    reply.count = reading.count;
    reply.silent = buffer.arrived == 0 && !buffer.damaged;
    reply.wellFormed = reading.wellFormed;
    return reply;
}

void EraseExchangeLocked(LinkState& state) {
    ExchangeFrameLocked(state, 0, kAnyReply, FormatEraseFrame);
}

void SetClockExchangeLocked(LinkState& state, const ClockTime& time) {
    ExchangeFrameLocked(state, 0, kAnyReply, FormatSetClockFrame, time);
}

namespace {

// A record as the reply read from `start` gives it.
RecordRead RecordFrom(const ReplyBuffer& buffer, std::size_t start) {
    const FirstField field = FindFirstField(buffer, start);
    RecordRead read;
    read.whole = ReplyIsWhole(buffer);
    if (read.whole) {
        read.stored = StoredInReply(buffer, start);
        read.length = ReplyLength(buffer, start);
    }
    // A reading that stopped short of the reply's end may be noise alone, with the reply behind it
    // still on its way: its first field is not handed on, and the record is asked for again.
    if (field.found && read.whole) {
        read.kind = RecordReply::Line;
        read.line = MakeRecordLine(field.begin, field.length);
    } else if (read.whole) {
        read.kind = RecordReply::Unreadable;
    }
    return read;
}

ReplyBuffer ReadRecordReply(LinkState& state, std::uint32_t index, unsigned firstByteWaitMs) {
    ReplyBuffer buffer;
    Exchange(state, buffer, FormatRecordFrame(buffer, index), firstByteWaitMs, kRecordReply);
    return buffer;
}

}  // namespace

// Readings in doubt that read alike from their first bytes are the reply as the terminal sent it.
// Alike only from an STX further on, in one of them at least, they may as well be a record damaged
// ahead of an STX it holds as noise ahead of the reply: a third reading must agree from the same
// start.
RecordRead RecordExchangeLocked(LinkState& state, std::uint32_t index, unsigned firstByteWaitMs) {
    ReplyBuffer reply = ReadRecordReply(state, index, firstByteWaitMs);
    std::vector<ReplyBuffer> inDoubt;
    while (ReplyStartInDoubt(reply)) {
        std::vector<std::size_t> shiftedStarts;
        for (const ReplyBuffer& earlier : inDoubt) {
            if (!ReplyIsWhole(reply) || !ReplyIsWhole(earlier)) continue;
            const Agreement agreement = AgreeingStart(reply, earlier);
            if (agreement.start == kNoAgreement) continue;
            if (agreement.fromFirstBytes) return RecordFrom(reply, 0);
            if (std::count(shiftedStarts.begin(), shiftedStarts.end(), agreement.start) > 0) {
                return RecordFrom(reply, agreement.start);
            }
            shiftedStarts.push_back(agreement.start);
        }
        inDoubt.push_back(reply);
        if (inDoubt.size() >= kReadingsOfAStartInDoubt || !state.port.IsOpen() || state.cutWaits) {
            // Noise ahead of a reply must never become a record: the index is asked for again.
            return RecordRead{};
        }
        reply = ReadRecordReply(state, index, firstByteWaitMs);
    }
    return RecordFrom(reply, 0);
}

}  // namespace px340
