// The commands an operator or a demo script types to a running stand-in.
#pragma once

#include <string>

#include "standin/Line.h"

namespace px340::standin {

struct ConsoleResult {
    // Text for stdout, each line ending in '\n'; empty when the command has nothing to say.
    std::string output;
    bool quit = false;
};

ConsoleResult RunConsoleCommand(Line& line, const std::string& text, Millis now);

}  // namespace px340::standin
