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
// Ticks in a row without a sound count (silent, or noise on every reply) after which the terminal
// is selected again, and its memory is in doubt.
constexpr unsigned kUnsoundTicksBeforeSelect = 2;

// One method an event the poll meets; where the poll must choose, the method says what comes next.
// Used by ticks alone (Connect's exchanges and Clear among them), on the poll's thread.
class PollMemory {
  public:
    // Connect linked anew: nothing is known of the memory until Connect reads the record before
    // its cursor.
    void Connected();
    // The port was opened again after its device had gone: the terminal is selected again, and
    // what its memory holds is in doubt until it is checked.
    void PortReopened();
    // A tick found the port gone.
    void PortMissing();

    // The terminal may have forgotten its selection: the port was opened again, or it gave no
    // sound count tick after tick (a terminal back from a power cut answers nothing until
    // selected).
    bool SelectDue() const;
    // Selected again after ticks without a sound count, it may have come back with another memory.
    void Selected();

    enum class AfterCount {
        // The count says nothing sound: nothing is fetched on this tick.
        Nothing,
        // The record before the cursor is read first: the memory is in doubt.
        CheckRecordBefore,
        Fetch,
    };
    // A tick's count reply, the cursor standing at `cursor`.
    AfterCount CountRead(const CountReply& reply, std::uint32_t cursor);
    // What any count says of the memory, a tick's or Clear's: a sound count below the cursor puts
    // it in doubt, and a memory in doubt is checked before anything is fetched or erased.
    AfterCount CountSays(const CountReply& reply, std::uint32_t cursor);
    // Something says the memory may not be the one fetched from: a sound count below the cursor,
    // or an erase whose outcome no two readings agreed on.
    void Doubt() { inDoubt_ = true; }
    // Whether the record before `cursor` must be read before anything is fetched or erased.
    bool MustCheck(std::uint32_t cursor) const;

    // The check of the memory by the last record kept below the cursor, one reading at a time.
    // Nothing is undone on one reading, since a bit can flip on the line unseen: another record
    // there is read again, and only two whole replies that agree with each other, and not with
    // what was kept, mean another memory. What was kept may have come in one reading too: when
    // the record before it is kept as well, that one is read next, and the memory is another only
    // if it holds neither; a record kept alone counts only when two readings confirmed it. With
    // nothing kept below the cursor, or only a record read once, a record there (with or without
    // a first field) is taken for the one the cursor passed, and only none there, read twice,
    // means another memory.
    struct CheckStep {
        enum Kind {
            // Read the record at `index` and hand the reading to CheckRead.
            Read,
            // The memory is the one fetched from.
            Same,
            // Another memory: everything it now holds is new.
            Replaced,
            // No two readings agreed: still in doubt.
            Unknown,
        } kind;
        std::uint32_t index = 0;
    };
    CheckStep StartCheck(std::uint32_t cursor);
    CheckStep CheckRead(const RecordRead& read);

    enum class Fetch { HandOn, PassOver, Stop };
    // A record fetched at `index`: handed on; passed over once its whole reply has held no first
    // field on enough ticks in a row; or asked for again on the next tick.
    Fetch RecordFetched(std::uint32_t index, RecordReply kind);
    // The record at `index` went to the log, or was passed over: it is kept when its reply came
    // whole.
    void HandedOn(std::uint32_t index, const RecordRead& read);
    // Connect linked anew, and two readings agreed on the record at `index`, just before its
    // count: kept as confirmed.
    void KeptAtConnect(std::uint32_t index, const RecordRead& agreed);
    // Whether the record kept at `index` must be read again: a bit flipped in its one reading could
    // later make the memory look replaced.
    bool SecondReadingDue(std::uint32_t index) const;
    // The second reading: the record stays kept only when the two agree; one cut or missing leaves
    // it kept from one reading.
    void ReadAgain(std::uint32_t index, const RecordRead& read);
    // The cursor went back to 0: nothing below it is known any more.
    void StartedOver();

    // Clear's own requests break a row of unreadable replies, whatever they bring.
    void ClearStarted();
    // The terminal erased: everything it held is forgotten.
    void Cleared();

    // Whether the record before `cursor` is kept as the terminal stored it.
    bool KnowsRecordBefore(std::uint32_t cursor) const;
    // Clear, before its erase, reads again the record kept before the last: it may be another
    // memory's, replaced between the two hand-offs with nothing to show it, and what tells a
    // refused erase from a done one must be this memory's. Kept, confirmed, only when the reading
    // agrees with it.
    void BeforeLastReadAgain(const RecordRead& read);
    bool KeepsBeforeLastAt(std::uint32_t index) const { return beforeLast_.At(index); }

  private:
    // A record as the terminal stored it, at an index.
    struct Kept {
        bool known = false;
        std::uint32_t index = 0;
        std::string stored;
        // Two readings agreed on it.
        bool confirmed = false;
        bool At(std::uint32_t at) const { return known && index == at; }
    };
    CheckStep ReadAt(std::uint32_t index);
    CheckStep AgainstKept(Kept& kept, const RecordRead& read);
    CheckStep NothingKept(const RecordRead& read);
    CheckStep AnotherRecordAgreed(const RecordRead& read);
    CheckStep Verdict(CheckStep::Kind kind);
    // A whole reply that holds something from its first field on: not a reply saying no record is
    // there.
    static bool HoldsRecord(const RecordRead& read);
    // Two readings that agree: the same record, or the same reply saying none is there.
    static bool ReadAlike(const RecordRead& one, const RecordRead& other);

    // The memory may have been replaced since the records below the cursor were fetched.
    bool inDoubt_ = false;
    unsigned unsoundTicks_ = 0;
    bool selectDue_ = false;
    // Ticks in a row on which the record at `unreadableIndex_` came whole without a first field.
    unsigned unreadableTicks_ = 0;
    std::uint32_t unreadableIndex_ = 0;
    // The record just before the cursor and the one before it, as the terminal stored them.
    Kept last_, beforeLast_;

    // The check under way: the cursor it checks below, the index read, and the reading that did not
    // agree with what was kept and waits for a second to agree with it.
    std::uint32_t checkCursor_ = 0;
    std::uint32_t checkIndex_ = 0;
    bool differing_ = false;
    RecordRead differingRead_;
    // What two agreeing readings gave of the last record kept, once the check has moved on to
    // the record before it.
    bool lastDisagreed_ = false;
    std::string lastAsRead_;
};

}  // namespace px340
