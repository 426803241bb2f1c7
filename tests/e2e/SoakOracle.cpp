#include "tests/e2e/SoakOracle.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "standin/Commands.h"

namespace px340::test {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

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

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The count a count reply carries: STX, 'N', four hex digits; nothing when it is no such reply.
std::optional<std::uint32_t> CountOfReply(const std::string& reply) {
    if (reply.size() < 6 || reply[0] != '\x02' || reply[1] != 'N') return std::nullopt;
    std::uint32_t count = 0;
    for (std::size_t i = 2; i < 6; ++i) {
        const int digit = HexDigit(reply[i]);
        if (digit < 0) return std::nullopt;
        count = count * 16 + static_cast<std::uint32_t>(digit);
    }
    return count;
}

std::string At(const standin::ReceivedFrame& frame, std::size_t number) {
    return standin::Hex(frame.bytes) + " (frame " + std::to_string(number) + ", " +
           std::to_string(frame.at.count()) + " ms)";
}

// What Connect's count tells of where the utility started.
enum class Start {
    // At the count the terminal answered.
    AtItsCount,
    // At record 0: the terminal did not answer, so what it held is owed from record 0 on.
    FromZero,
    // The terminal answered with what is no count: the utility may have asked again and read
    // one, or not.
    Either,
};

// A session as the replay finds it at Connect's count: what the terminal held then, as a range
// of the order of storing, and the records its requests were answered with.
struct SessionWalk {
    bool started = false;
    Start how = Start::AtItsCount;
    std::size_t heldFrom = 0, heldEnd = 0;
    // The latest record in the order of storing that a reply brought, and when a reply last
    // brought each one.
    std::size_t highest = kNone;
    std::map<std::size_t, standin::Millis> lastBrought;

    // The first record due, by the order of storing.
    std::size_t First() const { return how == Start::AtItsCount ? heldEnd : heldFrom; }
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
            due.erasesShownUndone.push_back("Clear's line with no erase frame after frame " +
                                            std::to_string(pressed));
        }
        eraStarts.push_back(j);
    }
    due.eras = eraStarts.size() + 1;
    const std::set<std::size_t> eraseFramesShown(eraStarts.begin(), eraStarts.end());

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

    // Records an erase took that were stored after the frame before it, by the order of storing.
    std::set<std::size_t> unseenByErase;
    std::vector<SessionWalk> walks(actions.sessions.size());
    std::size_t session = 0;
    for (std::size_t j = 0; j < frames.size(); ++j) {
        applyBefore(j);
        const standin::ReceivedFrame& frame = frames[j];
        while (session < actions.sessions.size() && j >= actions.sessions[session].to) ++session;
        SessionWalk* walk = session < actions.sessions.size() && j >= actions.sessions[session].from
                                ? &walks[session]
                                : nullptr;
        const std::optional<standin::Command> command = standin::ParseCommand(frame.bytes);
        if (!command) continue;
        switch (command->kind) {
            case standin::CommandKind::Count: {
                const std::optional<std::uint32_t> count = CountOfReply(frame.reply);
                if (count && *count != held.size()) {
                    due.problems.push_back("the count " + std::to_string(*count) +
                                           " while the terminal held " +
                                           std::to_string(held.size()) + ": " + At(frame, j));
                }
                if (!walk || walk->started) break;
                // Connect's count: what the terminal held then is not due, unless the utility
                // did not read it.
                walk->started = true;
                walk->how = count                 ? Start::AtItsCount
                            : frame.reply.empty() ? Start::FromZero
                                                  : Start::Either;
                walk->heldFrom = held.empty() ? nextStore : held.front();
                walk->heldEnd = nextStore;
                break;
            }
            case standin::CommandKind::Erase: {
                const bool carriedOut = !frame.reply.empty() && !actions.refusedErases.count(j);
                if (eraseFramesShown.count(j) && !carriedOut && !held.empty()) {
                    due.erasesShownUndone.push_back(
                        "Clear's line, yet the terminal kept its " + std::to_string(held.size()) +
                        " records: " + At(frame, j) +
                        (frame.reply.empty() ? ", unanswered" : ", refused"));
                }
                if (!carriedOut) break;
                for (std::size_t order : held)
                    if (stores[order]->framesBefore == j) unseenByErase.insert(order);
                empty(j);
                break;
            }
            case standin::CommandKind::Record: {
                const std::optional<std::string> field = FirstFieldOfReply(frame.reply);
                if (!field) break;
                const auto found = orderOf.find(*field);
                if (found == orderOf.end() || command->number >= held.size() ||
                    held[command->number] != found->second) {
                    due.problems.push_back("a reply with a record the memory did not hold there: " +
                                           At(frame, j));
                    break;
                }
                if (!walk || !walk->started) break;
                walk->lastBrought[found->second] = frame.at;
                if (walk->highest == kNone || found->second > walk->highest)
                    walk->highest = found->second;
                break;
            }
            default:
                break;
        }
    }
    applyBefore(kNone);

    for (std::size_t s = 0; s < walks.size(); ++s) {
        const SessionWalk& walk = walks[s];
        if (!walk.started) continue;
        const std::size_t start = walk.First();
        due.sessionsFromZero += walk.how == Start::FromZero ? 1 : 0;
        due.sessionsInDoubt += walk.how == Start::Either ? 1 : 0;
        // A session that ended is due up to the last record a reply brought it; an ongoing one,
        // all.
        std::size_t end = stores.size(), optional = kNone;
        if (actions.sessions[s].to != OperatorRecord::kOngoing) {
            const bool any = walk.highest != kNone && walk.highest >= start;
            end = any ? walk.highest + 1 : start;
            optional = any ? walk.highest : kNone;
        }
        for (std::size_t order = start; order < end; ++order) {
            const MemoryEvent& event = *stores[order];
            const std::size_t era = static_cast<std::size_t>(
                std::count_if(eraStarts.begin(), eraStarts.end(),
                              [&](std::size_t at) { return at < event.framesBefore; }));
            const auto brought = walk.lastBrought.find(order);
            const bool asked = brought != walk.lastBrought.end();
            DueLine line{event.field, event.index, asked ? brought->second : standin::Millis::max(),
                         era, s};
            line.heldAtConnect = walk.how != Start::AtItsCount && order < walk.heldEnd;
            line.erasedUnseen = !asked && unseenByErase.count(order);
            line.optional = order == optional ||
                            (line.heldAtConnect &&
                             (walk.how == Start::Either || (!asked && goneAt[order] != kNone)));
            due.erasedInLastExchange += line.erasedUnseen ? 1 : 0;
            due.lines.push_back(line);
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
