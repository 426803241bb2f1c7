// The utility and a stand-in terminal on the two ends of COM1.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "res/resource.h"
#include "standin/StandinPeerWin32.h"
#include "tests/support/ProgramUnderTest.h"

namespace px340::test {

std::string ClipboardBytes();
// The clipboard is set just after the log: waits for it to hold `bytes`.
bool ClipboardBecomes(const std::string& bytes);
// A record's first field, as the utility takes it from the record reply.
std::string FirstField(const std::string& record);

// The log's text, asked of the control itself; bounded, so a hung program fails the test.
std::wstring LogTextOf(const ProgramUnderTest& program);
// The log's lines, without their CR LF; the text after the last CR LF is not a line.
std::vector<std::string> LogLinesOf(const ProgramUnderTest& program);
// The program's visible top-level windows other than the main one: a message box, the About box.
std::vector<HWND> OtherWindowsOf(const ProgramUnderTest& program);
// The window's thread takes a message within `ms`: the program neither hangs nor is gone.
bool Responsive(const ProgramUnderTest& program, DWORD ms = 10000);

// Whether the record requests `asked` took each index from `first` to `last` in turn: none
// skipped, none outside. A loaded machine may ask again for one already asked, which hands
// nothing on twice: after a reply that came once its exchange had stopped reading, or in a check
// of the memory, which reads the record before the cursor.
bool AskedInTurn(const std::vector<std::uint32_t>& asked, std::uint32_t first, std::uint32_t last);

// Each frame's text between its STX and its CR: "D07", "N", "G0005".
std::vector<std::string> Kinds(const std::vector<std::string>& frames);
// How far a set-time frame's clock is ahead of `before`, the PC's UTC time just before it went.
long long SecondsAheadOf(const std::string& setTimeFrame, const SYSTEMTIME& before);

struct Rig {
  private:
    // What FlipRecordRepliesAfterNext waits for. Guarded by the terminal's line, which the
    // stand-in's serving thread holds while it tells of a frame; ahead of the terminal, so that
    // it outlives the serving thread.
    struct FlipsAfterFrame {
        char command = 0;
        std::size_t replies = 0;
        int terminalId = 0;
    };
    FlipsAfterFrame flipsAfterFrame_;

  public:
    standin::StandinPeerWin32 terminal;
    ProgramUnderTest program;

    explicit Rig(int terminalId = 0);
    // Several stand-ins on the one line, as on a bus.
    explicit Rig(const std::vector<int>& terminalIds);
    // Presses "Подключить" and waits for the connected buttons.
    void Connect();
    // The utility's USB serial adapter pulled out: COM1's handle fails and the name is gone. The
    // terminal is not unplugged: it keeps its memory and selection and goes on storing.
    void PullOut();
    // The adapter back in: COM1 is there again, a new port to the terminal, which serves it.
    void PutBack();
    // Out for `out`, then back.
    void PullAdapter(std::chrono::milliseconds out);
    // Stores a record whose first field is `firstField`; returns that field.
    std::string Store(const std::string& firstField, int terminalId = 0);
    // Each of the next `replies` record replies of terminal `terminalId` goes out with a bit
    // flipped in its record's last field, from the moment the terminal has received the next
    // frame of kind `command` (an erase, say): the flips land in what the utility reads right
    // after that frame, however late this process runs.
    void FlipRecordRepliesAfterNext(char command, std::size_t replies, int terminalId = 0);
    // Flips asked for after a frame that has not come: they are not made.
    void CancelFlipsAfterFrame();
    // Whether flips asked for after a frame still wait for it.
    bool FlipsAwaitFrame();
    // The flips that terminal `terminalId` has still to make.
    std::size_t FlipsPending(int terminalId = 0);
    std::vector<std::string> LogLines() { return LogLinesOf(program); }
    bool WaitForLogLines(std::size_t count);
    std::wstring LogText() { return LogTextOf(program); }
    std::vector<HWND> OtherWindows() { return OtherWindowsOf(program); }
    bool Responsive(DWORD ms = 10000) { return test::Responsive(program, ms); }
    std::vector<std::string> FramesOfKind(char command);
    std::vector<std::string> AllFrames();
    bool WaitForFrames(std::size_t count);
    // Until the utility has asked for the count `ticks` more times: a span of the poll's own
    // ticks, which a loaded machine's seconds are not.
    bool WaitForTicks(std::size_t ticks);
    // The utility has let go of COM1 (this process opens it) and sent no frame since the
    // terminal's journal held `framesAtEnd`.
    void ExpectPortFreedAndNoFrameSince(std::size_t framesAtEnd);
    // The program has ended with exit code 0, freed the port and sent nothing after its end.
    void ExpectEndedCleanly();
    // Disconnect pressed in the middle of a burst of 30: every record fetched reached the log
    // and the clipboard once, in order, and the line falls quiet.
    void ExpectDisconnectDuringABurst();

  private:
    void ListenForFrames();
};

}  // namespace px340::test
