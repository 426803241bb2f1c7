#include "tests/support/BenchPull.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "win32/UniqueHandle.h"

namespace px340::test {

namespace {

// A pull or put-back takes the watcher a few tens of milliseconds; only a broken bench takes this.
constexpr DWORD kPatienceMs = 20000;

// The run's directory as the program sees it: Wine maps the Unix root to Z:.
std::string RunDirectory() {
    const char* run = std::getenv("PX340_BENCH_RUN");
    if (!run || run[0] != '/') return {};
    std::string path = std::string("Z:") + run;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path + '\\';
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Asks the bench's watcher for `request` and waits for it to answer with `done`.
bool AskTheBench(const std::string& request, const std::string& done) {
    const std::string run = RunDirectory();
    if (run.empty()) return false;
    DeleteFileA((run + done).c_str());
    if (!UniqueHandle(CreateFileA((run + request).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr))) {
        return false;
    }
    const DWORD start = GetTickCount();
    while (!Exists(run + done)) {
        if (GetTickCount() - start > kPatienceMs) return false;
        Sleep(10);
    }
    return true;
}

}  // namespace

bool PullOutAdapter(int port) {
    const std::string com = "com" + std::to_string(port);
    return AskTheBench("pull-" + com, "pulled-" + com);
}

bool PutBackAdapter(int port) {
    const std::string com = "com" + std::to_string(port);
    return AskTheBench("plug-" + com, "plugged-" + com);
}

}  // namespace px340::test
