/*
 * Checks the texts shown for a transfer: counts with their noun, and a progress line built from
 * bytes done, total, seconds and width.
 */
#include <gtest/gtest.h>

#include "Progress.h"

namespace {

TEST(CountOf, IsSingularForOneAlone) {
    EXPECT_EQ(CountOf(0, "byte", "bytes"), "0 bytes");
    EXPECT_EQ(CountOf(1, "byte", "bytes"), "1 byte");
    EXPECT_EQ(CountOf(2, "error", "errors"), "2 errors");
    EXPECT_EQ(CountOf(18446744073709551615ULL, "byte", "bytes"), "18446744073709551615 bytes");
}

// 8192 bytes remain at 1024 a second, hence 0:08. The line stops one short of 80 columns.
TEST(FormatProgress, KnownTotalShowsShareRateAndTimeLeft) {
    const std::string line = FormatProgress(2048, 10240, 2.0, 80);
    EXPECT_EQ(line.substr(line.find("]")), "]   20%  2.0 KiB / 10.0 KiB  1.0 KiB/s  0:08 left");
    EXPECT_EQ(line.size(), 79u);
    // The bracket is at index 0, so the first dot's index less one counts the filled cells: 5 of
    // 29, rounded down.
    const std::size_t filled = line.find('.') - 1;
    EXPECT_EQ(filled, (line.find(']') - 1) / 5);  // a fifth of the bar
}

TEST(FormatProgress, DegradesWithoutTotalRateOrRoom) {
    EXPECT_EQ(FormatProgress(600, std::nullopt, 2.0, 80), "600 B  300 B/s");
    EXPECT_EQ(FormatProgress(0, 4096, 0.0, 20), "  0%  0 B / 4.0 KiB  0 B/s  --:-- left");
    EXPECT_EQ(FormatProgress(0, 0, 0.5, 20), "100%  0 B / 0 B  0 B/s");
    // Once all is sent no time left is shown; 3145728 bytes in 4000 seconds make 786 B/s.
    EXPECT_EQ(FormatProgress(3u << 20, 3u << 20, 4000.0, 10), "100%  3.0 MiB / 3.0 MiB  786 B/s");
}

TEST(FormatProgress, LongTransfersCountHours) {
    const std::string line = FormatProgress(1, 7201, 1.0, 0);
    EXPECT_NE(line.find("2:00:00 left"), std::string::npos) << line;
}

}  // namespace
