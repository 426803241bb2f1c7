// The cost of one append to the record log against the log's length, on a real edit control
// with the log's styles and the program's Common Controls, beside the read-and-replace way of
// appending. Two more rows take the append apart, to show where its cost grows.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/BenchTable.h"
#include "intake/RecordLogWin32.h"

namespace {

using px340::bench::Ms;
using px340::bench::Row;
using px340::bench::Text;

// A first field as the terminal's scanner makes them: 13 digits.
const char kLine[] = "2000000001234\r\n";
constexpr int kLineChars = sizeof kLine - 1;
const int kLengths[] = {0, 1000, 10000, 50000};

double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Idles as the program's window thread does between records: painting whatever is due.
void IdleFor(double ms) {
    for (double end = NowMs() + ms, now = NowMs(); now < end; now = NowMs()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now) + 1,
                                  QS_ALLINPUT);
        PumpMessages();
    }
}

// The log as the main window has it: same class, styles and size, so that a visible one also
// pays for the scrolling and painting each append causes.
HWND MakeLog(bool visible) {
    HWND window = CreateWindowExW(0, L"Static", L"append bench",
                                  WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 0, 0, 520, 320,
                                  nullptr, nullptr, nullptr, nullptr);
    HWND log = CreateWindowExW(0, L"Edit", L"",
                               ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | WS_BORDER | WS_VSCROLL |
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                               20, 20, 437, 174, window, nullptr, nullptr, nullptr);
    SendMessageW(log, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    SendMessageW(log, EM_SETLIMITTEXT, 0, 0);
    PumpMessages();
    return log;
}

// Leaves the operator's selection where setting the text puts it, at the start, as in the
// program, where nobody has clicked into the log.
void FillLog(HWND log, int lines) {
    std::wstring text;
    text.reserve(static_cast<std::size_t>(lines) * kLineChars);
    for (int i = 0; i < lines; ++i) text.append(kLine, kLine + kLineChars);
    px340::ReplaceLogText(log, text.c_str());
    SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
    UpdateWindow(log);
    PumpMessages();
}

// Takes the appended line off again, so that every repetition starts from the same length.
void RemoveLastLine(HWND log) {
    DWORD start = 0, end = 0;
    SendMessageW(log, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    int length = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, length - kLineChars, length);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    DWORD last = static_cast<DWORD>(length - kLineChars);
    SendMessageW(log, EM_SETSEL, std::min(start, last), std::min(end, last));
    SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
    UpdateWindow(log);
    PumpMessages();
}

// The read-and-replace way: the whole text out, one line added, the whole text back in.
void AppendByReplacingText(HWND log, const char* line) {
    int length = GetWindowTextLengthA(log);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(log, &text[0], length + 1)));
    text += line;
    SetWindowTextA(log, text.c_str());
    SendMessageW(log, EM_LINESCROLL, 0, 100);
}

// The insert at the end alone, the selection left behind the new line: what any way of keeping
// the operator's selection and view adds to it.
void AppendWithoutRestoringSelection(HWND log, const char* line) {
    std::wstring text(line, line + std::char_traits<char>::length(line));
    LRESULT end = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, end, end);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
}

// The earlier way of keeping the selection, with drawing on throughout: the control scrolls to
// the end for the insert, to the selection as it is put back, and to the end again.
void AppendScrollingThreeTimes(HWND log, const char* line) {
    DWORD start = 0, end = 0;
    SendMessageW(log, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    AppendWithoutRestoringSelection(log, line);
    SendMessageW(log, EM_SETSEL, start, end);
    SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
}

// The log's part of a record's hand-off: the append, then the log marked for drawing.
void Append(HWND log, const char* line) {
    px340::AppendLineToLog(log, line);
    px340::RedrawLog(log);
}

// An append and the painting it leaves due, as the window thread does both.
void AppendAndPaint(HWND log, const char* line) {
    Append(log, line);
    UpdateWindow(log);
}

void AppendScrollingThreeTimesAndPaint(HWND log, const char* line) {
    AppendScrollingThreeTimes(log, line);
    UpdateWindow(log);
}

struct Times {
    double median, best;
};

// One append, repeated up to 41 times, fewer once four seconds have gone for the slow method
// at the long lengths. Back to back, each append's painting is timed with it; at the backlog's
// pace of one per 100 ms, the window paints while it idles in between, as in the program.
Times TimeAppend(HWND log, int lines, void (*append)(HWND, const char*), bool paced = false) {
    FillLog(log, lines);
    std::vector<double> times;
    double budgetEnd = NowMs() + 4000;
    while (times.size() < 41 && (times.size() < 3 || NowMs() < budgetEnd)) {
        if (paced) IdleFor(100);
        double start = NowMs();
        append(log, kLine);
        if (!paced) UpdateWindow(log);
        times.push_back(NowMs() - start);
        PumpMessages();
        RemoveLastLine(log);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

std::string Figure(const Times& t) {
    return Text("%.2f ms (best %.2f)", t.median, t.best);
}

}  // namespace

int main() {
    HWND log = MakeLog(true);
    Times append[4], replace[4];
    for (int i = 0; i < 4; ++i) {
        append[i] = TimeAppend(log, kLengths[i], Append);
        replace[i] = TimeAppend(log, kLengths[i], AppendByReplacingText);
        Row(Text("Append, %d lines in the log", kLengths[i]), Figure(append[i]),
            Figure(replace[i]) + " read-and-replace", append[i].median / replace[i].median);
    }
    // The best of many repetitions is what the append itself costs; the median adds the noise
    // of a shared machine.
    double growth = append[3].best / append[0].best;
    double replaceGrowth = replace[3].best / replace[0].best;
    Row("Append growth, 50,000 / 0 lines, best times", Text("%.2f x", growth),
        Text("%.1f x read-and-replace", replaceGrowth), growth / replaceGrowth, "<= 1.5 x",
        px340::bench::Check(growth <= 1.5));

    Times unrestored = TimeAppend(log, 50000, AppendWithoutRestoringSelection);
    Row("Append, 50,000 lines, selection not put back (diagnosis)", Figure(unrestored),
        Figure(append[3]) + " AppendLineToLog", unrestored.median / append[3].median);

    HWND hidden = MakeLog(false);
    Times hiddenShort = TimeAppend(hidden, 0, Append);
    Times hiddenLong = TimeAppend(hidden, 50000, Append);
    double hiddenGrowth = hiddenLong.best / hiddenShort.best;
    Row("Append growth, 50,000 / 0 lines, log never painted (diagnosis)",
        Text("%.2f x (%.2f / %.2f ms)", hiddenGrowth, hiddenLong.best, hiddenShort.best),
        Text("%.2f x painted", growth), hiddenGrowth / growth);

    // What the poll thread waits for in a backlog: one append per 100 ms, the selection kept where
    // it was, at the start, as in a log nobody has clicked into. The window paints in between.
    const struct {
        int lines;
        double targetMs;
    } pacedTargets[] = {{0, 3}, {50000, 6}};
    for (const auto& target : pacedTargets) {
        Times now = TimeAppend(log, target.lines, Append, true);
        Times before = TimeAppend(log, target.lines, AppendScrollingThreeTimes, true);
        Row(Text("Append at the backlog's pace, %d lines, visible log, selection kept",
                 target.lines),
            Figure(now), Figure(before) + " scrolling three times", now.median / before.median,
            Text("<= %.0f ms", target.targetMs),
            px340::bench::Check(now.median <= target.targetMs));
        Times painted = TimeAppend(log, target.lines, AppendAndPaint, true);
        Times beforePainted =
            TimeAppend(log, target.lines, AppendScrollingThreeTimesAndPaint, true);
        Row(Text("Append at the backlog's pace, %d lines, with its painting (diagnosis)",
                 target.lines),
            Figure(painted), Figure(beforePainted) + " scrolling three times",
            painted.median / beforePainted.median);
    }

    // The hand-off's share of a backlog's time per record: 200 lines, one append per 100 ms.
    Times paced = TimeAppend(log, 200, Append, true);
    Times pacedHidden = TimeAppend(hidden, 200, Append, true);
    Times pacedUnrestored = TimeAppend(log, 200, AppendWithoutRestoringSelection, true);
    Row("Append, 200 lines, one per 100 ms (diagnosis)", Figure(paced),
        Figure(pacedHidden) + " log never painted", paced.median / pacedHidden.median);
    Row("Append, 200 lines, one per 100 ms, selection not put back (diagnosis)",
        Figure(pacedUnrestored), Figure(paced) + " AppendLineToLog",
        pacedUnrestored.median / paced.median);
    return 0;
}
