// What the poll carries from one tick to the next: how the link has been, and what the terminal
// held, so that the cursor moves only on what the terminal really said.
#pragma once

#include <cstdint>
#include <string>

#include "link/ExchangeResults.h"

namespace px340 {

// A record whose reply comes whole but without a first field this many ticks in a row is passed
// over: asked for once a second for ever, it would hold back every record behind it.
constexpr unsigned kTicksBeforePassingOver = 5;
// Silent count exchanges in a row after which the terminal is selected again.
constexpr unsigned kSilentTicksBeforeSelect = 2;

// One method an event the poll meets; where the poll must choose, the method says what comes next.
// Written by ticks and Clear on the poll's thread, and by Connect while no tick runs, all under
// the link's exchange lock.
class PollMemory {
  public:
    // Connect linked anew. Without a count it could read, the start is not known yet: the first
    // sound count a tick reads is the start, so records held then are not fetched again.
    void Connected(bool startRead);
    // The port was opened again after its device had gone: the terminal is selected again, and
    // what its memory holds is in doubt until it is checked.
    void PortReopened();
    // A tick found the port gone.
    void PortMissing();

    // The terminal may have forgotten its selection: the port was opened again, or it stayed
    // silent tick after tick (a terminal back from a power cut answers nothing until selected).
    bool SelectDue() const;
    // Selected again after silence, it may have come back with another memory.
    void Selected();

    enum class AfterCount {
        // The count says nothing sound: nothing is fetched on this tick.
        Nothing,
        // The first sound count after a Connect that read none: the cursor starts there.
        StartHere,
        // The record before the cursor is read first: the memory is in doubt.
        CheckRecordBefore,
        Fetch,
    };
    // A tick's count reply, the cursor standing at `cursor`.
    AfterCount CountRead(const CountReply& reply, std::uint32_t cursor);
    // Whether `reply` is the start: the first sound count since a Connect that read none. Clear
    // asks it of each count it reads.
    bool TakeStart(const CountReply& reply);
    // Clear read a sound count below the cursor.
    void CountBelowCursor() { inDoubt_ = true; }
    // Whether the record before `cursor` must be read before anything is fetched or erased.
    bool MustCheck(std::uint32_t cursor) const;

    enum class Held {
        // It is the record handed on at that index: the memory is the one fetched from.
        Same,
        // Another record, or none where one was: the memory was replaced, and everything it now
        // holds is new.
        Replaced,
        // No reply to go by: still in doubt.
        Unknown,
    };
    // The record before the cursor, read to check the memory: `kind` and the whole reply.
    Held RecordBeforeRead(std::uint32_t index, RecordReply kind, const std::string& reply);

    enum class Fetch { HandOn, PassOver, Stop };
    // A record fetched at `index`: handed on; passed over once its whole reply has held no first
    // field on enough ticks in a row; or asked for again on the next tick.
    Fetch RecordRead(std::uint32_t index, RecordReply kind);
    // The record at `index` went to the log (or was passed over) in this reply.
    void HandedOn(std::uint32_t index, const std::string& reply);
    // The cursor went back to 0: nothing below it is known any more.
    void StartedOver();

    // Clear's own requests break a row of unreadable replies, whatever they bring.
    void ClearStarted();
    // The terminal erased: everything it held is forgotten.
    void Cleared();

    // For Clear, which compares the record before the cursor after its erase.
    bool KnowsRecordBefore(std::uint32_t cursor) const;
    const std::string& LastRecordReply() const { return lastRecordReply_; }

  private:
    bool startKnown_ = true;
    // The memory may have been replaced since the records below the cursor were fetched.
    bool inDoubt_ = false;
    unsigned silentTicks_ = 0;
    bool selectDue_ = false;
    // Ticks in a row on which the record at `unreadableIndex_` came whole without a first field.
    unsigned unreadableTicks_ = 0;
    std::uint32_t unreadableIndex_ = 0;
    // The record just before the cursor, its index and the whole reply it came in.
    bool lastRecordKnown_ = false;
    std::uint32_t lastRecordIndex_ = 0;
    std::string lastRecordReply_;
};

}  // namespace px340
