// The utility and a stand-in terminal on the two ends of COM1.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "res/resource.h"
#include "terminal/StandinPeerWin32.h"
#include "tests/ui/ProgramUnderTest.h"

namespace px340::test {

std::string ClipboardBytes();
// The clipboard is set just after the log: waits for it to hold `bytes`.
bool ClipboardBecomes(const std::string& bytes);
// A record's first field, as the utility takes it from the record reply.
std::string FirstField(const std::string& record);

struct Rig {
    standin::StandinPeerWin32 terminal;
    ProgramUnderTest program;

    explicit Rig(int terminalId = 0);
    // Presses "Подключить" and waits for the connected buttons.
    void Connect();
    // Stores a record whose first field is `firstField`; returns that field.
    std::string Store(const std::string& firstField, int terminalId = 0);
    // The log's lines, without their CR LF; the text after the last CR LF is not a line.
    std::vector<std::string> LogLines();
    bool WaitForLogLines(std::size_t count);
    std::wstring LogText();
    std::vector<std::string> FramesOfKind(char command);
    std::vector<std::string> AllFrames();
    bool WaitForFrames(std::size_t count);
};

}  // namespace px340::test
