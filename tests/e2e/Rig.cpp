#include "tests/e2e/Rig.h"

#include <gtest/gtest.h>

namespace px340::test {

std::string ClipboardBytes() {
    std::string bytes;
    // Another process may hold the clipboard for a moment, so opening is retried up to 100 times,
    // 5 ms apart.
    for (int attempt = 0; attempt < 100 && !OpenClipboard(nullptr); ++attempt) Sleep(5);
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* text = static_cast<const char*>(GlobalLock(data))) bytes = text;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return bytes;
}

bool ClipboardBecomes(const std::string& bytes) {
    return WaitUntil([&] { return ClipboardBytes() == bytes; });
}

std::string FirstField(const std::string& record) {
    // Without a comma find gives npos, and the whole record is returned.
    return record.substr(0, record.find(','));
}

Rig::Rig(int terminalId) : terminal({terminalId}) {
    EXPECT_TRUE(terminal.Open("\\\\.\\COM101"));
}

void Rig::Connect() {
    program.Click(IDC_CONNECT);
    EXPECT_TRUE(WaitUntil([&] { return program.Connected(); }));
}

std::string Rig::Store(const std::string& firstField, int terminalId) {
    terminal.StoreRecord(terminalId, firstField + ",2026-12-15 21:40:03,1");
    return firstField;
}

std::wstring Rig::LogText() {
    // The log's text lives in the edit control, not in the window's caption: ask the control.
    HWND log = program.Item(IDC_LOG);
    std::size_t length = static_cast<std::size_t>(SendMessageW(log, WM_GETTEXTLENGTH, 0, 0));
    // WM_GETTEXT counts the terminating null in the size it is given but not in its result, so the
    // buffer has one extra character and the resize drops it.
    std::wstring wide(length + 1, L'\0');
    wide.resize(static_cast<std::size_t>(
        SendMessageW(log, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(&wide[0]))));
    return wide;
}

std::vector<std::string> Rig::LogLines() {
    std::wstring wide = LogText();
    // Narrows character by character with no code page, so only ASCII text compares reliably.
    std::string text(wide.begin(), wide.end());
    std::vector<std::string> lines;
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

bool Rig::WaitForFrames(std::size_t count) {
    return WaitUntil([&] { return terminal.Frames().size() >= count; });
}

std::vector<std::string> Rig::FramesOfKind(char command) {
    std::vector<std::string> frames;
    for (const standin::ReceivedFrame& frame : terminal.Frames()) {
        // The command letter is the frame's second byte; shorter frames are skipped.
        if (frame.bytes.size() > 1 && frame.bytes[1] == command) frames.push_back(frame.bytes);
    }
    return frames;
}

}  // namespace px340::test
