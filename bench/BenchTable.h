// The rows the Windows-side benchmarks print for scripts/bench to gather into its one table.
// Every figure stands beside a baseline measured in the same run: on a shared, noisy machine the
// ratio says more than either number alone.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace px340::bench {

enum class Verdict { None, Met, Missed };

inline Verdict Check(bool met) {
    return met ? Verdict::Met : Verdict::Missed;
}

// printf into a std::string, for the figures' units and precision; a row's measure can be long.
template <typename... Args>
std::string Text(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), format, args...);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

inline std::string Ms(double ms) {
    return Text("%.1f ms", ms);
}

// One tab-separated line that starts with ROW; everything else a program prints is commentary.
inline void Row(const std::string& measure, const std::string& figure, const std::string& baseline,
                double ratio, const std::string& target = "", Verdict verdict = Verdict::None) {
    const char* verdicts[] = {"", "met", "MISSED"};
    // A baseline of nothing, such as an idle program's CPU time within the clock's tick, has no
    // ratio.
    std::string shown = std::isfinite(ratio) ? Text("%.2f", ratio) : "-";
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", measure.c_str(), figure.c_str(), baseline.c_str(),
                shown.c_str(), target.c_str(), verdicts[static_cast<int>(verdict)]);
    std::fflush(stdout);
}

}  // namespace px340::bench
