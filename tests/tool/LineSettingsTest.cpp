// The checks the tool makes before it connects, and the names it opens.
#include <gtest/gtest.h>

#include "LineSettings.h"

namespace {

// The port is the same for all rows made here, which lets the loop below compare it with one
// literal.
LineOptions Line(std::string baud, std::string byteSize, std::string parity, std::string stopBits) {
    return {"/dev/ttyS0", std::move(baud), std::move(byteSize), std::move(parity), std::move(stopBits)};
}

// Rows have no name of their own, so the described text also labels a row when a check fails.
struct Accepted {
    LineOptions options;
    unsigned long baud, byteSize, parity, stopBits;
    const char* described;
};

TEST(CheckLine, MapsWordsToTheTransportsCodes) {
    // Between them the rows use all five parities and all three stop bit settings. The first
    // leaves everything but the port at its default.
    const Accepted cases[] = {
        {LineOptions{"/dev/ttyS0"}, 9600, 8, 0, 0, "9600 8N1"},
        {Line("115200", "7", "even", "2"), 115200, 7, 2, 2, "115200 7E2"},
        {Line("110", "5", "none", "1.5"), 110, 5, 0, 1, "110 5N1.5"},
        {Line("009600", "08", "none", "1"), 9600, 8, 0, 0, "9600 8N1"},
        {Line("300", "5", "odd", "2"), 300, 5, 1, 2, "300 5O2"},
        {Line("4294967295", "6", "MARK", "1"), 4294967295ul, 6, 3, 0, "4294967295 6M1"},
        {Line("1", "8", "Space", "2"), 1, 8, 4, 2, "1 8S2"},
    };
    for (const Accepted& c : cases) {
        // A new string for each row, so a message can only come from the row being checked.
        std::string problem;
        const std::optional<LineSettings> line = CheckLine(c.options, problem);
        // A refused row ends the whole test here, since there would be no settings to read; the
        // rows after it are then not run.
        ASSERT_TRUE(line) << c.described << ": " << problem;
        EXPECT_EQ(line->port, "/dev/ttyS0");
        EXPECT_EQ(line->baudRate, c.baud) << c.described;
        EXPECT_EQ(line->byteSize, c.byteSize) << c.described;
        EXPECT_EQ(line->parity, c.parity) << c.described;
        EXPECT_EQ(line->stopBits, c.stopBits) << c.described;
        // Closes the circle: 7 data bits with parity code 2 and stop code 2 must read as 7E2
        // again.
        EXPECT_EQ(DescribeLine(*line), c.described);
    }
}

// The expected words double as the label of the row in a failure report.
struct Refused {
    LineOptions options;
    const char* named;  // the problem must name what is wrong
};

TEST(CheckLine, RefusesWhatNoLineCanBe) {
    // Each row has a single fault, so the message can be tied to one setting. The last has an
    // empty port and default settings, which are valid by themselves.
    const Refused cases[] = {
        {Line("0", "8", "none", "1"), "speed '0' is not from 1 to 4294967295"},
        {Line("", "8", "none", "1"), "speed '' is not a number"},
        {Line("-9600", "8", "none", "1"), "speed '-9600' is not a number"},
        {Line("+9600", "8", "none", "1"), "speed '+9600' is not a number"},
        {Line("0x2580", "8", "none", "1"), "speed '0x2580' is not a number"},
        {Line("96OO", "8", "none", "1"), "speed '96OO' is not a number"},
        {Line("9600 ", "8", "none", "1"), "speed '9600 ' is not a number"},
        {Line("4294967296", "8", "none", "1"), "speed '4294967296' is not from 1"},
        {Line("99999999999999999999999", "8", "none", "1"), "speed '99999999999999999999999' is not from 1"},
        {Line("9600", "4", "none", "1"), "data bits '4' is not 5, 6, 7 or 8"},
        {Line("9600", "9", "none", "1"), "data bits '9' is not 5, 6, 7 or 8"},
        {Line("9600", "8.0", "none", "1"), "data bits '8.0' is not a number"},
        {Line("9600", "8", "none", "1.5"), "stop bits '1.5' need --bytesize 5"},
        {Line("9600", "6", "none", "1.5"), "stop bits '1.5' need --bytesize 5"},
        {Line("9600", "8", "n", "1"), "parity 'n'"},
        {Line("9600", "8", "", "1"), "parity ''"},
        {Line("9600", "8", "none", "3"), "stop bits '3'"},
        {Line("9600", "8", "none", "1,5"), "stop bits '1,5'"},
        {Line("9600", "8", "none", "0"), "stop bits '0'"},
        {LineOptions{""}, "no port"},
    };
    for (const Refused& c : cases) {
        std::string problem;
        // A row wrongly accepted is reported and the loop goes on, so one run shows all such rows.
        EXPECT_FALSE(CheckLine(c.options, problem)) << c.named;
        EXPECT_NE(problem.find(c.named), std::string::npos) << "problem: " << problem;
    }
}

TEST(ParseCount, TakesDecimalDigitsOnly) {
    // The first five are refused for their form. "601" consists of digits and is refused only for
    // passing the limit of 600 given below.
    const std::pair<const char*, const char*> refused[] = {
        {"0x10", "'0x10' is not a number"}, {"1e3", "'1e3' is not a number"}, {"", "'' is not a number"},
        {"-1", "'-1' is not a number"},     {" 5", "' 5' is not a number"},   {"601", "'601' is above 600"},
    };
    for (const auto& [text, named] : refused) {
        std::string problem;
        EXPECT_FALSE(ParseCount(text, 600, problem)) << text;
        // The full message is compared, including the quotes around the text, which make an empty
        // or space-led value visible.
        EXPECT_EQ(problem, named);
    }
    std::string problem;
    // Both ends of the range are accepted: the limit itself and zero.
    EXPECT_EQ(ParseCount("600", 600, problem), 600ul);
    EXPECT_EQ(ParseCount("0", 600, problem), 0ul);
}

TEST(ComDevicePath, PrefixesComTenAndAboveOnly) {
    // No platform check surrounds these rows, so the mapping must give the same result on every
    // system. Escapes halve the backslashes: the third row expects \\.\COM10. Numbers with a
    // leading zero, names with extra letters and names already prefixed must come back as they
    // were.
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
    // The second value is the time of one byte in milliseconds: bits on the line, times 1000, over
    // the speed. For the first row that is 10000 / 9600, about 1.04 ms.
    const std::pair<LineOptions, double> cases[] = {
        {Line("9600", "8", "none", "1"), 1000 * 10 / 9600.0},  // start, 8 data, stop
        {Line("9600", "7", "even", "2"), 1000 * 11 / 9600.0},  // and a parity bit, two stops
        {Line("115200", "5", "none", "1.5"), 1000 * 7.5 / 115200.0},
    };
    for (const auto& [options, perByte] : cases) {
        const std::optional<LineSettings> line = CheckLine(options, problem);
        // The settings are dereferenced next, so a refused row has to end the test.
        ASSERT_TRUE(line) << problem;
        // Timing 1000 bytes rather than one shows that the result grows with the byte count; a
        // half stop bit must count in full, 7500 bits in the last row.
        EXPECT_DOUBLE_EQ(LineMilliseconds(*line, 1000), 1000 * perByte) << DescribeLine(*line);
    }
}

}  // namespace
