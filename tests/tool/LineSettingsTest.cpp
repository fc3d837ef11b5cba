// The checks the tool makes before it connects, and the names it opens.
#include <gtest/gtest.h>

#include "LineSettings.h"

namespace {

LineOptions Line(std::string baud, std::string byteSize, std::string parity, std::string stopBits) {
    return {"/dev/ttyS0", std::move(baud), std::move(byteSize), std::move(parity), std::move(stopBits)};
}

struct Accepted {
    LineOptions options;
    unsigned long baud, byteSize, parity, stopBits;
    const char* described;
};

TEST(CheckLine, MapsWordsToTheTransportsCodes) {
    const Accepted cases[] = {
        {LineOptions{"/dev/ttyS0"}, 9600, 8, 0, 0, "9600 8N1"},
        {Line("115200", "7", "even", "1.5"), 115200, 7, 2, 1, "115200 7E1.5"},
        {Line("300", "5", "odd", "2"), 300, 5, 1, 2, "300 5O2"},
        {Line("4294967295", "6", "MARK", "1"), 4294967295ul, 6, 3, 0, "4294967295 6M1"},
        {Line("1", "8", "Space", "2"), 1, 8, 4, 2, "1 8S2"},
    };
    for (const Accepted& c : cases) {
        std::string problem;
        const std::optional<LineSettings> line = CheckLine(c.options, problem);
        ASSERT_TRUE(line) << c.described << ": " << problem;
        EXPECT_EQ(line->port, "/dev/ttyS0");
        EXPECT_EQ(line->baudRate, c.baud) << c.described;
        EXPECT_EQ(line->byteSize, c.byteSize) << c.described;
        EXPECT_EQ(line->parity, c.parity) << c.described;
        EXPECT_EQ(line->stopBits, c.stopBits) << c.described;
        EXPECT_EQ(DescribeLine(*line), c.described);
    }
}

struct Refused {
    LineOptions options;
    const char* named;  // the problem must name what is wrong
};

TEST(CheckLine, RefusesWhatNoLineCanBe) {
    const Refused cases[] = {
        {Line("0", "8", "none", "1"), "speed '0'"},
        {Line("", "8", "none", "1"), "speed ''"},
        {Line("-9600", "8", "none", "1"), "speed '-9600'"},
        {Line("96OO", "8", "none", "1"), "speed '96OO'"},
        {Line("9600 ", "8", "none", "1"), "speed '9600 '"},
        {Line("4294967296", "8", "none", "1"), "speed '4294967296'"},
        {Line("9600", "4", "none", "1"), "data bits '4'"},
        {Line("9600", "9", "none", "1"), "data bits '9'"},
        {Line("9600", "8.0", "none", "1"), "data bits '8.0'"},
        {Line("9600", "8", "n", "1"), "parity 'n'"},
        {Line("9600", "8", "", "1"), "parity ''"},
        {Line("9600", "8", "none", "3"), "stop bits '3'"},
        {Line("9600", "8", "none", "1,5"), "stop bits '1,5'"},
        {Line("9600", "8", "none", "0"), "stop bits '0'"},
        {LineOptions{""}, "no port"},
    };
    for (const Refused& c : cases) {
        std::string problem;
        EXPECT_FALSE(CheckLine(c.options, problem)) << c.named;
        EXPECT_NE(problem.find(c.named), std::string::npos) << "problem: " << problem;
    }
}

TEST(ComDevicePath, PrefixesComTenAndAboveOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "COM1"},
        {"COM9", "COM9"},
        {"COM10", "\\\\.\\COM10"},
        {"com256", "\\\\.\\com256"},
        {"COM01", "COM01"},
        {"COM010", "COM010"},
        {"COMX1", "COMX1"},
        {"COM1A", "COM1A"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"/dev/ttyS10", "/dev/ttyS10"},
    };
    for (const auto& [port, path] : cases) EXPECT_EQ(ComDevicePath(port), path) << port;
}

TEST(LineMilliseconds, CountsEveryBitOfEachByte) {
    std::string problem;
    const std::pair<LineOptions, double> cases[] = {
        {Line("9600", "8", "none", "1"), 1000 * 10 / 9600.0},  // start, 8 data, stop
        {Line("9600", "7", "even", "2"), 1000 * 11 / 9600.0},  // and a parity bit, two stops
        {Line("115200", "5", "none", "1.5"), 1000 * 7.5 / 115200.0},
    };
    for (const auto& [options, perByte] : cases) {
        const std::optional<LineSettings> line = CheckLine(options, problem);
        ASSERT_TRUE(line) << problem;
        EXPECT_DOUBLE_EQ(LineMilliseconds(*line, 1000), 1000 * perByte) << DescribeLine(*line);
    }
}

}  // namespace
