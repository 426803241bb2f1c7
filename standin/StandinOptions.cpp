/*
 * Turns the program's arguments into a StandinOptions, prints the usage or an error, and puts the
 * configured terminals on a Line. One table, built by Describe, drives both parsing and --help:
 * each entry holds its names, its help text and a function that writes straight into the options
 * object the table was built for, so that object must outlive the table. ReadCommandLine parses
 * through ParseOptions and hands the options over only when the program is to go on. SetUpLine
 * then applies them, relying on the parser having left at least one ID and no repeated one.
 */
#include "standin/StandinOptions.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <type_traits>
#include <utility>

#include "standin/Numbers.h"

namespace px340::standin {

namespace {

constexpr const char* kProgram = "px340-standin";

constexpr const char* kAbout =
    R"(A stand-in PX340 terminal on a pty (or a serial device; on Windows, a COM port). Prints the
path of the end the utility opens (on Windows, the port served) as the first line of stdout.
Replies go out at wire speed: 19200 baud 8N1 (0.52 ms a byte) after a 2 ms turnaround.)";

constexpr const char* kConsoleCommands =
    R"(Commands on stdin, one a line; "@ID command" addresses terminal ID instead of the first:
  add [FIRST[,FIELDS...]]  store a record (a generated one without text; a lone first field
                           gets a time stamp and a quantity of 1)
  burst N                  store N generated records at once
  rate SECONDS             generate a record every SECONDS (0 = off)
  erase                    erase all records, as at the terminal's keypad
  refuse on|off            acknowledge erase frames but keep the records
  restart                  power cut: records and clock kept, unselected until the next select
  silent on|off            stop or resume replying
  delay MS                 reply delay
  pieces N GAP             replies in N pieces GAP milliseconds apart
  garbage N                N noise bytes before each reply
  sometimes PERCENT [SEED] apply delay and garbage to PERCENT of the replies, chosen
                           at random (from SEED when given); 100 = every reply
  cr on|off                end replies with CR, or without (the line falls quiet)
  status on|off            after a record reply's index, a byte that changes from reply
                           to reply, or ':'
  flip [N]                 flip one bit in the last field of each of the next N record
                           replies (default 1; 1 to 1000)
  pace on|off              wire speed or whole replies at once, for the whole line
  baud N                   the wire's speed
  turnaround MS            the time before a reply's first byte
  nocomma                  the next record stored has no ','
  long                     the next record stored has a 247-byte first field
  count                    print "count N"
  frames                   print the frames received: "frame <ms> <hex>"
  unplug MS                (Linux) close the pty and remove the --link, as a pulled USB
                           adapter does ("unplugged"); MS later a new pty, linked again
                           ("plugged <pty>")
  quit                     stop
End of stdin stops the stand-in, unless stdin is ignored.)";

// Where --help starts the options' descriptions.
constexpr std::size_t kHelpColumn = 41;

// One option: how --help shows it and how its value is read. A flag takes no value.
struct Option {
    // Comma-separated with no spaces, as "-h,--help": Names matches each piece exactly, and
    // HelpLine prints the string as it stands.
    const char* names;
    // The value's word in --help ("N", "MS", "PATH"); empty for a flag.
    std::string value;
    // What follows the word: the value's kind and range, as ":INT in [0 - 255]".
    std::string kind;
    // The default --help shows; empty for none.
    std::string shown;
    // A '\n' in it starts a new line of --help, which HelpLine indents to kHelpColumn.
    const char* help;
    // A flag's effect.
    std::function<void()> set;
    // Reads a value into the options: empty when it made sense, else what is wrong with it.
    std::function<std::string(const std::string& text)> read;
};

// The bounds are read as the console's commands read them (010 is ten, not C's eight); what is
// wrong is said apart: no whole number at all, or one out of range, shown without a '+' or leading
// zeros.
std::string ReadDecimal(const std::string& text, long long low, long long high, long long& value) {
    // What follows only words the refusal: whether a value is accepted is decided here alone.
    if (ReadWhole(text, low, high, value)) return {};
    const bool sign = !text.empty() && (text[0] == '-' || text[0] == '+');
    const std::size_t start = sign ? 1 : 0;
    // The first test catches an empty text (size 0, start 0) and a lone sign (size 1, start 1), so
    // below this point there is at least one digit.
    if (text.size() == start || text.find_first_not_of("0123456789", start) != text.npos) {
        return "not a whole number: " + text;
    }
    // Skips leading zeros but keeps the last digit when all are zeros. With 0 to 255, "+0300" has
    // start 1 and first 2 and is shown as "Value 300"; with 1 to 255, "000" finds no other digit,
    // falls back to index 2 and is shown as "Value 0".
    const std::size_t first = std::min(text.find_first_not_of('0', start), text.size() - 1);
    return std::string("Value ") + (text[0] == '-' ? "-" : "") + text.substr(first) +
           " not in range " + std::to_string(low) + " to " + std::to_string(high);
}

// The result starts with the colon because HelpLine and the missing-value message append it
// directly to the value's word, giving "N:INT in [0 - 255]".
std::string Kind(const char* type, long long low, long long high) {
    return std::string(":") + type + " in [" + std::to_string(low) + " - " + std::to_string(high) +
           "]";
}

// A whole number within low..high, read into `field`.
template <typename Number>
Option Whole(const char* names, Number& field, long long low, long long high, const char* help) {
    // The field is captured by reference and the bounds by copy, so the returned Option may be
    // copied freely but must not be used once the object holding the field is gone.
    auto read = [&field, low, high](const std::string& text) {
        long long number = 0;
        std::string wrong = ReadDecimal(text, low, high, number);
        // The field changes only on success; a refused value leaves what it held before. The cast
        // keeps the number intact only while low..high fits Number, so check that when widening a
        // range.
        if (wrong.empty()) field = static_cast<Number>(number);
        return wrong;
    };
    const char* type = std::is_signed_v<Number> ? "INT" : "UINT";
    // The default is turned into text now, before any argument is read. The empty `set` is what
    // tells Parse that this option takes a value.
    return {names, "N", Kind(type, low, high), std::to_string(field), help, {}, read};
}

// Like Whole, for a field that is a duration: the lower bound is fixed at 0, and the count of
// milliseconds is what --help shows.
Option Milliseconds(const char* names, Millis& field, long long high, const char* help) {
    auto read = [&field, high](const std::string& text) {
        long long ms = 0;
        std::string wrong = ReadDecimal(text, 0, high, ms);
        if (wrong.empty()) field = Millis{ms};
        return wrong;
    };
    return {names, "MS", Kind("INT", 0, high), std::to_string(field.count()), help, {}, read};
}

// Accepts whatever it is given, the empty string included, so "--log=" reads as an empty value and
// not as a missing one.
Option Text(const char* names, const char* value, std::string& field, const char* help) {
    auto read = [&field](const std::string& text) {
        field = text;
        return std::string();
    };
    return {names, value, "", "", help, {}, read};
}

// A non-empty `set` marks the entry as a flag: Parse then calls it and never looks for a value,
// which is why `read` can stay empty.
Option Flag(const char* names, std::function<void()> set, const char* help) {
    return {names, "", "", "", help, std::move(set), {}};
}

// Can only turn the field on. Flags that clear a field, such as --unpaced and --no-stdin, pass
// their own function to the other overload.
Option Flag(const char* names, bool& field, const char* help) {
    return Flag(
        names, [&field] { field = true; }, help);
}

// Every option, reading into `o`. The defaults shown are those `o` holds before parsing, so that
// --help cannot drift from them.
std::vector<Option> Describe(StandinOptions& o) {
    std::vector<Option> options;
    options.push_back(Flag("-h,--help", o.help, "this text"));
    // Each --id names one or more terminals, and every one given counts: without any, the line
    // holds terminal 1.
    Option id{"--id",
              "N[,N...]",
              Kind("INT", 0, 255),
              "1",
              "a terminal on the line; repeat or list IDs for a bus",
              {},
              {}};
    id.read = [&o](const std::string& text) {
        std::size_t from = 0;
        for (;;) {
            // The end of the text counts as a last comma. For "3,7" the first turn ends at 1 and
            // reads "3", the second starts at 2, finds no comma, ends at 3 and reads "7". An empty
            // piece, as after the comma in "3,", goes through ReadDecimal like the others.
            const std::size_t comma = std::min(text.find(',', from), text.size());
            long long terminal = 0;
            std::string wrong = ReadDecimal(text.substr(from, comma - from), 0, 255, terminal);
            // IDs ahead of the bad one are already stored by now: "3,x" leaves 3 in the list. The
            // message returned makes Parse report an error, so the partial list is not put to use.
            if (!wrong.empty()) return wrong;
            o.ids.push_back(static_cast<int>(terminal));
            if (comma == text.size()) return std::string();
            from = comma + 1;
        }
    };
    options.push_back(id);
    options.push_back(
        Whole("--records", o.records, 0, kMaxRecords, "records each terminal holds at start"));
    options.push_back({"--rate",
                       "SECONDS",
                       ":NUMBER in [0 - 1e6]",
                       "0",
                       "store a generated record every SECONDS (fractions\nallowed; 0 = off)",
                       {},
                       [&o](const std::string& text) {
                           // Needs its own reader because fractions are allowed: ReadSeconds fills
                           // the period itself, and the kind and default above are written by
                           // hand, so keep them in step with it.
                           return ReadSeconds(text, o.ratePeriod)
                                      ? std::string()
                                      : "not 0 or 0.001 to 1000000 seconds: " + text;
                       }});
    options.push_back(
        Whole("--batch", o.batch, 1, kMaxRecords, "records stored at each --rate tick"));
    options.push_back(Milliseconds("--delay", o.behaviour.delay, kLongestDelayMs,
                                   "write each reply MS milliseconds after its command"));
    options.push_back(Flag("--silent", o.behaviour.silent, "never reply"));
    options.push_back(Whole("--pieces", o.behaviour.pieces, 1, kMostPieces,
                            "write each reply in N pieces, --gap apart"));
    options.push_back(
        Milliseconds("--gap", o.behaviour.pieceGap, kLongestDelayMs, "time between pieces"));
    options.push_back(Whole("--garbage", o.behaviour.garbage, 0, kMostGarbage,
                            "write N noise bytes before each reply"));
    options.push_back(Whole("--sometimes", o.behaviour.faultPercent, 0, kAllReplies,
                            "apply --delay and --garbage to N percent of the\nreplies, chosen at "
                            "random from --seed"));
    options.push_back(
        Whole("--seed", o.faultSeed, 0, kLargestSeed, "the seed of --sometimes' choice"));
    options.push_back(Flag("--no-cr", o.behaviour.withoutCr,
                           "end replies without their CR: the line falls quiet"));
    options.push_back(Flag("--changing-status", o.behaviour.changingStatusByte,
                           "after a record reply's index, a byte that changes from\nreply to "
                           "reply, in place of ':'"));
    options.push_back(Whole("--baud", o.pace.baud, kLowestBaud, kHighestBaud,
                            "the wire's speed in baud, 10 bits a byte"));
    options.push_back(Milliseconds("--turnaround", o.pace.turnaround, kLongestTurnaroundMs,
                                   "from a command's end to its reply's first byte"));
    options.push_back(Flag(
        "--unpaced", [&o] { o.pace.paced = false; },
        "write each reply whole the moment it is due, with no\nturnaround"));
    options.push_back(
        Text("--device", "PATH", o.device,
             "serve an existing serial device instead of a new pty\n(Windows: COMn)"));
    Option port =
        Whole("--port", o.port, 1, 255, "(Windows) serve COMN; the same as --device COMN");
    // The field's 0 means that no port was named and lies outside 1 to 255; left in place, --help
    // would show "=0" as if it were a value to give.
    port.shown.clear();
    options.push_back(port);
    options.push_back(Text("--link", "PATH", o.link,
                           "(Linux) make a symlink at PATH to the end the utility opens"));
    options.push_back(
        Text("--log", "FILE", o.log, "log frames received and replies sent, as hex with times"));
    options.push_back(Flag(
        "--no-stdin", [&o] { o.readStdin = false; },
        "ignore stdin (also when stdin is /dev/null or NUL);\nstop on SIGINT, SIGTERM or Ctrl+C"));
    options.push_back(Flag("--quiet", o.quiet,
                           "do not print \"stored <index> <first-field>\" for each\nrecord "
                           "stored"));
    return options;
}

// Compares whole pieces, so no abbreviation matches: "--help" is found in "-h,--help", while
// "--he" is not.
bool Names(const Option& option, const std::string& name) {
    const std::string names = option.names;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = std::min(names.find(',', from), names.size());
        if (names.compare(from, comma - from, name) == 0) return true;
        if (comma == names.size()) return false;
        from = comma + 1;
    }
}

// The pointer leads into the vector passed in and holds only while that vector lives unchanged;
// null means that no option has the name.
const Option* Find(const std::vector<Option>& options, const std::string& name) {
    for (const Option& option : options) {
        if (Names(option, name)) return &option;
    }
    return nullptr;
}

// What --help shows of one option: its names and value, its description from kHelpColumn on.
std::string HelpLine(const Option& option) {
    std::string left = std::string("  ") + option.names;
    if (!option.value.empty()) left += " " + option.value + option.kind;
    if (!option.shown.empty()) left += "=" + option.shown;
    // Pads the left part to the column: "  -h,--help" is 11 characters long and gets 30 spaces. A
    // left part of 41 or more gets one space, so its description starts further right.
    std::string line =
        left + std::string(left.size() < kHelpColumn ? kHelpColumn - left.size() : 1, ' ');
    for (const char c : std::string(option.help)) {
        line += c;
        if (c == '\n') line += std::string(kHelpColumn, ' ');
    }
    return line + "\n";
}

// The name and, when given as --name=value, the value of one argument.
std::pair<std::string, std::optional<std::string>> Split(const std::string& argument) {
    // Splits at the first '=' only, so "--log=a=b" gives "--log" and "a=b". An argument without
    // the leading "--" stays whole, which makes "-h=1" an unknown name.
    const std::size_t equals = argument.find('=');
    if (argument.rfind("--", 0) != 0 || equals == std::string::npos) return {argument, {}};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// Reports the first ID that occurs again later in the list: 1, 2, 1 gives "--id: 1 is repeated".
// Empty when they all differ.
std::string Repeated(const std::vector<int>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            if (ids[i] == ids[j]) return "--id: " + std::to_string(ids[i]) + " is repeated";
        }
    }
    return {};
}

// Reads the arguments in turn; an option given twice means its last value, only --id gathers.
// The usage, when asked for, wins over anything else the line holds.
std::string Parse(const std::vector<std::string>& arguments, StandinOptions& o) {
    const std::vector<Option> options = Describe(o);
    // Keeps the first complaint about a value. The loop runs on after it, because a later --help
    // must still be seen.
    std::string wrong;
    std::vector<std::string> unexpected;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto [name, attached] = Split(arguments[i]);
        const Option* option = Find(options, name);
        // A flag given a value, as "--quiet=1", is refused like an unknown argument, and is listed
        // just as it was typed.
        if (!option || (option->set && attached)) {
            unexpected.push_back(arguments[i]);
            continue;
        }
        if (option->set) {
            option->set();
            continue;
        }
        std::optional<std::string> value = attached;
        // The next argument is the value unless it names an option itself. "--delay --silent" thus
        // reports a missing value and still handles --silent, while "--delay -5" hands "-5" to the
        // reader, which can then say what is wrong with it. Splitting first also recognises
        // "--baud=9600" as an option. A text that equals an option's name can be given only as
        // "--log=--quiet".
        if (!value && i + 1 < arguments.size() && !Find(options, Split(arguments[i + 1]).first)) {
            value = arguments[++i];
        }
        if (!value) {
            if (wrong.empty()) {
                wrong =
                    std::string(name) + ": 1 required " + option->value + option->kind + " missing";
            }
            continue;
        }
        const std::string refused = option->read(*value);
        if (wrong.empty() && !refused.empty()) wrong = std::string(name) + ": " + refused;
    }
    // Comes ahead of every complaint. The ID list may still be empty on this path, so the options
    // are not ready for SetUpLine.
    if (o.help) return {};
    // Complaints rank by kind, not by position: a bad or missing value hides unexpected arguments,
    // and either hides a repeated ID.
    if (wrong.empty() && !unexpected.empty()) {
        wrong = unexpected.size() == 1 ? "The following argument was not expected: "
                                       : "The following arguments were not expected: ";
        for (std::size_t k = 0; k < unexpected.size(); ++k) {
            wrong += (k ? " " : "") + unexpected[k];
        }
    }
    if (wrong.empty()) wrong = Repeated(o.ids);
    // Added only after parsing because --id appends: with 1 there from the start, "--id 5" would
    // give terminals 1 and 5.
    if (o.ids.empty()) o.ids.push_back(1);
    return wrong;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    parsed.error = Parse(arguments, parsed.options);
    return parsed;
}

// Describes a fresh StandinOptions, so the defaults shown do not depend on what the command line
// set.
std::string UsageText() {
    StandinOptions defaults;
    std::string text =
        std::string("usage: ") + kProgram + " [options]\n" + kAbout + "\n\nOptions:\n";
    for (const Option& option : Describe(defaults)) text += HelpLine(option);
    return text + "\n" + kConsoleCommands + "\n";
}

// Gives 2 after an error, written to stderr, and 0 after the usage, written to stdout. In both
// cases `options` is left untouched.
std::optional<int> ReadCommandLine(int argc, char** argv, StandinOptions& options) {
    // Skips the program's name, so argc must be at least 1.
    ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", kProgram,
                     parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    options = std::move(parsed.options);
    return std::nullopt;
}

// Every terminal gets the same clock, behaviour, fault seed and number of records, all as of the
// same `now`; only the IDs tell them apart at the start.
void SetUpLine(const StandinOptions& options, Line& line, const CalendarTime& clock, Millis now) {
    line.SetPace(options.pace);
    for (int id : options.ids) {
        Terminal& terminal = line.AddTerminal(id);
        terminal.SetClock(clock, now);
        // Assigns the whole Behaviour, so each terminal has its own copy and a later change to one
        // leaves the others as they are.
        terminal.Behaviours() = options.behaviour;
        terminal.SeedFaults(options.faultSeed);
        terminal.StoreBurst(options.records, now);
        // A period of 0 means off, so no generator is started and --batch has no effect here.
        if (options.ratePeriod > Millis{0}) {
            terminal.StartGenerator(options.ratePeriod, now, options.batch);
        }
    }
}

}  // namespace px340::standin
