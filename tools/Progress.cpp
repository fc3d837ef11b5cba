// What may live here: formatting a transfer's progress line.
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kSmallestBar = 10;

// Rounds to whole seconds before splitting, so 59.6 gives 1:00 and not 0:60; 3725 gives 1:02:05.
std::string FormatDuration(double seconds) {
    const auto whole = static_cast<unsigned long long>(std::llround(seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    }
    return text;
}

std::string Bar(double fraction, int width) {
    // Rounded down, so the bar is full only at 1.0: 0.47 of 16 cells fills 7. `fraction` must lie
    // within 0 to 1, or one of the two counts below would be negative.
    const int filled = static_cast<int>(fraction * width);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + "]";
}

}  // namespace

std::string FormatBytes(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // Stops at the last unit, so larger counts stay in TiB with a growing number.
    while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

std::string CountOf(unsigned long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string FormatProgress(std::uint64_t done, std::optional<std::uint64_t> total, double seconds,
                           int columns) {
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string figures = FormatBytes(static_cast<double>(done));
    if (!total) return figures + "  " + FormatBytes(rate) + "/s";
    // An empty transfer counts as complete, which also avoids 0/0. The cap holds the bar within
    // its width if more bytes go out than `total` announced.
    const double fraction =
        *total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(*total));
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    figures = std::string(percent) + "  " + figures + " / " + FormatBytes(static_cast<double>(*total)) +
              "  " + FormatBytes(rate) + "/s";
    // This test also keeps the unsigned `*total - done` from wrapping. With no rate yet there is
    // nothing to divide by, so dashes stand in.
    if (done < *total) {
        figures += rate > 0 ? "  " + FormatDuration(static_cast<double>(*total - done) / rate) + " left"
                            : "  --:-- left";
    }
    // The 5 is two brackets, two spaces and the free column: 80 columns and 50 characters of
    // figures leave 25 cells, 79 characters in all.
    const int barWidth =
        columns - static_cast<int>(figures.size()) - 5;  // the last column stays free: no wrap
    if (barWidth < kSmallestBar) return figures;
    return Bar(fraction, barWidth) + "  " + figures;
}
