#include "link/Exchanges.h"

#include <cstring>
#include <mutex>

namespace px340 {

namespace {

// Whether `count` bytes that arrived stop at the end of a reply.
bool EndAtReplyEnd(const char* bytes, std::size_t count) {
    return count > 0 && (bytes[count - 1] == '\r' || bytes[count - 1] == '\n');
}

// Waits, within a bound, for the end of a reply that was still arriving at the last read, so
// that its tail cannot land behind the next exchange's write and be read as part of that
// exchange's reply.
void AwaitEndOfLateReply(LinkState& state) {
    constexpr unsigned kStepMs = 5;
    char scratch[kReplyBufferSize];
    for (unsigned waited = 0; waited < kLateReplyWaitMs; waited += kStepMs) {
        state.pause.Milliseconds(kStepMs);
        std::size_t got = state.port.Read(scratch, sizeof scratch);
        if (EndAtReplyEnd(scratch, got)) return;
    }
}

}  // namespace

void ExchangeLocked(LinkState& state, ReplyBuffer& buffer, std::size_t bytesToWrite) {
    if (state.replyStillArriving) AwaitEndOfLateReply(state);
    // A reply that came after an earlier exchange's read would otherwise be taken for this one's.
    state.port.DiscardInput();
    state.port.Write(buffer.bytes, bytesToWrite);
    state.pause.Milliseconds(kExchangePauseMs);
    buffer.arrived = state.port.Read(buffer.bytes, sizeof buffer.bytes);
    state.replyStillArriving = buffer.arrived > 0 && !EndAtReplyEnd(buffer.bytes, buffer.arrived);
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
