#include "tests/e2e/SoakOracle.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "standin/Commands.h"

namespace px340::test {

namespace {

const std::wstring kClearLine = L"База очищена...\r\n";

// The first field of a record reply as the utility takes it: from offset 7 up to the first ','.
std::optional<std::string> FirstFieldOfReply(const std::string& reply) {
    const std::size_t comma = reply.size() > 7 ? reply.find(',', 7) : std::string::npos;
    if (comma == std::string::npos) return std::nullopt;
    return reply.substr(7, comma - 7);
}

// An unanswered count reads as 0.
std::uint32_t CountOfReply(const std::string& reply) {
    if (reply.size() < 6) return 0;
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

}  // namespace

Due WorkOut(const std::vector<standin::ReceivedFrame>& frames) {
    Due due;
    std::size_t era = 0;
    bool connecting = false;
    std::optional<std::uint32_t> lastAsked;
    bool lastGaveLine = false;
    for (const standin::ReceivedFrame& frame : frames) {
        const std::optional<standin::Command> command = standin::ParseCommand(frame.bytes);
        if (!command) continue;
        switch (command->kind) {
            case standin::CommandKind::Select:
                connecting = true;
                break;
            case standin::CommandKind::Count:
                // Only Connect's count sets the cursor; a tick's only bounds its fetching.
                if (connecting) due.cursor = CountOfReply(frame.reply);
                if (connecting) lastAsked.reset();
                connecting = false;
                break;
            case standin::CommandKind::Erase:
                ++era;
                due.cursor = 0;
                lastAsked.reset();
                break;
            case standin::CommandKind::Record: {
                const std::uint32_t index = command->number;
                if (lastAsked == index) {
                    ++due.retries;
                    if (lastGaveLine) {
                        due.lines.pop_back();
                        --due.cursor;
                    }
                }
                lastAsked = index;
                lastGaveLine = false;
                if (index != due.cursor) {
                    due.outOfTurn.push_back(standin::Hex(frame.bytes) + " at " +
                                            std::to_string(frame.at.count()) + " ms, cursor " +
                                            std::to_string(due.cursor));
                    break;
                }
                if (std::optional<std::string> field = FirstFieldOfReply(frame.reply)) {
                    due.lines.push_back({*field, index, frame.at, era});
                    ++due.cursor;
                    lastGaveLine = true;
                }
                break;
            }
            default:
                break;
        }
    }
    due.eras = era + 1;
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
              const std::vector<std::string>& everyField, standin::Millis settledAt) {
    Tally tally;
    std::map<std::string, std::size_t> times;
    for (const std::string& line : shown) ++times[line];
    for (const auto& [line, count] : times) tally.repeated += count - 1;
    const std::set<std::string> sent(everyField.begin(), everyField.end());
    for (const std::string& line : shown) tally.garbled += sent.count(line) ? 0 : 1;
    for (const DueLine& line : due)
        if (line.askedAt < settledAt && !times.count(line.field)) ++tally.lost;

    tally.exact = shown.size() <= due.size();
    for (std::size_t i = 0; tally.exact && i < due.size(); ++i) {
        tally.exact = i < shown.size() ? shown[i] == due[i].field : due[i].askedAt >= settledAt;
    }
    return tally;
}

std::vector<std::string> EveryFieldSent(const std::vector<standin::ReceivedFrame>& frames) {
    std::vector<std::string> fields;
    for (const standin::ReceivedFrame& frame : frames) {
        if (std::optional<std::string> field = FirstFieldOfReply(frame.reply))
            fields.push_back(*field);
    }
    return fields;
}

}  // namespace px340::test
