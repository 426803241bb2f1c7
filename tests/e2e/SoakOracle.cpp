#include "tests/e2e/SoakOracle.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "standin/Commands.h"

namespace px340::test {

namespace {

const std::wstring kClearLine = L"База очищена...\r\n";
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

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

std::string Narrow(const std::wstring& wide) {
    int length = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &text[0], length,
                        nullptr, nullptr);
    return text;
}

std::string At(const standin::ReceivedFrame& frame, std::size_t number) {
    return standin::Hex(frame.bytes) + " (frame " + std::to_string(number) + ", " +
           std::to_string(frame.at.count()) + " ms)";
}

constexpr std::size_t kNoCursor = static_cast<std::size_t>(-1);

// Whether frame `j` asks for the record just before `cursor`, the utility's place, as the poll
// does right after a count when the memory is in doubt.
bool AsksTheRecordBefore(const std::vector<standin::ReceivedFrame>& frames, std::size_t j,
                         std::size_t cursor) {
    unsigned index = 0;
    if (cursor == kNoCursor || cursor == 0 || j == 0) return false;
    if (frames[j - 1].bytes != std::string("\x02N\r")) return false;
    return std::sscanf(frames[j].bytes.c_str(), "\x02G%4x\r", &index) == 1 && index + 1 == cursor;
}

// Where a session's walk stands before it has handed on anything: at its first record due.
std::size_t StartIndex(const Due& due, std::size_t first) {
    return first < due.lines.size() ? due.lines[first].index : kNoCursor;
}

// A session as the replay finds it: `start` is the first record due, by the order of storing;
// `answers` are the records its requests were answered with, with the frame that asked.
struct SessionWalk {
    bool started = false;
    std::size_t start = 0;
    std::vector<std::pair<std::size_t, std::size_t>> answers;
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

    // The terminal's memory along the frames: the storing order of the record at each index.
    std::vector<std::size_t> held;
    std::size_t nextEvent = 0, nextStore = 0;
    auto applyBefore = [&](std::size_t frame) {
        for (; nextEvent < memory.size() && memory[nextEvent].framesBefore <= frame; ++nextEvent) {
            const MemoryEvent& event = memory[nextEvent];
            if (event.emptied) {
                held.clear();
                ++due.emptyings;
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
        held.clear();
        ++due.emptyings;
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
                // Connect's count: what the terminal held then is not due.
                const std::uint32_t count = CountOfReply(frame.reply).value_or(0);
                if (count != held.size()) {
                    due.problems.push_back("Connect read the count " + std::to_string(count) +
                                           " while the terminal held " +
                                           std::to_string(held.size()) + ": " + At(frame, j));
                }
                walks[session].started = true;
                walks[session].start = count < held.size() ? held[count] : nextStore;
                break;
            }
            case standin::CommandKind::Erase:
                if (!frame.reply.empty() && !actions.refusedErases.count(j)) eraseTakes(j);
                break;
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

    for (std::size_t s = 0; s < walks.size(); ++s) {
        const SessionWalk& walk = walks[s];
        if (!walk.started) continue;
        // A session that ended is due up to the last record it fetched; an ongoing one, all.
        std::size_t end = stores.size(), optional = kNone;
        if (actions.sessions[s].to != OperatorRecord::kOngoing) {
            std::size_t last = kNone;
            for (const auto& answer : walk.answers) {
                if (answer.first >= walk.start && (last == kNone || answer.first > last))
                    last = answer.first;
            }
            end = last == kNone ? walk.start : last + 1;
            optional = last;
        }
        const std::size_t first = due.lines.size();
        for (std::size_t order = walk.start; order < end; ++order) {
            const MemoryEvent& event = *stores[order];
            const std::size_t era = static_cast<std::size_t>(
                std::count_if(eraStarts.begin(), eraStarts.end(),
                              [&](std::size_t start) { return start < event.framesBefore; }));
            due.lines.push_back(
                {event.field, event.index, standin::Millis::max(), era, s, order == optional});
        }
        // Each answer must be the next record due, or the one just handed on asked again; a record
        // an erase took before any request could see it is passed over.
        std::size_t next = first;
        std::size_t given = kNone;
        for (const auto& [order, j] : walk.answers) {
            const std::size_t position = first + (order - walk.start);
            while (order >= walk.start && next < position && next < due.lines.size() &&
                   unseenByErase.count(walk.start + (next - first)))
                ++next;
            if (order >= walk.start && position == next && next < due.lines.size()) {
                due.lines[next].askedAt = frames[j].at;
                given = next++;
            } else if (given != kNone && order >= walk.start && position == given) {
                ++due.retries;
                due.lines[given].askedAt = frames[j].at;
            } else if (given != kNone
                           // The utility's place is past the last record answered, or, when it
                           // did not take that reply whole, at it.
                           ? AsksTheRecordBefore(frames, j, due.lines[given].index + 1) ||
                                 AsksTheRecordBefore(frames, j, due.lines[given].index)
                           : AsksTheRecordBefore(frames, j, StartIndex(due, first))) {
                ++due.checks;
            } else {
                due.outOfTurn.push_back(
                    At(frames[j], j) + ", next due " +
                    (next < due.lines.size() ? due.lines[next].field + " at index " +
                                                   std::to_string(due.lines[next].index)
                                             : "none") +
                    ", answered with record " + std::to_string(order) + " of the walk from " +
                    std::to_string(walk.start) + ", last handed on " +
                    (given != kNone ? std::to_string(due.lines[given].index) : "none"));
            }
        }
        for (std::size_t i = first; i < due.lines.size(); ++i) {
            DueLine& line = due.lines[i];
            const std::size_t order = walk.start + (i - first);
            line.erasedUnseen =
                line.askedAt == standin::Millis::max() && unseenByErase.count(order);
            due.erasedInLastExchange += line.erasedUnseen ? 1 : 0;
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
    std::map<std::string, std::size_t> times;
    for (const std::string& line : shown) ++times[line];
    for (const auto& [line, count] : times) tally.repeated += count - 1;
    for (const std::string& line : shown) tally.garbled += storedFields.count(line) ? 0 : 1;
    // A line that must be there by now, or, before an erase, must at least have been fetched.
    auto missed = [&](const DueLine& line) {
        if (line.optional || line.erasedUnseen) return false;
        if (reading == Reading::AtTheEnd) return true;
        return line.askedAt < settledAt ||
               (reading == Reading::BeforeErase && line.askedAt == standin::Millis::max());
    };
    for (const DueLine& line : due)
        if (missed(line) && !times.count(line.field)) ++tally.lost;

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
