#include "tests/e2e/SoakOracle.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "standin/Commands.h"

namespace px340::test {

namespace {

const std::wstring kClearLine = L"База очищена...\r\n";
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// A tick's check reads the record before the utility's place and the one before it, each up to
// twice; after an erase Clear checks up to three times in a row, and a check that settled nothing
// may come just before Clear's own.
constexpr std::size_t kMostCheckReadsInARow = 16;

// Code page 1251's characters from 0x80 to 0xBF; 0x98 has none.
constexpr wchar_t kUpperHalfOf1251[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// The bench's code page, in which the terminal's bytes reach the log, so that a line compares
// with a record's bytes here as on the bench; a character it lacks reads as '?', as Windows gives
// it. By hand, so that the oracle's own tests run on any system.
char In1251(wchar_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
    for (std::size_t i = 0; i < 64; ++i) {
        if (kUpperHalfOf1251[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

std::string Narrow(const std::wstring& wide) {
    std::string text;
    for (wchar_t c : wide) text += In1251(c);
    return text;
}

// The first field of a record reply as the utility takes it: from offset 7 up to the first ','.
std::optional<std::string> FirstFieldOfReply(const std::string& reply) {
    const std::size_t comma = reply.size() > 7 ? reply.find(',', 7) : std::string::npos;
    if (comma == std::string::npos) return std::nullopt;
    return reply.substr(7, comma - 7);
}

// Nothing when the terminal did not answer.
std::optional<std::uint32_t> CountOfReply(const std::string& reply) {
    if (reply.size() < 6) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(reply.substr(2, 4).c_str(), nullptr, 16));
}

// The index a record request asks for; nothing for any other frame.
std::optional<std::uint32_t> RecordAsked(const standin::ReceivedFrame& frame) {
    const std::optional<standin::Command> command = standin::ParseCommand(frame.bytes);
    if (!command || command->kind != standin::CommandKind::Record) return std::nullopt;
    return command->number;
}

// What the utility keeps of a record reply to tell one reading from another: all but its first
// seven bytes, which a terminal may fill as it likes.
std::string KeptOf(const standin::ReceivedFrame& frame) {
    return frame.reply.size() > 7 ? frame.reply.substr(7) : std::string();
}

std::string At(const standin::ReceivedFrame& frame, std::size_t number) {
    return standin::Hex(frame.bytes) + " (frame " + std::to_string(number) + ", " +
           std::to_string(frame.at.count()) + " ms)";
}

// Whether frame `j` is one of the readings with which the utility checks the memory while its
// place is `place`: the record just before it or the one before that, in a run of such readings
// that began right after a frame that asks for no record (a count, a select, an erase), and held
// no record handed on.
bool ChecksTheMemory(const std::vector<standin::ReceivedFrame>& frames, std::size_t j,
                     std::size_t place, const std::set<std::size_t>& handOffs) {
    auto before = [&](std::size_t k) {
        const std::optional<std::uint32_t> index = RecordAsked(frames[k]);
        return index && !handOffs.count(k) && (*index + 1u == place || *index + 2u == place);
    };
    if (place == 0 || !before(j)) return false;
    for (std::size_t k = j, run = 1; k-- > 0; ++run) {
        if (run > kMostCheckReadsInARow) return false;
        if (!RecordAsked(frames[k])) return true;
        if (!before(k)) return false;
    }
    return false;
}

// How a session's Connect set the utility's place, as the frames tell it.
enum class Start {
    // At the count it read; it then read the record before that count, to keep.
    AtItsCount,
    // At record 0: it read no count, and what the terminal held is owed from record 0 on.
    FromZero,
    // A count of 1, and record 0 asked for first: Connect's reading of the record before its
    // count and the first fetch from record 0 look alike on the wire.
    Either,
};

// A session as the replay finds it: what its Connect's first count was answered with and what
// the terminal held then, as a range of the order of storing; its first record request; and
// the records its requests were answered with, with the frame that asked.
struct SessionWalk {
    bool started = false;
    std::size_t countAt = 0;
    std::optional<std::uint32_t> count;
    std::size_t heldFrom = 0, heldEnd = 0;
    std::optional<std::uint32_t> firstAsked;
    std::size_t firstAskedAt = kNone;
    // The request right after the first, when it asked for the same record.
    std::size_t askedAgainAt = kNone;
    std::vector<std::pair<std::size_t, std::size_t>> answers;

    Start HowItStarted() const {
        if (!count) return Start::FromZero;
        if (*count == 0 || !firstAsked) return Start::AtItsCount;
        // Right after the count it read: only Connect asks for a record with no count between.
        if (*firstAsked + 1 == *count && firstAskedAt == countAt + 1) return Start::AtItsCount;
        if (*firstAsked != 0) return Start::AtItsCount;
        // Record 0 first: a fetch from it, or, for a count of 1 that Connect read again after a
        // reply it could not take, its reading of the record before.
        return *count == 1 ? Start::Either : Start::FromZero;
    }
    // Whether frame `j` is one of Connect's two readings of the record before its count.
    bool ReadByConnect(std::size_t j) const {
        return HowItStarted() == Start::AtItsCount && firstAsked && *firstAsked + 1 == *count &&
               (j == firstAskedAt || j == askedAgainAt);
    }
    // The first record due, by the order of storing.
    std::size_t First() const {
        if (HowItStarted() != Start::AtItsCount) return heldFrom;
        return std::min(heldFrom + *count, heldEnd);
    }
};

}  // namespace

Due WorkOut(const std::vector<standin::ReceivedFrame>& frames,
            const std::vector<MemoryEvent>& memory, const OperatorRecord& actions) {
    Due due;
    // Records by the order of storing, and that order by first field.
    std::vector<const MemoryEvent*> stores;
    std::map<std::string, std::size_t> orderOf;
    for (const MemoryEvent& event : memory) {
        if (event.emptied) continue;
        orderOf[event.field] = stores.size();
        stores.push_back(&event);
    }
    due.stored = stores.size();

    // Each erasing Clear's era starts at its erase frame.
    std::vector<std::size_t> eraStarts;
    for (std::size_t pressed : actions.erasingClears) {
        std::size_t j = pressed;
        while (j < frames.size()) {
            const std::optional<standin::Command> command = standin::ParseCommand(frames[j].bytes);
            if (command && command->kind == standin::CommandKind::Erase) break;
            ++j;
        }
        if (j == frames.size()) {
            due.problems.push_back("a Clear showed its line without an erase frame after frame " +
                                   std::to_string(pressed));
        }
        eraStarts.push_back(j);
    }
    due.eras = eraStarts.size() + 1;

    // The terminal's memory along the frames: the storing order of the record at each index, and
    // for each record the frame before which the memory lost it.
    std::vector<std::size_t> held;
    std::vector<std::size_t> goneAt(stores.size(), kNone);
    std::size_t nextEvent = 0, nextStore = 0;
    auto empty = [&](std::size_t frame) {
        for (std::size_t order : held) goneAt[order] = frame;
        held.clear();
        ++due.emptyings;
    };
    auto applyBefore = [&](std::size_t frame) {
        for (; nextEvent < memory.size() && memory[nextEvent].framesBefore <= frame; ++nextEvent) {
            const MemoryEvent& event = memory[nextEvent];
            if (event.emptied) {
                empty(event.framesBefore);
                continue;
            }
            if (event.index != held.size()) {
                due.problems.push_back("record " + event.field + " stored at " +
                                       std::to_string(event.index) + " while the memory held " +
                                       std::to_string(held.size()));
            }
            held.push_back(nextStore++);
        }
    };

    // Records an erase took that no request since the count before it could have seen, by the
    // order of storing.
    std::set<std::size_t> unseenByErase;
    std::size_t lastCount = kNone;
    auto eraseTakes = [&](std::size_t eraseFrame) {
        for (std::size_t order : held) {
            if (lastCount != kNone && stores[order]->framesBefore > lastCount &&
                stores[order]->framesBefore <= eraseFrame)
                unseenByErase.insert(order);
        }
        empty(eraseFrame);
    };

    std::vector<SessionWalk> walks(actions.sessions.size());
    std::size_t session = 0;
    for (std::size_t j = 0; j < frames.size(); ++j) {
        applyBefore(j);
        const standin::ReceivedFrame& frame = frames[j];
        while (session < actions.sessions.size() && j >= actions.sessions[session].to) ++session;
        const bool inSession =
            session < actions.sessions.size() && j >= actions.sessions[session].from;
        const std::optional<standin::Command> command = standin::ParseCommand(frame.bytes);
        if (!command) continue;
        switch (command->kind) {
            case standin::CommandKind::Count: {
                lastCount = j;
                if (!inSession || walks[session].started) break;
                // Connect's count: what the terminal held then is not due, unless the utility
                // did not read it.
                SessionWalk& walk = walks[session];
                walk.started = true;
                walk.countAt = j;
                walk.count = CountOfReply(frame.reply);
                walk.heldFrom = held.empty() ? nextStore : held.front();
                walk.heldEnd = nextStore;
                if (walk.count && *walk.count != held.size()) {
                    due.problems.push_back("Connect read the count " + std::to_string(*walk.count) +
                                           " while the terminal held " +
                                           std::to_string(held.size()) + ": " + At(frame, j));
                }
                break;
            }
            case standin::CommandKind::Erase:
                if (!frame.reply.empty() && !actions.refusedErases.count(j)) eraseTakes(j);
                break;
            case standin::CommandKind::Record: {
                if (inSession && walks[session].started) {
                    SessionWalk& walk = walks[session];
                    if (!walk.firstAsked) {
                        walk.firstAsked = command->number;
                        walk.firstAskedAt = j;
                    } else if (j == walk.firstAskedAt + 1 && command->number == *walk.firstAsked) {
                        walk.askedAgainAt = j;
                    }
                }
                const std::optional<std::string> field = FirstFieldOfReply(frame.reply);
                if (!field) break;
                const auto found = orderOf.find(*field);
                if (found == orderOf.end() || command->number >= held.size() ||
                    held[command->number] != found->second) {
                    due.problems.push_back("a reply with a record the memory did not hold there: " +
                                           At(frame, j));
                    break;
                }
                if (!inSession || !walks[session].started) {
                    due.outOfTurn.push_back(At(frame, j) + ", outside a session");
                    break;
                }
                walks[session].answers.push_back({found->second, j});
                break;
            }
            default:
                break;
        }
    }
    applyBefore(kNone);

    std::set<std::size_t> handOffs;
    for (std::size_t s = 0; s < walks.size(); ++s) {
        const SessionWalk& walk = walks[s];
        if (!walk.started) continue;
        const Start how = walk.HowItStarted();
        const std::size_t start = walk.First();
        due.sessionsFromZero += how == Start::FromZero ? 1 : 0;
        // A session that ended is due up to the last record it fetched; an ongoing one, all.
        std::size_t end = stores.size(), optional = kNone;
        if (actions.sessions[s].to != OperatorRecord::kOngoing) {
            std::size_t last = kNone;
            for (const auto& answer : walk.answers) {
                if (answer.first >= start && (last == kNone || answer.first > last))
                    last = answer.first;
            }
            end = last == kNone ? start : last + 1;
            optional = last;
        }
        const std::size_t first = due.lines.size();
        for (std::size_t order = start; order < end; ++order) {
            const MemoryEvent& event = *stores[order];
            const std::size_t era = static_cast<std::size_t>(
                std::count_if(eraStarts.begin(), eraStarts.end(),
                              [&](std::size_t at) { return at < event.framesBefore; }));
            DueLine line{event.field, event.index, standin::Millis::max(),
                         era,         s,           order == optional};
            line.heldAtConnect = how != Start::AtItsCount && order < walk.heldEnd;
            due.lines.push_back(line);
        }
        auto orderAt = [&](std::size_t i) { return start + (i - first); };
        // A line the next answer may pass over: one an erase took before any request could see
        // it, or one held at Connect that the terminal no longer held when asked past it, or that
        // Connect may have read only to keep.
        auto passable = [&](std::size_t i, std::size_t j) {
            const DueLine& line = due.lines[i];
            return unseenByErase.count(orderAt(i)) ||
                   (line.heldAtConnect && (how == Start::Either || goneAt[orderAt(i)] <= j));
        };
        // Where the utility may stand: past the last record answered, or, when it did not take
        // that reply whole, at it; before any, at Connect's count.
        std::vector<std::size_t> places;
        if (how != Start::FromZero) places.push_back(*walk.count);
        if (how == Start::Either) places.push_back(0);
        // Each answer must be the next record due, or the one just handed on asked again, or
        // Connect's reading of the record before its count, or a reading that checks the memory.
        std::size_t next = first;
        std::size_t given = kNone, givenAt = kNone;
        // The record the utility keeps, as far as the journal tells: Connect's once its two
        // readings agree, then each one handed on, which, with none kept just below it, only once
        // its second reading agrees. A reply that reached the utility cut is not seen here.
        std::size_t kept = kNone;
        std::optional<std::string> firstReading;
        for (const auto& [order, j] : walk.answers) {
            const std::size_t position = first + (order - start);
            while (order >= start && next < position && next < due.lines.size() &&
                   passable(next, j))
                ++next;
            if (order >= start && position == next && next < due.lines.size()) {
                const std::uint32_t index = due.lines[next].index;
                const bool keptBelow = index > 0 && kept == index - 1u;
                kept = keptBelow ? index : kNone;
                firstReading = keptBelow ? std::optional<std::string>() : KeptOf(frames[j]);
                due.lines[next].askedAt = frames[j].at;
                given = next++;
                givenAt = j;
                handOffs.insert(j);
                places = {due.lines[given].index + 1u, due.lines[given].index};
            } else if (walk.ReadByConnect(j)) {
                ++due.connectReads;
                kept = kNone;
                if (j == walk.firstAskedAt) {
                    firstReading = KeptOf(frames[j]);
                } else if (firstReading == KeptOf(frames[j])) {
                    kept = *walk.firstAsked;
                }
            } else if (given != kNone && order >= start && position == given) {
                if (j == givenAt + 1 && firstReading) {
                    ++due.secondReadings;
                    if (firstReading == KeptOf(frames[j])) kept = due.lines[given].index;
                    firstReading = std::nullopt;
                } else {
                    ++due.retries;
                }
                due.lines[given].askedAt = frames[j].at;
            } else if (std::any_of(places.begin(), places.end(), [&](std::size_t place) {
                           return ChecksTheMemory(frames, j, place, handOffs);
                       })) {
                ++due.checks;
            } else {
                due.outOfTurn.push_back(
                    At(frames[j], j) + ", next due " +
                    (next < due.lines.size() ? due.lines[next].field + " at index " +
                                                   std::to_string(due.lines[next].index)
                                             : "none") +
                    ", answered with record " + std::to_string(order) + " of the walk from " +
                    std::to_string(start) + ", last handed on " +
                    (given != kNone ? std::to_string(due.lines[given].index) : "none"));
            }
        }
        for (std::size_t i = first; i < due.lines.size(); ++i) {
            DueLine& line = due.lines[i];
            const bool asked = line.askedAt != standin::Millis::max();
            line.erasedUnseen = !asked && unseenByErase.count(orderAt(i));
            due.erasedInLastExchange += line.erasedUnseen ? 1 : 0;
            if (line.heldAtConnect &&
                (how == Start::Either || (!asked && goneAt[orderAt(i)] != kNone)))
                line.optional = true;
        }
    }
    return due;
}

std::vector<DueLine> LinesOfEra(const Due& due, std::size_t era) {
    std::vector<DueLine> lines;
    for (const DueLine& line : due.lines)
        if (line.era == era) lines.push_back(line);
    return lines;
}

LogReading ReadLog(const std::wstring& log, std::size_t era, const std::vector<Typed>& typed) {
    LogReading reading;
    std::wstring rest = log;
    if (era > 0) {
        if (rest.compare(0, kClearLine.size(), kClearLine) != 0) {
            reading.problems.push_back("the log does not start with Clear's line");
        } else {
            rest.erase(0, kClearLine.size());
        }
    }
    // Each typed text went in at the end of the log as it was then: after a line's CR LF, or
    // right after the text typed before it.
    std::size_t from = 0;
    bool afterTyped = false;
    for (const Typed& text : typed) {
        if (text.era != era) continue;
        const std::size_t at = rest.find(text.text, from);
        if (at == std::wstring::npos) {
            reading.problems.push_back("typed text missing: " + Narrow(text.text));
            continue;
        }
        const bool boundary = at == 0 || (afterTyped && at == from) ||
                              (at >= 2 && rest.compare(at - 2, 2, L"\r\n") == 0);
        if (!boundary) reading.problems.push_back("typed text inside a line: " + Narrow(text.text));
        rest.erase(at, text.text.size());
        from = at;
        afterTyped = true;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = rest.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        reading.lines.push_back(Narrow(rest.substr(start, end - start)));
    if (start != rest.size())
        reading.problems.push_back("text after the last line: " + Narrow(rest.substr(start)));
    return reading;
}

Tally Compare(const std::vector<std::string>& shown, const std::vector<DueLine>& due,
              const std::set<std::string>& storedFields, Reading reading,
              standin::Millis settledAt) {
    Tally tally;
    std::map<std::string, std::size_t> times, owed;
    for (const std::string& line : shown) ++times[line];
    for (const DueLine& line : due) ++owed[line.field];
    // A record the terminal stored and no session owed is one handed on before, or held at a
    // Connect that read its count: handed on again.
    for (const auto& [line, count] : times) {
        if (!storedFields.count(line)) continue;
        tally.repeated += count > owed[line] ? count - owed[line] : 0;
    }
    for (const std::string& line : shown) tally.garbled += storedFields.count(line) ? 0 : 1;
    // A line that must be there by now, or, before an erase, must at least have been fetched.
    auto missed = [&](const DueLine& line) {
        if (line.optional || line.erasedUnseen) return false;
        if (reading == Reading::AtTheEnd) return true;
        return line.askedAt < settledAt ||
               (reading == Reading::BeforeErase && line.askedAt == standin::Millis::max());
    };
    std::map<std::string, std::size_t> required;
    for (const DueLine& line : due) required[line.field] += missed(line) ? 1 : 0;
    for (const auto& [line, count] : required) {
        const std::size_t there = times.count(line) ? times[line] : 0;
        tally.lost += count > there ? count - there : 0;
    }

    // The log is the lines due in order, less optional ones, up to a tail still on its way.
    std::size_t i = 0;
    bool inTail = false;
    tally.exact = true;
    for (const DueLine& line : due) {
        if (!inTail && i < shown.size() && shown[i] == line.field) {
            ++i;
        } else if (missed(line)) {
            tally.exact = false;
            break;
        } else if (!line.optional && !line.erasedUnseen) {
            inTail = true;
        }
    }
    tally.exact = tally.exact && i == shown.size();
    return tally;
}

std::set<std::string> StoredFields(const std::vector<MemoryEvent>& memory) {
    std::set<std::string> fields;
    for (const MemoryEvent& event : memory)
        if (!event.emptied) fields.insert(event.field);
    return fields;
}

}  // namespace px340::test
