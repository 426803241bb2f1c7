// The stand-in program's command line, read without touching the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/Line.h"

namespace px340::standin {

struct StandinOptions {
    std::vector<int> ids;
    std::size_t records = 0;
    Millis ratePeriod{0};
    std::size_t batch = 1;
    Behaviour behaviour;
    std::uint32_t faultSeed = kDefaultFaultSeed;
    Pace pace;
    std::string device;
    // A COM port's number, on Windows only; 0 when none was named.
    int port = 0;
    std::string link;
    std::string log;
    bool readStdin = true;
    bool quiet = false;
    bool help = false;
};

struct ParsedOptions {
    StandinOptions options;
    // Empty when the command line made sense.
    std::string error;
};

ParsedOptions ParseOptions(const std::vector<std::string>& arguments);
std::string UsageText();

// Reads the program's command line into `options`. When it makes no sense, or asks for the
// usage, that is printed and the exit status is returned; empty when the program goes on.
std::optional<int> ReadCommandLine(int argc, char** argv, StandinOptions& options);

// Sets the line's pace and puts the terminals the options name on it, with their clocks,
// behaviours, records and generators.
void SetUpLine(const StandinOptions& options, Line& line, const CalendarTime& clock, Millis now);

}  // namespace px340::standin
