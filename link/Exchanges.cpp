#include "link/Exchanges.h"

#include <cstring>
#include <mutex>

namespace px340 {

namespace {

// How often a wait for the rest of a reply looks at the port.
constexpr unsigned kReadStepMs = 5;

// Whether `count` bytes that arrived stop at the end of a reply: its frame's end, or a line
// feed after it.
bool EndAtReplyEnd(const char* bytes, std::size_t count) {
    return count > 0 && (bytes[count - 1] == kFrameEnd || bytes[count - 1] == '\n');
}

bool EndAtReplyEnd(const ReplyBuffer& buffer) {
    return EndAtReplyEnd(buffer.bytes, buffer.arrived);
}

// Reads on into `buffer`, behind the bytes already there, until they end at a reply's end, the
// buffer is full, or `boundMs` have passed since `startMs`.
void ReadOn(LinkState& state, ReplyBuffer& buffer, std::uint64_t startMs, unsigned boundMs) {
    while (!EndAtReplyEnd(buffer) && buffer.arrived < sizeof buffer.bytes &&
           state.clock.NowMs() - startMs < boundMs) {
        state.pause.Milliseconds(kReadStepMs);
        buffer.arrived +=
            state.port.Read(buffer.bytes + buffer.arrived, sizeof buffer.bytes - buffer.arrived);
    }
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
    } while (!EndAtReplyEnd(tail) && state.clock.NowMs() - startMs < kLateReplyWaitMs);
}

}  // namespace

void ExchangeLocked(LinkState& state, ReplyBuffer& buffer, std::size_t bytesToWrite) {
    if (state.replyStillArriving) AwaitEndOfLateReply(state);
    // Whatever arrived after an earlier exchange's read would otherwise be read as this reply.
    state.port.DiscardInput();
    state.port.Write(buffer.bytes, bytesToWrite);
    state.pause.Milliseconds(kExchangePauseMs);
    buffer.arrived = state.port.Read(buffer.bytes, sizeof buffer.bytes);
    // At 19200 baud a reply of more than about 190 bytes outlasts the pause; one that has begun
    // is read to its end before anything in it is looked at. A reply that has not begun, or
    // that has ended, costs no more than the pause.
    if (buffer.arrived > 0) ReadOn(state, buffer, state.clock.NowMs(), kRestOfReplyWaitMs);
    state.replyStillArriving = buffer.arrived > 0 && !EndAtReplyEnd(buffer);
}

void SelectExchange(LinkState& state, std::uint32_t terminalId) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    ReplyBuffer buffer;
    ExchangeLocked(state, buffer, FormatSelectFrame(buffer, terminalId));
}

std::uint32_t CountExchangeLocked(LinkState& state) {
    ReplyBuffer buffer;
    ExchangeLocked(state, buffer, FormatCountFrame(buffer));
    return ReadCount(buffer);
}

std::uint32_t CountExchange(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    return CountExchangeLocked(state);
}

void EraseExchangeLocked(LinkState& state) {
    ReplyBuffer buffer;
    ExchangeLocked(state, buffer, FormatEraseFrame(buffer));
}

void EraseExchange(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    EraseExchangeLocked(state);
}

void SetClockExchange(LinkState& state, const ClockTime& time) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    ReplyBuffer buffer;
    ExchangeLocked(state, buffer, FormatSetClockFrame(buffer, time));
}

bool RecordExchangeLocked(LinkState& state, std::uint32_t index, ReplyBuffer& buffer,
                          std::size_t& lineLength) {
    ExchangeLocked(state, buffer, FormatRecordFrame(buffer, index));
    FirstField field = FindFirstField(buffer);
    if (!field.found) return false;
    std::memmove(buffer.bytes, field.begin, field.length);
    buffer.bytes[field.length] = '\r';
    buffer.bytes[field.length + 1] = '\n';
    buffer.bytes[field.length + 2] = '\0';
    lineLength = field.length + 2;
    return true;
}

}  // namespace px340
