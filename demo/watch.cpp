// Runs PX340.exe, presses "Подключить" as an operator would, and prints every record line as it
// reaches the clipboard, until the utility ends or Ctrl+C, or for a number of seconds when given
// one after the program's path, and then closes the utility as the operator would.
#include <windows.h>

#include <cstdio>
#include <string>

#include "res/resource.h"
#include "win32/Paste.h"
#include "win32/UniqueHandle.h"

namespace {

HWND mainWindow = nullptr;

struct Search {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindMainWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && GetDlgItem(window, IDC_CONNECT)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI OnConsoleBreak(DWORD) {
    if (mainWindow) PostMessageW(mainWindow, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: px340_watch PX340.exe [seconds]\n");
        return 2;
    }
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        std::fprintf(stderr, "px340_watch: cannot start the utility\n");
        return 1;
    }
    const px340::UniqueProcess utility(info);
    Search search = {utility.id, nullptr};
    for (int i = 0; i < 600 && !search.found; ++i) {
        EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(50);
    }
    mainWindow = search.found;
    if (!mainWindow) {
        std::fprintf(stderr, "px340_watch: the utility's window did not appear\n");
        TerminateProcess(utility.process.get(), 1);
        return 1;
    }
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
    PostMessageW(GetDlgItem(mainWindow, IDC_CONNECT), BM_CLICK, 0, 0);
    std::printf("connected to COM1, terminal 0\n");
    std::fflush(stdout);

    const DWORD started = GetTickCount();
    DWORD limitMs = argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) * 1000 : 0;
    DWORD seen = GetClipboardSequenceNumber();
    while (WaitForSingleObject(utility.process.get(), 50) == WAIT_TIMEOUT) {
        if (limitMs && GetTickCount() - started >= limitMs) {
            PostMessageW(mainWindow, WM_CLOSE, 0, 0);
            limitMs = 0;
        }
        if (GetClipboardSequenceNumber() == seen) continue;
        // The number moves when the utility empties the clipboard, while it still holds it open:
        // the paste waits for it to let go, and a clipboard held longer is tried again.
        const px340::Pasted pasted = px340::Paste(px340::PasteFormats::Text);
        if (!pasted.opened) continue;
        // The number the text was read under, not the one that prompted the read: a record put
        // there in between is printed once.
        seen = pasted.sequence;
        if (pasted.text.empty()) continue;
        std::fwrite(pasted.text.data(), 1, pasted.text.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
