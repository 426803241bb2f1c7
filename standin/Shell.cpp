#include "standin/Shell.h"

#include "standin/Journal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

namespace px340::standin {

CalendarTime LocalTimeNow() {
#ifdef _WIN32
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
#else
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
#endif
}

void PrintStored(const Terminal&, std::size_t index, const std::string& record) {
    // Without a comma, find gives npos and the whole record is printed.
    std::printf("stored %zu %s\n", index, record.substr(0, record.find(',')).c_str());
    std::fflush(stdout);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "px340-standin: %s\n", message.c_str());
    return 1;
}

bool TrafficLog::Open(const std::string& path) {
    if (path.empty()) return true;
    file_.reset(std::fopen(path.c_str(), "a"));
    return IsOpen();
}

void TrafficLog::Write(Millis at, const char* direction, const std::string& bytes) {
    if (!file_) return;
    std::fputs(TrafficLogLine(at, direction, bytes).c_str(), file_.get());
    std::fflush(file_.get());
}

}  // namespace px340::standin
