#include "standin/StandinOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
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

// The library reads integers as C does with base 0, where "010" is eight and "0x10" sixteen;
// an operator typing 010 means ten, as the console's commands read it. Only a sign and digits
// pass, rewritten without leading zeros.
const CLI::Validator kDecimal(
    [](std::string& text) -> std::string {
        const bool sign = !text.empty() && (text[0] == '-' || text[0] == '+');
        const std::size_t start = sign ? 1 : 0;
        if (text.size() == start || text.find_first_not_of("0123456789", start) != text.npos) {
            return "not a whole number: " + text;
        }
        const std::size_t first = std::min(text.find_first_not_of('0', start), text.size() - 1);
        text = (text[0] == '-' ? "-" : "") + text.substr(first);
        return {};
    },
    "", "DECIMAL");

// The same rule as the console's "rate": a fraction of a second is fine, less than a
// millisecond (other than 0) is not, and neither is NaN, which a plain range lets through.
const CLI::Validator kSeconds(
    [](std::string& text) -> std::string {
        Millis period{0};
        return ReadSeconds(text, period) ? "" : "not 0 or 0.001 to 1000000 seconds: " + text;
    },
    "NUMBER in [0 - 1e6]", "SECONDS");

// The usage line comes first: it is what a reader, and the tests, take as the sign of the
// program's help.
class StandinHelp : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App*, std::string name) const override {
        return "usage: " + name + " [options]\n";
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return make_usage(app, name) + make_description(app) + make_groups(app, mode) + "\n" +
               make_footer(app);
    }
};

// An integer option within low..high, read in decimal, its default shown as `shown`.
template <typename Number>
CLI::Option* Whole(CLI::Option* option, Number low, Number high, long long shown) {
    return option->transform(kDecimal)
        ->check(CLI::Range(low, high))
        ->type_name("N")
        ->default_str(std::to_string(shown));
}

CLI::Option* Milliseconds(CLI::App& app, const char* name, Millis& field, long long high,
                          const char* what) {
    const auto set = [&field](const long long& ms) { field = Millis{ms}; };
    return Whole(app.add_option_function<long long>(name, set, what), 0LL, high, field.count())
        ->type_name("MS");
}

// Describes every option on `app`, reading into `o` as the library parses. The defaults shown
// are those `o` holds before parsing, so that --help cannot drift from them.
void Describe(CLI::App& app, StandinOptions& o) {
    app.formatter(std::make_shared<StandinHelp>());
    app.get_formatter()->column_width(41);
    app.description(kAbout);
    app.footer(kConsoleCommands);
    // An option given twice means its last value; only --id gathers.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "this text");

    Whole(app.add_option("--id", o.ids, "a terminal on the line; repeat or list IDs for a bus"), 0,
          255, 1)
        ->type_name("N[,N...]")
        ->delimiter(',')
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        // Without any --id, the line holds terminal 1.
        ->force_callback();
    Whole(app.add_option("--records", o.records, "records each terminal holds at start"),
          std::size_t{0}, kMaxRecords, o.records);
    app.add_option_function<std::string>(
           "--rate", [&o](const std::string& text) { ReadSeconds(text, o.ratePeriod); },
           "store a generated record every SECONDS (fractions\nallowed; 0 = off)")
        ->check(kSeconds)
        ->type_name("SECONDS")
        ->default_str("0");
    Whole(app.add_option("--batch", o.batch, "records stored at each --rate tick"), std::size_t{1},
          kMaxRecords, o.batch);
    Milliseconds(app, "--delay", o.behaviour.delay, kLongestDelayMs,
                 "write each reply MS milliseconds after its command");
    app.add_flag("--silent", o.behaviour.silent, "never reply");
    Whole(
        app.add_option("--pieces", o.behaviour.pieces, "write each reply in N pieces, --gap apart"),
        1, static_cast<int>(kMostPieces), o.behaviour.pieces);
    Milliseconds(app, "--gap", o.behaviour.pieceGap, kLongestDelayMs, "time between pieces");
    Whole(app.add_option("--garbage", o.behaviour.garbage, "write N noise bytes before each reply"),
          std::size_t{0}, static_cast<std::size_t>(kMostGarbage), o.behaviour.garbage);
    Whole(app.add_option("--sometimes", o.behaviour.faultPercent,
                         "apply --delay and --garbage to N percent of the\nreplies, chosen at "
                         "random from --seed"),
          0, static_cast<int>(kAllReplies), o.behaviour.faultPercent);
    Whole(app.add_option("--seed", o.faultSeed, "the seed of --sometimes' choice"),
          std::uint32_t{0}, static_cast<std::uint32_t>(kLargestSeed), o.faultSeed);
    app.add_flag("--no-cr", o.behaviour.withoutCr,
                 "end replies without their CR: the line falls quiet");
    app.add_flag("--changing-status", o.behaviour.changingStatusByte,
                 "after a record reply's index, a byte that changes from\nreply to reply, in "
                 "place of ':'");
    Whole(app.add_option("--baud", o.pace.baud, "the wire's speed in baud, 10 bits a byte"),
          static_cast<long>(kLowestBaud), static_cast<long>(kHighestBaud), o.pace.baud);
    Milliseconds(app, "--turnaround", o.pace.turnaround, kLongestTurnaroundMs,
                 "from a command's end to its reply's first byte");
    app.add_flag_callback(
        "--unpaced", [&o] { o.pace.paced = false; },
        "write each reply whole the moment it is due, with no\nturnaround");
    app.add_option("--device", o.device,
                   "serve an existing serial device instead of a new pty\n(Windows: COMn)")
        ->type_name("PATH");
    Whole(app.add_option("--port", o.port, "(Windows) serve COMN; the same as --device COMN"), 1,
          255, o.port)
        ->default_str("");
    app.add_option("--link", o.link, "(Linux) make a symlink at PATH to the end the utility opens")
        ->type_name("PATH");
    app.add_option("--log", o.log, "log frames received and replies sent, as hex with times")
        ->type_name("FILE");
    app.add_flag_callback(
        "--no-stdin", [&o] { o.readStdin = false; },
        "ignore stdin (also when stdin is /dev/null or NUL);\nstop on SIGINT, SIGTERM or Ctrl+C");
    app.add_flag("--quiet", o.quiet,
                 "do not print \"stored <index> <first-field>\" for each\nrecord stored");

    app.callback([&o] {
        for (std::size_t i = 0; i < o.ids.size(); ++i) {
            for (std::size_t j = i + 1; j < o.ids.size(); ++j) {
                if (o.ids[i] == o.ids[j]) {
                    throw CLI::ValidationError("--id", std::to_string(o.ids[i]) + " is repeated");
                }
            }
        }
    });
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    CLI::App app;
    app.name(kProgram);
    Describe(app, parsed.options);
    // The library takes the arguments last first, as a stack.
    std::vector<std::string> stack(arguments.rbegin(), arguments.rend());
    try {
        app.parse(stack);
    } catch (const CLI::CallForHelp&) {
        parsed.options.help = true;
    } catch (const CLI::ParseError& refused) {
        parsed.error = refused.what();
    }
    return parsed;
}

std::string UsageText() {
    StandinOptions unused;
    CLI::App app;
    app.name(kProgram);
    Describe(app, unused);
    return app.help();
}

std::optional<int> ReadCommandLine(int argc, char** argv, StandinOptions& options) {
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

void SetUpLine(const StandinOptions& options, Line& line, const CalendarTime& clock, Millis now) {
    line.SetPace(options.pace);
    for (int id : options.ids) {
        Terminal& terminal = line.AddTerminal(id);
        terminal.SetClock(clock, now);
        terminal.Behaviours() = options.behaviour;
        terminal.SeedFaults(options.faultSeed);
        terminal.StoreBurst(options.records, now);
        if (options.ratePeriod > Millis{0}) {
            terminal.StartGenerator(options.ratePeriod, now, options.batch);
        }
    }
}

}  // namespace px340::standin
