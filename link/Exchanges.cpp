#include "link/Exchanges.h"

#include <cstring>
#include <mutex>

namespace px340 {

namespace {

// How often a wait for the rest of a reply looks at the port.
constexpr unsigned kReadStepMs = 5;

// Whether the call went through. A device that has gone takes its handle with it: the handle is
// let go at once, since several drivers keep the COM name from coming back while it is open.
bool Succeeded(LinkState& state, const PortResult& result) {
    if (result.deviceGone) ClosePortLocked(state);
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

// Until the bytes end at a reply's end.
void ReadOn(LinkState& state, ReplyBuffer& buffer, std::uint64_t startMs, unsigned boundMs) {
    ReadUntil(state, buffer, startMs, boundMs, ReplyHasEnded);
}

// Until the first byte of a reply has come.
void AwaitFirstByte(LinkState& state, ReplyBuffer& buffer, unsigned boundMs) {
    ReadUntil(state, buffer, state.clock.NowMs(), boundMs,
              [](const ReplyBuffer& read) { return read.arrived > 0; });
}

// The last exchange stopped reading while its reply was still arriving. Waiting here, for a
// bounded time, until that reply has ended keeps its tail from arriving after this exchange's
// write, where it would be read as the start of this exchange's reply.
void AwaitEndOfLateReply(LinkState& state) {
    const std::uint64_t startMs = state.clock.NowMs();
    ReplyBuffer tail;
    // The tail is read only to take it out of the port's input: a full buffer is emptied and
    // read into again.
    do {
        tail.arrived = 0;
        ReadOn(state, tail, startMs, kLateReplyWaitMs);
    } while (state.port.IsOpen() && !ReplyHasEnded(tail) &&
             Within(state, startMs, kLateReplyWaitMs) && !state.cutWaits);
}

// Asks the line how it has been since the last check. Also the one call that tells a device gone
// on drivers whose reads go on returning nothing, the bench's pty among them.
bool LineWasClean(LinkState& state) {
    LineCheck check = state.port.CheckLine();
    return Succeeded(state, check.result) && !check.lineError;
}

}  // namespace

void ExchangeLocked(LinkState& state, ReplyBuffer& buffer, std::size_t bytesToWrite,
                    unsigned firstByteWaitMs) {
    buffer.arrived = 0;
    buffer.damaged = false;
    if (!state.port.IsOpen()) return;
    if (state.replyStillArriving) AwaitEndOfLateReply(state);
    // Whatever arrived after an earlier exchange's read would otherwise be read as this reply,
    // and a line error it brought would be taken for this reply's.
    state.port.DiscardInput();
    LineWasClean(state);
    if (!state.port.IsOpen() || !Succeeded(state, state.port.Write(buffer.bytes, bytesToWrite))) {
        return;
    }
    state.pause.Milliseconds(kExchangePauseMs);
    buffer.arrived = ReadInto(state, buffer);
    if (buffer.arrived == 0 && firstByteWaitMs > 0) AwaitFirstByte(state, buffer, firstByteWaitMs);
    // At 19200 baud a reply of more than about 190 bytes outlasts the pause; one that has begun
    // is read to its end before anything in it is looked at. A reply that has not begun, or
    // that has ended, costs no more than the pause.
    if (buffer.arrived > 0) ReadOn(state, buffer, state.clock.NowMs(), kRestOfReplyWaitMs);
    state.replyStillArriving = buffer.arrived > 0 && !ReplyHasEnded(buffer);
    if (!state.port.IsOpen() || !LineWasClean(state)) {
        // Nothing of a damaged reply is read: with no byte counted as arrived, it reads as none.
        buffer.damaged = state.port.IsOpen();
        buffer.arrived = 0;
    }
}

namespace {

// A command's frame and its reply, in a buffer of the exchange's own.
template <typename Formatter, typename... Parameters>
ReplyBuffer ExchangeFrameLocked(LinkState& state, unsigned firstByteWaitMs, Formatter format,
                                const Parameters&... parameters) {
    ReplyBuffer buffer;
    ExchangeLocked(state, buffer, format(buffer, parameters...), firstByteWaitMs);
    return buffer;
}

}  // namespace

void SelectExchangeLocked(LinkState& state, std::uint32_t terminalId, unsigned firstByteWaitMs) {
    ExchangeFrameLocked(state, firstByteWaitMs, FormatSelectFrame, terminalId);
}

void SelectExchange(LinkState& state, std::uint32_t terminalId, unsigned firstByteWaitMs) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    SelectExchangeLocked(state, terminalId, firstByteWaitMs);
}

CountReply CountExchangeLocked(LinkState& state, unsigned firstByteWaitMs) {
    const ReplyBuffer buffer = ExchangeFrameLocked(state, firstByteWaitMs, FormatCountFrame);
    CountReply reply;
    reply.count = ReadCount(buffer);
    reply.silent = buffer.arrived == 0 && !buffer.damaged;
    reply.wellFormed = CountIsWellFormed(buffer);
    return reply;
}

CountReply CountExchange(LinkState& state, unsigned firstByteWaitMs) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    return CountExchangeLocked(state, firstByteWaitMs);
}

void EraseExchangeLocked(LinkState& state) {
    ExchangeFrameLocked(state, 0, FormatEraseFrame);
}

void EraseExchange(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    EraseExchangeLocked(state);
}

void SetClockExchange(LinkState& state, const ClockTime& time) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    ExchangeFrameLocked(state, 0, FormatSetClockFrame, time);
}

RecordReply RecordExchangeLocked(LinkState& state, std::uint32_t index, ReplyBuffer& buffer,
                                 std::string* wholeReply) {
    ExchangeLocked(state, buffer, FormatRecordFrame(buffer, index));
    if (wholeReply) wholeReply->assign(buffer.bytes, buffer.arrived);
    FirstField field = FindFirstField(buffer);
    if (!field.found) return ReplyIsWhole(buffer) ? RecordReply::Unreadable : RecordReply::None;
    std::memmove(buffer.bytes, field.begin, field.length);
    buffer.bytes[field.length] = '\r';
    buffer.bytes[field.length + 1] = '\n';
    buffer.bytes[field.length + 2] = '\0';
    return RecordReply::Line;
}

}  // namespace px340
