// What the cursor rules say the log must hold, worked out from the frames the stand-in saw and
// the replies it gave, and the comparison of that with what the operator sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/Journal.h"

namespace px340::test {

// A record the rules say is handed on: the reply to its record request held a first field.
struct DueLine {
    std::string field;
    std::uint32_t index;
    standin::Millis askedAt;
    // How many Clears came before it: the log after Clear k holds only lines of era k.
    std::size_t era;
};

struct Due {
    std::vector<DueLine> lines;
    // Record requests asked again because the earlier reply was not taken.
    std::size_t retries = 0;
    // Record requests the rules do not allow there: an index skipped, or one already handed on.
    std::vector<std::string> outOfTurn;
    // The index the next record request must ask for.
    std::uint32_t cursor = 0;
    std::size_t eras = 1;
};

// Walks the frames in order: a select starts a Connect, whose count sets the cursor; an erase
// sets it to 0 and starts a new era; each record request must ask for the cursor, which a reply
// with a first field raises. A request for the index just handed on means the utility did not
// take that reply: the line is due once, from the later reply.
Due WorkOut(const std::vector<standin::ReceivedFrame>& frames);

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

// Compares what the log showed with what was due in its era. Lines due at or after `settledAt`
// may still be on their way (or voided by the Clear that followed): their absence is no loss.
Tally Compare(const std::vector<std::string>& shown, const std::vector<DueLine>& due,
              const std::vector<std::string>& everyField, standin::Millis settledAt);

// Every first field the terminal sent, in any reply: a line that is none of these is garbled.
std::vector<std::string> EveryFieldSent(const std::vector<standin::ReceivedFrame>& frames);

}  // namespace px340::test
