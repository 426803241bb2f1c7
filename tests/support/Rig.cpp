#include "tests/support/Rig.h"

#include <gtest/gtest.h>

#include "tests/support/BenchPull.h"
#include "win32/Paste.h"
#include "win32/UniqueHandle.h"

namespace px340::test {

std::string ClipboardBytes() {
    return Paste(PasteFormats::Text).text;
}

bool ClipboardBecomes(const std::string& bytes) {
    return WaitUntil([&] { return ClipboardBytes() == bytes; });
}

std::string FirstField(const std::string& record) {
    // Without a comma find gives npos, and substr then returns the whole record.
    return record.substr(0, record.find(','));
}

std::wstring LogTextOf(const ProgramUnderTest& program) {
    // The log's text lives in the edit control, not in the window's caption: ask the control.
    HWND log = program.Item(IDC_LOG);
    DWORD_PTR length = 0, copied = 0;
    // Unlike in WindowText, each message gives up after 10 s, so a program that hangs cannot hold
    // the test for good. Text added between the two messages is cut off at the buffer's size.
    SendMessageTimeoutW(log, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &length);
    std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageTimeoutW(log, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(&wide[0]),
                        SMTO_NORMAL, 10000, &copied);
    wide.resize(static_cast<std::size_t>(copied));
    return wide;
}

namespace {

struct WindowsOfProcess {
    DWORD processId;
    HWND except;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectOtherWindow(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<WindowsOfProcess*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search.processId && window != search.except && IsWindowVisible(window))
        search.found.push_back(window);
    return TRUE;
}

}  // namespace

std::vector<HWND> OtherWindowsOf(const ProgramUnderTest& program) {
    WindowsOfProcess search{0, program.window(), {}};
    GetWindowThreadProcessId(program.window(), &search.processId);
    if (search.processId) EnumWindows(CollectOtherWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool Responsive(const ProgramUnderTest& program, DWORD ms) {
    DWORD_PTR result = 0;
    // WM_NULL does nothing in the window, so an answer shows just that its thread still takes
    // messages.
    return IsWindow(program.window()) &&
           SendMessageTimeoutW(program.window(), WM_NULL, 0, 0, SMTO_NORMAL, ms, &result) != 0;
}

Rig::Rig(int terminalId) : Rig(std::vector<int>{terminalId}) {}

Rig::Rig(const std::vector<int>& terminalIds) : terminal(terminalIds) {
    // The listener is in place before the port opens, so that it hears the first frame too.
    ListenForFrames();
    EXPECT_TRUE(terminal.Open("\\\\.\\COM101"));
}

void Rig::ListenForFrames() {
    standin::Line* line = terminal.WithLine([](standin::Line& held) { return &held; });
    // Called with the line held, after the frame's reply is made: the flips start with the
    // replies to the frames that follow it.
    terminal.SetTrafficListener(
        [this, line](standin::Millis, const char* direction, const std::string& bytes) {
            // Byte 1 of a frame is its command, after the start byte, and command 0 means that
            // nothing is armed. The first matching frame received hands the flips to the terminal
            // and disarms, so later frames of that kind add none.
            FlipsAfterFrame& armed = flipsAfterFrame_;
            if (armed.command == 0 || std::string(direction) != "rx" || bytes.size() < 2 ||
                bytes[1] != armed.command)
                return;
            line->FindTerminal(armed.terminalId)->FlipNextRecordReplies(armed.replies);
            armed = FlipsAfterFrame{};
        });
}

void Rig::FlipRecordRepliesAfterNext(char command, std::size_t replies, int terminalId) {
    terminal.WithLine([&](standin::Line&) {
        // Replaces what was armed before. The terminal id must be one of the rig's, because the
        // listener acts on what FindTerminal returns for it.
        flipsAfterFrame_ = FlipsAfterFrame{command, replies, terminalId};
    });
}

void Rig::CancelFlipsAfterFrame() {
    terminal.WithLine([&](standin::Line&) { flipsAfterFrame_ = FlipsAfterFrame{}; });
}

bool Rig::FlipsAwaitFrame() {
    // True from arming until the awaited frame comes or the flips are cancelled. FlipsPending asks
    // the terminal instead, which gets the flips only once that frame has come.
    return terminal.WithLine([&](standin::Line&) { return flipsAfterFrame_.command != 0; });
}

std::size_t Rig::FlipsPending(int terminalId) {
    return terminal.WithTerminal(terminalId, [](standin::Terminal& t) { return t.FlipsPending(); });
}

void Rig::Connect() {
    // Types no port number, unlike ConnectTo: the program opens the one its field already holds.
    program.Click(IDC_CONNECT);
    EXPECT_TRUE(WaitUntil([&] { return program.Connected(); }));
}

void Rig::PullOut() {
    EXPECT_TRUE(PullOutAdapter(1)) << "the bench did not pull COM1 out";
}

void Rig::PutBack() {
    EXPECT_TRUE(PutBackAdapter(1)) << "the bench did not put COM1 back";
    // The bench's pair took the terminal's end with it: the terminal opens the new one.
    EXPECT_TRUE(terminal.Reopen());
}

void Rig::PullAdapter(std::chrono::milliseconds out) {
    PullOut();
    Sleep(static_cast<DWORD>(out.count()));
    PutBack();
}

std::string Rig::Store(const std::string& firstField, int terminalId) {
    // With "77" the record is "77,2026-12-15 21:40:03,1". The field must hold no comma, or
    // FirstField would not give it back from the record.
    terminal.StoreRecord(terminalId, firstField + ",2026-12-15 21:40:03,1");
    return firstField;
}

std::vector<std::string> LogLinesOf(const ProgramUnderTest& program) {
    // Back to the code page the records came in, so that a line compares with a record's bytes.
    std::wstring wide = LogTextOf(program);
    std::string text(wide.size() * 2, '\0');
    text.resize(static_cast<std::size_t>(
        WideCharToMultiByte(1251, 0, wide.data(), static_cast<int>(wide.size()), &text[0],
                            static_cast<int>(text.size()), nullptr, nullptr)));
    std::vector<std::string> lines;
    // Only text closed by a line break counts: "12\r\n34\r\n5" gives "12" and "34", and the
    // unfinished "5" is left out.
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

bool Rig::WaitForLogLines(std::size_t count) {
    return WaitUntil([&] { return LogLines().size() >= count; });
}

std::vector<std::string> Rig::AllFrames() {
    std::vector<std::string> frames;
    for (const standin::ReceivedFrame& frame : terminal.Frames()) frames.push_back(frame.bytes);
    return frames;
}

namespace {

// No terminal answers it, so it leaves the line and the terminals as they were.
const std::string kMarkerFrame = "\x02Z\r";

}  // namespace

// The line carries bytes in order: once the terminal has the frame that this process sends on
// COM1, it has every frame the utility wrote before letting go of the port.
void Rig::ExpectPortFreedAndNoFrameSince(std::size_t framesAtEnd) {
    // Opening without sharing is itself the check that the utility has let go of the port.
    const UniqueHandle port(CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(port) << "COM1 is still held, error " << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port.get(), kMarkerFrame.data(), static_cast<DWORD>(kMarkerFrame.size()),
                          &written, nullptr));
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<std::string> frames = AllFrames();
        return !frames.empty() && frames.back() == kMarkerFrame;
    }));
    std::vector<std::string> frames = AllFrames();
    // Keeps the iterator below in range. With 12 frames at the end, the marker must be the 13th; a
    // late frame from the utility would stand before it and make two. The marker stays among the
    // terminal's frames, so later counts include it.
    ASSERT_GE(frames.size(), framesAtEnd + 1);
    const std::vector<std::string> since(frames.begin() + framesAtEnd, frames.end());
    EXPECT_EQ(since, std::vector<std::string>{kMarkerFrame});
}

bool Rig::WaitForFrames(std::size_t count) {
    return WaitUntil([&] { return terminal.Frames().size() >= count; });
}

bool Rig::WaitForTicks(std::size_t ticks) {
    // Counted from this call on, so earlier polls do not satisfy the wait.
    const std::size_t before = FramesOfKind('N').size();
    return WaitUntil([&] { return FramesOfKind('N').size() >= before + ticks; });
}

std::vector<std::string> Rig::FramesOfKind(char command) {
    std::vector<std::string> frames;
    for (const standin::ReceivedFrame& frame : terminal.Frames()) {
        if (frame.bytes.size() > 1 && frame.bytes[1] == command) frames.push_back(frame.bytes);
    }
    return frames;
}

bool AskedInTurn(const std::vector<std::uint32_t>& asked, std::uint32_t first, std::uint32_t last) {
    std::uint32_t next = first;
    for (std::uint32_t index : asked) {
        // `next` is the lowest index not asked for yet. Asking again for an earlier one is
        // allowed, skipping ahead or going outside the range is not: for 5 to 7, {5, 5, 6, 7}
        // passes, {5, 7} fails at 7, and {5, 6} fails at the end because `next` is 7, not 8.
        if (index == next && next <= last) {
            ++next;
        } else if (index < first || index >= next) {
            return false;
        }
    }
    return next == last + 1;
}

std::vector<std::string> Kinds(const std::vector<std::string>& frames) {
    std::vector<std::string> kinds;
    // Drops the start byte and the closing byte, so the marker frame would give "Z". A frame must
    // not be empty, or substr throws.
    for (const std::string& frame : frames) kinds.push_back(frame.substr(1, frame.size() - 2));
    return kinds;
}

long long SecondsAheadOf(const std::string& frame, const SYSTEMTIME& before) {
    // The start byte, the command, 14 digits from year to second and the closing byte make 17. The
    // 0 returned otherwise looks like equal times, but the test has already failed by then.
    if (frame.size() != 17) {
        ADD_FAILURE() << "a set-time frame of " << frame.size() << " bytes";
        return 0;
    }
    SYSTEMTIME terminal = {};
    terminal.wYear = static_cast<WORD>(std::stoi(frame.substr(2, 4)));
    terminal.wMonth = static_cast<WORD>(std::stoi(frame.substr(6, 2)));
    terminal.wDay = static_cast<WORD>(std::stoi(frame.substr(8, 2)));
    terminal.wHour = static_cast<WORD>(std::stoi(frame.substr(10, 2)));
    terminal.wMinute = static_cast<WORD>(std::stoi(frame.substr(12, 2)));
    terminal.wSecond = static_cast<WORD>(std::stoi(frame.substr(14, 2)));
    FILETIME sent = {}, now = {};
    EXPECT_TRUE(SystemTimeToFileTime(&terminal, &sent)) << frame;
    SystemTimeToFileTime(&before, &now);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // File times count 100 ns steps, 10000000 to the second. The division cuts towards zero, so a
    // frame with 21:40:02 against a `before` of 21:40:02.600 gives 0, not -1.
    return (ticks(sent) - ticks(now)) / 10000000;
}

void Rig::ExpectEndedCleanly() {
    ASSERT_TRUE(program.WaitForEnd());
    const std::size_t framesAtEnd = terminal.Frames().size();
    EXPECT_EQ(program.ExitCode(), 0u);
    ExpectPortFreedAndNoFrameSince(framesAtEnd);
}

void Rig::ExpectDisconnectDuringABurst() {
    std::size_t before = LogLines().size();
    std::size_t askedBefore = terminal.RecordIndicesAsked().size();
    std::size_t storedBefore = terminal.Records(0).size();
    terminal.StoreBurst(0, 30);
    // Three new lines show that the burst is under way before Disconnect is clicked. The program
    // must be connected to terminal 0 beforehand.
    ASSERT_TRUE(WaitForLogLines(before + 3));
    program.Click(IDC_DISCONNECT);
    ASSERT_TRUE(WaitUntil([&] { return program.Enabled(IDC_CONNECT); }));
    const std::size_t framesAtDisconnect = terminal.Frames().size();

    std::vector<std::string> lines = LogLines();
    std::vector<std::string> records = terminal.Records(0);
    std::vector<std::uint32_t> asked = terminal.RecordIndicesAsked();
    asked.erase(asked.begin(), asked.begin() + static_cast<long>(askedBefore));
    // The log shows the burst's first records, each once, in order; the rest stays on the
    // terminal.
    const std::size_t shown = lines.size() - before;
    // All 30 shown would mean that Disconnect came too late to cut the burst, and the checks below
    // would prove nothing.
    ASSERT_LT(shown, 30u);
    for (std::size_t i = 0; i < shown; ++i)
        EXPECT_EQ(lines[before + i], FirstField(records[storedBefore + i]));
    // Every record shown was asked for in turn, and at most one more: the request that
    // Disconnect cut, whose record stays with the rest. One asked beyond it would be a record
    // passed without reaching the log. Record 0, with none before it to keep, is read twice.
    const auto first = static_cast<std::uint32_t>(storedBefore);
    // At least 3 lines are new, so this cannot wrap below zero. With 10 records stored before and
    // 4 shown, the range is 10 to 13; a request for 14 is still accepted, one for 15 is not.
    const auto last = static_cast<std::uint32_t>(storedBefore + shown - 1);
    EXPECT_TRUE(AskedInTurn(asked, first, last) || AskedInTurn(asked, first, last + 1))
        << shown << " shown of those asked: " << ::testing::PrintToString(asked);
    EXPECT_EQ(ClipboardBytes(), lines.back() + "\r\n");
    ExpectPortFreedAndNoFrameSince(framesAtDisconnect);
}

}  // namespace px340::test
