#include "standin/StandinOptions.h"

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <utility>

#include "standin/Numbers.h"

namespace px340::standin {

namespace {

bool ReadIds(const std::string& text, std::vector<int>& ids) {
    std::stringstream list(text);
    std::string item;
    long long id = 0;
    bool any = false;
    while (std::getline(list, item, ',')) {
        if (!ReadWhole(item, 0, 255, id)) return false;
        ids.push_back(static_cast<int>(id));
        any = true;
    }
    return any;
}

using ValueReader = std::function<bool(const std::string&, StandinOptions&)>;

ValueReader Whole(long long low, long long high,
                  std::function<void(StandinOptions&, long long)> set) {
    return [=](const std::string& text, StandinOptions& options) {
        long long value = 0;
        if (!ReadWhole(text, low, high, value)) return false;
        set(options, value);
        return true;
    };
}

ValueReader Text(std::string StandinOptions::*field) {
    return [=](const std::string& text, StandinOptions& options) {
        options.*field = text;
        return !text.empty();
    };
}

const std::map<std::string, ValueReader>& ValueOptions() {
    static const std::map<std::string, ValueReader> kOptions = {
        {"--id", [](const std::string& text, StandinOptions& o) { return ReadIds(text, o.ids); }},
        {"--records", Whole(0, kMaxRecords, [](StandinOptions& o, long long v) { o.records = v; })},
        {"--rate", [](const std::string& text,
                      StandinOptions& o) { return ReadSeconds(text, o.ratePeriod); }},
        {"--batch", Whole(1, kMaxRecords, [](StandinOptions& o, long long v) { o.batch = v; })},
        {"--delay", Whole(0, kLongestDelayMs,
                          [](StandinOptions& o, long long v) { o.behaviour.delay = Millis{v}; })},
        {"--pieces",
         Whole(1, kMostPieces,
               [](StandinOptions& o, long long v) { o.behaviour.pieces = static_cast<int>(v); })},
        {"--gap", Whole(0, kLongestDelayMs,
                        [](StandinOptions& o, long long v) { o.behaviour.pieceGap = Millis{v}; })},
        {"--garbage",
         Whole(0, kMostGarbage, [](StandinOptions& o, long long v) { o.behaviour.garbage = v; })},
        {"--baud",
         Whole(kLowestBaud, kHighestBaud,
               [](StandinOptions& o, long long v) { o.pace.baud = static_cast<long>(v); })},
        {"--turnaround",
         Whole(0, kLongestTurnaroundMs,
               [](StandinOptions& o, long long v) { o.pace.turnaround = Millis{v}; })},
        {"--port",
         Whole(1, 255, [](StandinOptions& o, long long v) { o.port = static_cast<int>(v); })},
        {"--device", Text(&StandinOptions::device)},
        {"--link", Text(&StandinOptions::link)},
        {"--log", Text(&StandinOptions::log)},
    };
    return kOptions;
}

const std::map<std::string, std::function<void(StandinOptions&)>>& FlagOptions() {
    static const std::map<std::string, std::function<void(StandinOptions&)>> kFlags = {
        {"--silent", [](StandinOptions& o) { o.behaviour.silent = true; }},
        {"--unpaced", [](StandinOptions& o) { o.pace.paced = false; }},
        {"--no-stdin", [](StandinOptions& o) { o.readStdin = false; }},
        {"--quiet", [](StandinOptions& o) { o.quiet = true; }},
        {"--help", [](StandinOptions& o) { o.help = true; }},
        {"-h", [](StandinOptions& o) { o.help = true; }},
    };
    return kFlags;
}

bool HasDuplicates(std::vector<int> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            if (ids[i] == ids[j]) return true;
        }
    }
    return false;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < arguments.size() && parsed.error.empty(); ++i) {
        const std::string& name = arguments[i];
        const auto flag = FlagOptions().find(name);
        const auto valued = ValueOptions().find(name);
        if (flag != FlagOptions().end()) {
            flag->second(parsed.options);
        } else if (valued == ValueOptions().end()) {
            parsed.error = "unknown option " + name;
        } else if (i + 1 >= arguments.size()) {
            parsed.error = name + " needs a value";
        } else if (!valued->second(arguments[++i], parsed.options)) {
            parsed.error = "bad value for " + name + ": " + arguments[i];
        }
    }
    if (parsed.options.ids.empty()) parsed.options.ids.push_back(1);
    if (parsed.error.empty() && HasDuplicates(parsed.options.ids)) parsed.error = "repeated --id";
    return parsed;
}

std::optional<int> ReadCommandLine(int argc, char** argv, StandinOptions& options) {
    ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "px340-standin: %s\n%s", parsed.error.c_str(), UsageText().c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    options = std::move(parsed.options);
    return std::nullopt;
}

std::string UsageText() {
    return R"(usage: px340-standin [options]
A stand-in PX340 terminal on a pty (or a serial device; on Windows, a COM port). Prints the
path of the end the utility opens (on Windows, the port served) as the first line of stdout.
Replies go out at wire speed: 19200 baud 8N1 (0.52 ms a byte) after a 2 ms turnaround.

  --id N[,N...]     terminal ID 0..255 on the line; repeat or list several for a bus (default 1)
  --records N       records each terminal holds at start
  --rate SECONDS    store a generated record every SECONDS (fractions allowed; 0 = off)
  --batch N         records stored at each --rate tick (default 1)
  --delay MS        write each reply MS milliseconds after its command
  --silent          never reply
  --pieces N        write each reply in N pieces, --gap apart
  --gap MS          time between pieces (default 10)
  --garbage N       write N noise bytes before each reply
  --baud N          the wire's speed in baud, 10 bits a byte (default 19200)
  --turnaround MS   from a command's end to its reply's first byte (default 2)
  --unpaced         write each reply whole the moment it is due, with no turnaround
  --device PATH     serve an existing serial device instead of a new pty (Windows: COMn)
  --port N          (Windows) serve COMN; the same as --device COMN
  --link PATH       (Linux) make a symlink at PATH to the end the utility opens
  --log FILE        log frames received and replies sent, as hex with times
  --no-stdin        ignore stdin (also when stdin is /dev/null or NUL); stop on SIGINT,
                    SIGTERM or Ctrl+C
  --quiet           do not print "stored <index> <first-field>" for each record stored
  --help            this text

Commands on stdin, one a line; "@ID command" addresses terminal ID instead of the first:
  add [FIRST[,FIELDS...]]  store a record (a generated one without text; a lone first field
                           gets a time stamp and a quantity of 1)
  burst N                  store N generated records at once
  rate SECONDS             generate a record every SECONDS (0 = off)
  erase                    erase all records
  silent on|off            stop or resume replying
  delay MS                 reply delay
  pieces N GAP             replies in N pieces GAP milliseconds apart
  garbage N                N noise bytes before each reply
  pace on|off              wire speed or whole replies at once, for the whole line
  baud N                   the wire's speed
  turnaround MS            the time before a reply's first byte
  nocomma                  the next record stored has no ','
  long                     the next record stored has a 247-byte first field
  count                    print "count N"
  frames                   print the frames received: "frame <ms> <hex>"
  quit                     stop
End of stdin stops the stand-in, unless stdin is ignored.
)";
}

void SetUpLine(const StandinOptions& options, Line& line, const CalendarTime& clock, Millis now) {
    line.SetPace(options.pace);
    for (int id : options.ids) {
        Terminal& terminal = line.AddTerminal(id);
        terminal.SetClock(clock, now);
        terminal.Behaviours() = options.behaviour;
        terminal.StoreBurst(options.records, now);
        if (options.ratePeriod > Millis{0}) {
            terminal.StartGenerator(options.ratePeriod, now, options.batch);
        }
    }
}

}  // namespace px340::standin
