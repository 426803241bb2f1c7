/*
 * Runs one line of console text against the terminals of a line. RunConsoleCommand takes an
 * optional "@ID" word and the command's name off the text, finds the name in a fixed table and
 * passes the handler a Request. The handler changes the terminal's memory, generator or behaviour,
 * or builds a listing, and returns the text to print with a flag that only "quit" sets. A change
 * that works prints nothing, while a failure comes back as text that starts with "error".
 */
#include "terminal/ConsoleCommands.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

namespace px340::standin {

namespace {

// Refers to objects that live in RunConsoleCommand, so a handler must not keep it past its call.
// `arguments` and `rest` hold the same text after the name: one for reading values in turn, the
// other whole and trimmed.
struct Request {
    Terminal& terminal;
    Line& line;
    std::istringstream& arguments;
    std::string rest;
    Millis now;
};

ConsoleResult Say(const std::string& text) {
    return {text + '\n', false};
}
ConsoleResult Nothing() {
    return {};
}

// Leaves whatever follows the value in the stream, so Pieces can call it twice in a row.
template <typename Number>
bool ReadArgument(std::istringstream& arguments, Number& value) {
    return static_cast<bool>(arguments >> value) && value >= 0;
}

ConsoleResult Add(Request& r) {
    // The text picks the kind of record: none gives a generated one, "add 123" a scan with stamp
    // and quantity, and "add 123,x,2" goes in as a whole line because of its comma.
    if (r.rest.empty()) return r.terminal.StoreGenerated(r.now) ? Nothing() : Say("error full");
    const bool stored = r.rest.find(',') == std::string::npos ? r.terminal.StoreScan(r.rest, r.now)
                                                              : r.terminal.StoreRecord(r.rest);
    return stored ? Nothing() : Say("error full");
}

ConsoleResult Burst(Request& r) {
    std::size_t count = 0;
    if (!ReadArgument(r.arguments, count)) return Say("error usage: burst N");
    r.terminal.StoreBurst(count, r.now);
    return Nothing();
}

ConsoleResult Rate(Request& r) {
    double seconds = 0;
    if (!ReadArgument(r.arguments, seconds)) return Say("error usage: rate SECONDS");
    // Rounded to whole milliseconds, so 0.25 gives 250, while 0.0004 gives 0 and stops the
    // generator just as "rate 0" does.
    const Millis period{static_cast<long long>(std::llround(seconds * 1000))};
    if (period > Millis{0}) {
        r.terminal.StartGenerator(period, r.now);
    } else {
        r.terminal.StopGenerator();
    }
    return Nothing();
}

ConsoleResult Silent(Request& r) {
    std::string state;
    r.arguments >> state;
    if (state != "on" && state != "off") return Say("error usage: silent on|off");
    r.terminal.Behaviours().silent = state == "on";
    return Nothing();
}

ConsoleResult Delay(Request& r) {
    long long ms = 0;
    if (!ReadArgument(r.arguments, ms)) return Say("error usage: delay MS");
    r.terminal.Behaviours().delay = Millis{ms};
    return Nothing();
}

ConsoleResult Pieces(Request& r) {
    int pieces = 0;
    long long gap = 0;
    // Both values are read before either is set, so a bad gap leaves the old number of pieces in
    // force.
    if (!ReadArgument(r.arguments, pieces) || pieces < 1 || !ReadArgument(r.arguments, gap)) {
        return Say("error usage: pieces N GAP");
    }
    r.terminal.Behaviours().pieces = pieces;
    r.terminal.Behaviours().pieceGap = Millis{gap};
    return Nothing();
}

ConsoleResult Garbage(Request& r) {
    std::size_t count = 0;
    if (!ReadArgument(r.arguments, count)) return Say("error usage: garbage N");
    r.terminal.Behaviours().garbage = count;
    return Nothing();
}

// Lists the journal of the whole line, whichever terminal was addressed. Each entry ends its own
// line, so the text skips Say, which would add an empty line.
ConsoleResult ListFrames(Request& r) {
    std::string text;
    for (const ReceivedFrame& frame : r.line.Frames().Frames()) {
        text += "frame " + std::to_string(frame.at.count()) + ' ' + Hex(frame.bytes) + '\n';
    }
    return {text, false};
}

using Handler = std::function<ConsoleResult(Request&)>;

// Built on the first call and kept, so the iterators from separate calls belong to one map and can
// be compared.
const std::map<std::string, Handler>& Handlers() {
    static const std::map<std::string, Handler> kHandlers = {
        {"add", Add},
        {"burst", Burst},
        {"rate", Rate},
        {"erase", [](Request& r) { return r.terminal.Erase(), Nothing(); }},
        {"silent", Silent},
        {"delay", Delay},
        {"pieces", Pieces},
        {"garbage", Garbage},
        {"nocomma",
         [](Request& r) { return r.terminal.ShapeNextRecord(RecordShape::NoComma), Nothing(); }},
        {"long",
         [](Request& r) {
             return r.terminal.ShapeNextRecord(RecordShape::LongFirstField), Nothing();
         }},
        {"count",
         [](Request& r) { return Say("count " + std::to_string(r.terminal.RecordCount())); }},
        {"frames", ListFrames},
        {"quit",
         [](Request&) {
             return ConsoleResult{"", true};
         }},
    };
    return kHandlers;
}

std::string TrimmedRest(std::istringstream& words) {
    std::string rest;
    std::getline(words >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\t')) {
        rest.pop_back();
    }
    return rest;
}

// Replaces an "@ID" in `name` with the word after it. Without one the first terminal is taken, so
// the line must have at least one. "@12x" and a bare "@" give null, as does an ID that is not on
// the line.
Terminal* AddressedTerminal(Line& line, std::istringstream& words, std::string& name) {
    if (name.empty() || name[0] != '@') return &line.FirstTerminal();
    char* end = nullptr;
    const long id = std::strtol(name.c_str() + 1, &end, 10);
    Terminal* terminal =
        *end == '\0' && name.size() > 1 ? line.FindTerminal(static_cast<int>(id)) : nullptr;
    name.clear();
    words >> name;
    return terminal;
}

}  // namespace

ConsoleResult RunConsoleCommand(Line& line, const std::string& text, Millis now) {
    std::istringstream words(text);
    std::string name;
    words >> name;
    if (name.empty()) return Nothing();
    Terminal* terminal = AddressedTerminal(line, words, name);
    if (!terminal) return Say("error no such terminal");
    const auto handler = Handlers().find(name);
    if (handler == Handlers().end()) return Say("error unknown command " + name);
    // Taken before TrimmedRest reads `words` to its end. For "burst 5" it is 5 and the arguments
    // are " 5"; a name that ends the text leaves the stream at its end, where tellg gives -1.
    const std::streampos afterName = words.tellg();
    std::istringstream arguments(afterName < 0 ? std::string() : text.substr(afterName));
    Request request{*terminal, line, arguments, TrimmedRest(words), now};
    return handler->second(request);
}

}  // namespace px340::standin
