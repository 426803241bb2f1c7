// What the log must hold, worked out from what the terminal stored and emptied and what the
// operator did, and the comparison of that with what the operator sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "standin/Journal.h"

namespace px340::test {

// Something the terminal did to its memory, in the order it did it: stored a record, or had its
// memory emptied at its keypad (an erase frame it carried out is in the frames).
struct MemoryEvent {
    // How many frames the terminal had received when it happened.
    std::size_t framesBefore;
    bool emptied;
    // Of a stored record: where it went, and its first field, which no other record shares.
    std::uint32_t index;
    std::string field;
    standin::Millis at;
};

// What the operator did, told by how many frames the terminal had received by then.
struct OperatorRecord {
    static constexpr std::size_t kOngoing = std::numeric_limits<std::size_t>::max();
    // From the press of Connect to the moment Disconnect had finished.
    struct Session {
        std::size_t from;
        std::size_t to = kOngoing;
    };
    std::vector<Session> sessions;
    // Presses of Clear after which the log showed Clear's line: each starts an era.
    std::vector<std::size_t> erasingClears;
    // Erase frames the terminal acknowledged but did not carry out.
    std::set<std::size_t> refusedErases;
};

// A record the operator must see: one the terminal stored while the utility was connected, at or
// past the count that Connect read; after a Connect that read no count, also what the terminal
// held then, which the utility fetches from record 0 once a count comes.
struct DueLine {
    std::string field;
    std::uint32_t index;
    // When the utility last had the record's reply in hand; max when it never asked for it.
    standin::Millis askedAt;
    // How many erasing Clears came before it: the log after such a Clear holds only its era.
    std::size_t era;
    std::size_t session;
    // The last record a session that ended fetched: Disconnect may have come between its reply
    // and its hand-off, so the log may go without it.
    bool optional = false;
    // Stored after the last count before an erase frame and erased unfetched: no exchange came
    // between in which the utility could have seen it. Owed nowhere, and counted apart.
    bool erasedUnseen = false;
    // Held when a Connect that may have read no count began: owed once asked for, or while the
    // terminal still holds it; an earlier session may have handed it on already.
    bool heldAtConnect = false;
};

struct Due {
    // In the order the terminal stored them, which is the order the log must show them in.
    std::vector<DueLine> lines;
    std::size_t stored = 0, emptyings = 0;
    // Lines erased unseen: stored within the one exchange before an erase frame.
    std::size_t erasedInLastExchange = 0;
    // Records asked for again because the utility did not take the reply before.
    std::size_t retries = 0;
    // Requests for the record just before the utility's place, or the one before it, read to
    // tell whether the memory is the one it fetched from: after a reopened port, a terminal
    // selected again, a low count, an erase whose outcome is not settled.
    std::size_t checks = 0;
    // Connect's own requests for the record before its count, which it keeps for those checks:
    // read twice, since a bit flipped in a lone reading would later make the memory look
    // replaced.
    std::size_t connectReads = 0;
    // For the same reason, a record handed on with no record kept before it (the first after
    // the place went back to 0, or after a Connect that kept nothing) is read once more right
    // after the reply that handed it on. Such a second reading after a record that came cut
    // looks like a retry on the wire, and is counted as one.
    std::size_t secondReadings = 0;
    // Sessions whose Connect read no count, by the frames: they owe what was held from record 0.
    std::size_t sessionsFromZero = 0;
    // Record requests answered with a record the rules do not allow there: one held at Connect,
    // one past the next due, one handed on before.
    std::vector<std::string> outOfTurn;
    // Where the events and the frames do not fit together: the model itself is wrong.
    std::vector<std::string> problems;
    std::size_t eras = 1;
};

// Replays the terminal's memory along the frames: a session's due records start at the index
// that Connect's count named and run on through every record stored after it, across emptied
// memories, until the last record the session fetched; an erase the terminal carried out empties
// the memory, and an erasing Clear starts a new era. A record that the erase took before any
// request could have seen it (stored between the count frame before the erase frame and the erase
// frame) is not owed; any other record the erase took unfetched is. A session whose Connect read
// no count (its count unanswered, or its first record request for record 0 where Connect would
// have asked for the one before its count) starts at record 0, and what was held then is owed
// too, in order, before what came after; a count of 1 leaves the wire unable to tell, and the one
// record held may be there or not.
Due WorkOut(const std::vector<standin::ReceivedFrame>& frames,
            const std::vector<MemoryEvent>& memory, const OperatorRecord& actions);

std::vector<DueLine> LinesOfEra(const Due& due, std::size_t era);

// What the operator typed into the log, in order: text without CR LF runs on into the next line.
struct Typed {
    std::wstring text;
    std::size_t era;
};

// The log split into record lines once Clear's line (for eras after the first) and the typed
// texts are taken out; `problems` tells what in it the model does not allow.
struct LogReading {
    std::vector<std::string> lines;
    std::vector<std::string> problems;
};

LogReading ReadLog(const std::wstring& log, std::size_t era, const std::vector<Typed>& typed);

struct Tally {
    std::size_t lost = 0, repeated = 0, garbled = 0;
    bool exact = false;
};

enum class Reading {
    // A line asked for before `settledAt` must be there; later ones may still be on their way.
    WhileRunning,
    // The log just before a Clear that erased: as WhileRunning, and every line of the era must
    // at least have been fetched before the erase, which would have taken it.
    BeforeErase,
    // Every line due must be there.
    AtTheEnd,
};

// Compares what the log showed with what was due in its era. A line that is no record the
// terminal stored is garbled; a record shown more often than it was due (twice only when a
// session from record 0 owed again what an earlier one had handed on, never when it was due
// nowhere) is repeated.
Tally Compare(const std::vector<std::string>& shown, const std::vector<DueLine>& due,
              const std::set<std::string>& storedFields, Reading reading,
              standin::Millis settledAt = standin::Millis::max());

std::set<std::string> StoredFields(const std::vector<MemoryEvent>& memory);

}  // namespace px340::test
