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

// The line a Clear the terminal carried out shows in the log.
inline const std::wstring kClearLine = L"База очищена...\r\n";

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

// A record the operator must see: one the terminal stored while the utility was connected, past
// what Connect's count named; after a Connect whose count went unanswered, also what the terminal
// held then, which the utility fetches from record 0 once a count comes.
struct DueLine {
    std::string field;
    std::uint32_t index;
    // When a reply last brought it in its session, which is when the utility last had it in
    // hand; max when none did.
    standin::Millis askedAt;
    // How many erasing Clears came before it: the log after such a Clear holds only its era.
    std::size_t era;
    std::size_t session;
    // May be there or not, once at most: the last record a session that ended was answered with
    // (Disconnect may have come between the reply and its hand-off), or one held at a Connect
    // whose count the wire leaves in doubt, or one held at a Connect from record 0 that the
    // memory lost before any request brought it.
    bool optional = false;
    // Stored after the last frame the terminal received before an erase frame, and erased with
    // it: no reply came between that could have told of it. Owed nowhere, and counted apart.
    bool erasedUnseen = false;
    // Held when a Connect that may have read no count began: an earlier session may have handed
    // it on already.
    bool heldAtConnect = false;
};

struct Due {
    // In the order the terminal stored them, which is the order the log must show them in.
    std::vector<DueLine> lines;
    std::size_t stored = 0, emptyings = 0;
    // Lines erased unseen: stored within the one exchange before an erase frame.
    std::size_t erasedInLastExchange = 0;
    // Sessions whose Connect's count went unanswered: they owe what was held from record 0.
    std::size_t sessionsFromZero = 0;
    // Sessions whose Connect's count was answered with what is no count: whether the utility
    // read one the wire cannot tell, so what was held then may be there once or not at all.
    std::size_t sessionsInDoubt = 0;
    // Clears that showed their line though the terminal held records and carried out no erase:
    // it refused the erase, did not answer it, or got none.
    std::vector<std::string> erasesShownUndone;
    // Where the events and the frames do not fit together: the replay itself is wrong.
    std::vector<std::string> problems;
    std::size_t eras = 1;
};

// Replays the terminal's memory along the frames and owes, session by session, every record
// stored after Connect's count: from the index that count named when the terminal answered it,
// from record 0 (what was held then included) when it did not. A session that ended owes up to
// the last record it was answered with; an erase the terminal carried out empties the memory, and
// an erasing Clear starts a new era. A record stored after the last frame before an erase frame
// is not owed, for no reply could have told of it; any other record an erase took is owed, and
// lost if never fetched. Which records the utility asks for, how often and when is its own
// business: a reply only tells when it last had a record in hand.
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
