// The commands an operator or a demo script types to a running stand-in.
#pragma once

#include <optional>
#include <string>

#include "standin/Line.h"

namespace px340::standin {

struct ConsoleResult {
    // Text for stdout, each line ending in '\n'; empty when the command has nothing to say.
    std::string output;
    bool quit = false;
    // The shell is to pull its end of the line out for this long, then put it back: the
    // terminals stay as they are, only the path to them goes away.
    std::optional<Millis> unplugFor;
};

ConsoleResult RunConsoleCommand(Line& line, const std::string& text, Millis now);

}  // namespace px340::standin
