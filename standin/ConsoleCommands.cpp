/*
 * Runs one typed line against the line and its terminals. RunConsoleCommand reads an optional @ID
 * that picks the terminal, looks the command name up in a table and calls its handler with a
 * Request, which offers the arguments both as a stream of words and as trimmed text. Handlers
 * check their arguments before they change any state, so a mistyped command leaves everything as
 * it was and returns an error line. Quitting and unplugging are not done here: the result carries
 * them back to the caller.
 */
#include "standin/ConsoleCommands.h"

#include <functional>
#include <map>
#include <sstream>

#include "standin/Numbers.h"

namespace px340::standin {

namespace {

// Lives for one command: the references point at objects of RunConsoleCommand or its caller.
// `arguments` and `rest` hold the same text. Reading words from the first does not shorten the
// second, which keeps inner spaces and commas.
struct Request {
    Terminal& terminal;
    Line& line;
    std::istringstream& arguments;
    std::string rest;
    Millis now;
};

ConsoleResult Say(const std::string& text) {
    return {text + '\n', false, std::nullopt};
}
ConsoleResult Nothing() {
    return {};
}

// The next word as a whole number within low..high; on false `value` is as it was.
bool NextWhole(std::istringstream& arguments, long long low, long long high, long long& value) {
    // The word is consumed even when it is refused, so a caller cannot read it again as something
    // else.
    std::string word;
    return static_cast<bool>(arguments >> word) && ReadWhole(word, low, high, value);
}

// Also true on a stream that has already run out, which the commands with an optional last word
// rely on.
bool NothingMore(std::istringstream& arguments) {
    std::string word;
    return !(arguments >> word);
}

// A command taking one whole number: `apply` runs only for a number within low..high alone.
template <typename Apply>
ConsoleResult WithWhole(Request& r, long long low, long long high, const char* usage, Apply apply) {
    long long value = 0;
    if (!NextWhole(r.arguments, low, high, value) || !NothingMore(r.arguments)) return Say(usage);
    apply(value);
    return Nothing();
}

// The text decides what is stored: nothing after the name gives a generated record, text without a
// comma is a scan, and text with one is handed over as a whole record. So "add 12345" goes to
// StoreScan and "add A,B" to StoreRecord.
ConsoleResult Add(Request& r) {
    if (r.rest.empty()) return r.terminal.StoreGenerated(r.now) ? Nothing() : Say("error full");
    const bool stored = r.rest.find(',') == std::string::npos ? r.terminal.StoreScan(r.rest, r.now)
                                                              : r.terminal.StoreRecord(r.rest);
    return stored ? Nothing() : Say("error full");
}

ConsoleResult Burst(Request& r) {
    return WithWhole(r, 0, kMaxRecords, "error usage: burst N", [&](long long count) {
        r.terminal.StoreBurst(static_cast<std::size_t>(count), r.now);
    });
}

ConsoleResult Rate(Request& r) {
    std::string word;
    Millis period{0};
    if (!(r.arguments >> word) || !ReadSeconds(word, period) || !NothingMore(r.arguments)) {
        return Say("error usage: rate SECONDS");
    }
    // A period of zero is the way to switch the generator off; there is no separate command for
    // it.
    if (period > Millis{0}) {
        r.terminal.StartGenerator(period, r.now);
    } else {
        r.terminal.StopGenerator();
    }
    return Nothing();
}

// Reads `on` or `off` alone into `state`; false leaves it as it was.
bool ReadSwitch(std::istringstream& arguments, bool& state) {
    std::string word;
    // With no word left, `word` stays empty and fails the comparison below.
    arguments >> word;
    if ((word != "on" && word != "off") || !NothingMore(arguments)) return false;
    state = word == "on";
    return true;
}

// ReadSwitch writes straight into the terminal's own flag. That is sound because it assigns only
// after the whole argument text has been accepted.
ConsoleResult Silent(Request& r) {
    if (!ReadSwitch(r.arguments, r.terminal.Behaviours().silent)) {
        return Say("error usage: silent on|off");
    }
    return Nothing();
}

ConsoleResult RefuseErase(Request& r) {
    if (!ReadSwitch(r.arguments, r.terminal.Behaviours().refuseErase)) {
        return Say("error usage: refuse on|off");
    }
    return Nothing();
}

ConsoleResult Unplug(Request& r) {
    long long ms = 0;
    if (!NextWhole(r.arguments, 0, kLongestUnplugMs, ms) || !NothingMore(r.arguments)) {
        return Say("error usage: unplug MS");
    }
    // "unplug 0" still returns a duration, of zero, which differs from the empty optional that
    // other commands return.
    ConsoleResult result;
    result.unplugFor = Millis{ms};
    return result;
}

ConsoleResult Delay(Request& r) {
    return WithWhole(r, 0, kLongestDelayMs, "error usage: delay MS",
                     [&](long long ms) { r.terminal.Behaviours().delay = Millis{ms}; });
}

ConsoleResult Pieces(Request& r) {
    // Both numbers are read before either is stored, so a bad gap does not leave a new piece count
    // behind.
    long long pieces = 0, gap = 0;
    if (!NextWhole(r.arguments, 1, kMostPieces, pieces) ||
        !NextWhole(r.arguments, 0, kLongestDelayMs, gap) || !NothingMore(r.arguments)) {
        return Say("error usage: pieces N GAP");
    }
    r.terminal.Behaviours().pieces = static_cast<int>(pieces);
    r.terminal.Behaviours().pieceGap = Millis{gap};
    return Nothing();
}

ConsoleResult Garbage(Request& r) {
    return WithWhole(r, 0, kMostGarbage, "error usage: garbage N", [&](long long count) {
        r.terminal.Behaviours().garbage = static_cast<std::size_t>(count);
    });
}

ConsoleResult Sometimes(Request& r) {
    long long percent = 0, seed = 0;
    // Stays empty when no seed is typed, and that is how the code below tells "sometimes 30" from
    // "sometimes 30 0": the first leaves the seed alone, the second seeds with 0.
    std::string seedWord;
    const bool understood =
        NextWhole(r.arguments, 0, kAllReplies, percent) &&
        (!(r.arguments >> seedWord) || ReadWhole(seedWord, 0, kLargestSeed, seed)) &&
        NothingMore(r.arguments);
    if (!understood) return Say("error usage: sometimes PERCENT [SEED]");
    r.terminal.Behaviours().faultPercent = static_cast<int>(percent);
    if (!seedWord.empty()) r.terminal.SeedFaults(static_cast<std::uint32_t>(seed));
    return Nothing();
}

ConsoleResult EndByte(Request& r) {
    // The command speaks of CR being sent while the flag records its absence, so the value is
    // negated on the way in and again on the way out: "cr off" sets withoutCr to true.
    bool withCr = !r.terminal.Behaviours().withoutCr;
    if (!ReadSwitch(r.arguments, withCr)) return Say("error usage: cr on|off");
    r.terminal.Behaviours().withoutCr = !withCr;
    return Nothing();
}

ConsoleResult StatusByte(Request& r) {
    if (!ReadSwitch(r.arguments, r.terminal.Behaviours().changingStatusByte)) {
        return Say("error usage: status on|off");
    }
    return Nothing();
}

ConsoleResult Flip(Request& r) {
    // The count used when no number is typed: "flip" asks for one reply, "flip 3" for three.
    long long replies = 1;
    std::string word;
    const bool understood =
        (!(r.arguments >> word) || ReadWhole(word, 1, kMostFlippedReplies, replies)) &&
        NothingMore(r.arguments);
    if (!understood) return Say("error usage: flip [N]");
    r.terminal.FlipNextRecordReplies(static_cast<std::size_t>(replies));
    return Nothing();
}

ConsoleResult PaceSwitch(Request& r) {
    // The pace is copied, changed in one field and set as a whole, so the other fields keep their
    // values. It belongs to the line, so an @ID in front makes no difference to what is changed.
    Pace pace = r.line.CurrentPace();
    if (!ReadSwitch(r.arguments, pace.paced)) return Say("error usage: pace on|off");
    r.line.SetPace(pace);
    return Nothing();
}

ConsoleResult Baud(Request& r) {
    return WithWhole(r, kLowestBaud, kHighestBaud, "error usage: baud N", [&](long long baud) {
        Pace pace = r.line.CurrentPace();
        pace.baud = static_cast<long>(baud);
        r.line.SetPace(pace);
    });
}

ConsoleResult Turnaround(Request& r) {
    return WithWhole(r, 0, kLongestTurnaroundMs, "error usage: turnaround MS", [&](long long ms) {
        Pace pace = r.line.CurrentPace();
        pace.turnaround = Millis{ms};
        r.line.SetPace(pace);
    });
}

// The frames come from the line's journal, whichever terminal was addressed. With none received
// the output is empty.
ConsoleResult ListFrames(Request& r) {
    std::string text;
    for (const ReceivedFrame& frame : r.line.Frames().Frames()) {
        text += "frame " + std::to_string(frame.at.count()) + ' ' + Hex(frame.bytes) + '\n';
    }
    return {text, false, std::nullopt};
}

using Handler = std::function<ConsoleResult(Request&)>;

const std::map<std::string, Handler>& Handlers() {
    // Built on the first call and kept. Names match exactly, case included. In the short lambdas
    // the comma operator runs the action, then yields the empty result.
    static const std::map<std::string, Handler> kHandlers = {
        {"add", Add},
        {"burst", Burst},
        {"rate", Rate},
        {"erase", [](Request& r) { return r.terminal.Erase(), Nothing(); }},
        {"silent", Silent},
        {"refuse", RefuseErase},
        {"restart", [](Request& r) { return r.terminal.Restart(), Nothing(); }},
        {"unplug", Unplug},
        {"delay", Delay},
        {"pieces", Pieces},
        {"garbage", Garbage},
        {"sometimes", Sometimes},
        {"cr", EndByte},
        {"status", StatusByte},
        {"flip", Flip},
        {"pace", PaceSwitch},
        {"baud", Baud},
        {"turnaround", Turnaround},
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
             return ConsoleResult{"", true, std::nullopt};
         }},
    };
    return kHandlers;
}

// Drops the blanks around the text and the '\r' left by a CRLF line end, but keeps inner spaces.
// It uses up the stream.
std::string TrimmedRest(std::istringstream& words) {
    std::string rest;
    std::getline(words >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\t')) {
        rest.pop_back();
    }
    return rest;
}

// Without an @ the first terminal is meant and `name` stays. For "@12 count" it looks up terminal
// 12 and changes `name` to "count". Null means a bad ID or no such terminal.
Terminal* AddressedTerminal(Line& line, std::istringstream& words, std::string& name) {
    if (name.empty() || name[0] != '@') return &line.FirstTerminal();
    long long id = 0;
    Terminal* terminal =
        ReadWhole(name.substr(1), 0, 255, id) ? line.FindTerminal(static_cast<int>(id)) : nullptr;
    // Reading from a stream at its end leaves the string untouched, so without this a lone "@12"
    // would be looked up as a command name.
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
    // Must be taken before TrimmedRest moves the stream on. When the name is the last word the
    // stream is at its end and tellg gives -1, hence the empty arguments; for "rate 2" it gives 4
    // and the arguments are " 2".
    const std::streampos afterName = words.tellg();
    std::istringstream arguments(afterName < 0 ? std::string() : text.substr(afterName));
    Request request{*terminal, line, arguments, TrimmedRest(words), now};
    return handler->second(request);
}

}  // namespace px340::standin
