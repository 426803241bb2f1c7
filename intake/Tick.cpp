#include "intake/Tick.h"

#include <mutex>

#include "link/Exchanges.h"

namespace px340 {

namespace {

struct CountAtStart {
    std::uint32_t count;
    CursorMark mark;
};

CountAtStart ReadCountAndCursor(LinkState& state) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    CountAtStart start;
    start.count = CountExchangeLocked(state);
    start.mark = MarkCursor(state);
    return start;
}

// False when the tick must end here: Clear or Connect set the cursor since the count was read,
// or the reply held no first field (the index is asked for again on the next tick).
bool FetchRecord(LinkState& state, const CursorMark& mark, std::uint32_t index,
                 ReplyBuffer& buffer) {
    std::lock_guard<std::mutex> lock(state.exchangeLock);
    if (!EpochIsCurrent(state, mark.epoch)) return false;
    std::size_t lineLength = 0;
    return RecordExchangeLocked(state, index, buffer, lineLength);
}

}  // namespace

void RunTick(LinkState& state, PollGate& gate, RecordTaker& taker, std::uint64_t nowMs) {
    TickScope tick(gate, nowMs);
    if (!tick.entered()) return;

    CountAtStart start = ReadCountAndCursor(state);
    for (std::uint32_t index = start.mark.cursor; start.count > index; ++index) {
        if (gate.StopRequested()) return;
        ReplyBuffer buffer;
        if (!FetchRecord(state, start.mark, index, buffer)) return;
        if (!taker.AppendRecord(buffer.bytes, start.mark.epoch)) return;
        if (!RaiseCursor(state, start.mark.epoch, index)) return;
    }
}

}  // namespace px340
