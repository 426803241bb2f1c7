// What the stand-in's programs and the Windows peer share around the platform-free core: the
// wall clock, the console's lines and the --log file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "standin/Clock.h"
#include "standin/Terminal.h"

namespace px340::standin {

// The computer's local time, which a terminal's clock starts from until the utility sets it.
CalendarTime LocalTimeNow();

// "stored INDEX FIRSTFIELD" on standard output, for a test or a person watching the stand-in.
void PrintStored(const Terminal&, std::size_t index, const std::string& record);

// Says what went wrong on standard error and gives the program's status for it.
int Fail(const std::string& message);

// Every frame received and reply sent, a line each, flushed as it goes so that a reader of the
// file keeps up with the line.
class TrafficLog {
  public:
    // An empty path asks for no log; false only when a named file cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    // Does nothing while no file is open.
    void Write(Millis at, const char* direction, const std::string& bytes);

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace px340::standin
