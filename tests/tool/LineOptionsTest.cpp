// The checks the tool makes before it connects.
#include <gtest/gtest.h>

#include <ostream>

#include "LineOptions.h"
#include "LinePacer.h"
#include "NamedCases.h"

namespace {

// The braces fill LineOptions by position: port, speed, data bits, parity, stop bits. All five are
// given as strings, so two of them swapped would still compile and show only in the cases below.
// Options past these five keep their defaults.
LineOptions Line(std::string baud, std::string byteSize, std::string parity, std::string stopBits) {
    return {"/dev/ttyS0", std::move(baud), std::move(byteSize), std::move(parity), std::move(stopBits)};
}

// Speed and data bits are plain numbers, but the other two are codes: parity 0 to 4 stands for
// none, odd, even, mark and space, and stop bits 0, 1 and 2 for the words 1, 1.5 and 2.
struct Accepted {
    const char* m_Name;
    LineOptions m_Options;
    unsigned long m_Baud, m_ByteSize, m_Parity, m_StopBits;
    const char* m_Described;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would show its parameter as raw bytes instead of its name.
void PrintTo(const Accepted& test, std::ostream* out) { *out << test.m_Name; }

class CheckLineAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(CheckLineAccepts, MapsWordsToTheTransportsCodes) {
    const Accepted& c = GetParam();
    std::string problem;
    const std::optional<LineSettings> line = CheckLine(c.m_Options, problem);
    // ASSERT, not EXPECT: the checks after it dereference line, which is empty when CheckLine
    // refuses.
    ASSERT_TRUE(line) << c.m_Described << ": " << problem;
    EXPECT_EQ(line->m_Port, "/dev/ttyS0");
    EXPECT_EQ(line->m_BaudRate, c.m_Baud) << c.m_Described;
    EXPECT_EQ(line->m_ByteSize, c.m_ByteSize) << c.m_Described;
    EXPECT_EQ(line->m_Parity, c.m_Parity) << c.m_Described;
    EXPECT_EQ(line->m_StopBits, c.m_StopBits) << c.m_Described;
    // The description is made from the checked values, not from the typed text: 009600 and 08 come
    // out as 9600 8N1.
    EXPECT_EQ(DescribeLine(*line), c.m_Described);
}

// The first case gives a port alone and so pins the defaults. Numbers are read as decimal whatever
// zeros lead them: 08 is eight, not a bad octal. Parity words match in any case, as MARK and Space
// show. The speeds 1 and 4294967295, the largest 32-bit value, are both ends of the range. One and
// a half stop bits appear with five data bits, the one size that takes them, though five data bits
// also go with two.
INSTANTIATE_TEST_SUITE_P(
    Lines, CheckLineAccepts,
    ::testing::Values(
        Accepted{"defaults", LineOptions{"/dev/ttyS0"}, 9600, 8, 0, 0, "9600 8N1"},
        Accepted{"even parity, two stop bits", Line("115200", "7", "even", "2"), 115200, 7, 2, 2,
                 "115200 7E2"},
        Accepted{"one and a half stop bits", Line("110", "5", "none", "1.5"), 110, 5, 0, 1, "110 5N1.5"},
        Accepted{"leading zeros", Line("009600", "08", "none", "1"), 9600, 8, 0, 0, "9600 8N1"},
        Accepted{"odd parity", Line("300", "5", "odd", "2"), 300, 5, 1, 2, "300 5O2"},
        Accepted{"highest speed, mark parity in capitals", Line("4294967295", "6", "MARK", "1"), 4294967295ul,
                 6, 3, 0, "4294967295 6M1"},
        Accepted{"lowest speed, space parity", Line("1", "8", "Space", "2"), 1, 8, 4, 2, "1 8S2"}),
    scftest::CaseName());

struct Refused {
    const char* m_Name;
    LineOptions m_Options;
    const char* m_Named;  // the problem must name what is wrong
};

void PrintTo(const Refused& test, std::ostream* out) { *out << test.m_Name; }

class CheckLineRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(CheckLineRefuses, WhatNoLineCanBe) {
    const Refused& c = GetParam();
    std::string problem;
    // EXPECT lets the test go on, so a line wrongly accepted still shows what problem holds.
    EXPECT_FALSE(CheckLine(c.m_Options, problem)) << c.m_Named;
    // Part of the message is enough, so a case can give just its start, such as parity 'n'. A
    // refusal that left problem empty would fail here, since no m_Named is empty.
    EXPECT_NE(problem.find(c.m_Named), std::string::npos) << "problem: " << problem;
}

// The speeds tell two refusals apart. Text with anything but digits, be it a sign, a space or the
// letter O, is not a number; digits alone are a number, and may then be out of range. So
// 99999999999999999999999, too long for a 64-bit integer, must be reported as out of range and not
// wrap to some valid speed. The stop bits 1.5 are a known word, refused only for the data bits
// beside them, which is why that message points to --bytesize.
INSTANTIATE_TEST_SUITE_P(
    Lines, CheckLineRefuses,
    ::testing::Values(
        Refused{"speed zero", Line("0", "8", "none", "1"), "speed '0' is not from 1 to 4294967295"},
        Refused{"speed empty", Line("", "8", "none", "1"), "speed '' is not a number"},
        Refused{"speed negative", Line("-9600", "8", "none", "1"), "speed '-9600' is not a number"},
        Refused{"speed with a plus sign", Line("+9600", "8", "none", "1"), "speed '+9600' is not a number"},
        Refused{"speed in hexadecimal", Line("0x2580", "8", "none", "1"), "speed '0x2580' is not a number"},
        Refused{"speed with letters", Line("96OO", "8", "none", "1"), "speed '96OO' is not a number"},
        Refused{"speed with a trailing space", Line("9600 ", "8", "none", "1"),
                "speed '9600 ' is not a number"},
        Refused{"speed one above the highest", Line("4294967296", "8", "none", "1"),
                "speed '4294967296' is not from 1"},
        Refused{"speed beyond any integer", Line("99999999999999999999999", "8", "none", "1"),
                "speed '99999999999999999999999' is not from 1"},
        Refused{"four data bits", Line("9600", "4", "none", "1"), "data bits '4' is not 5, 6, 7 or 8"},
        Refused{"nine data bits", Line("9600", "9", "none", "1"), "data bits '9' is not 5, 6, 7 or 8"},
        Refused{"data bits with a fraction", Line("9600", "8.0", "none", "1"),
                "data bits '8.0' is not a number"},
        Refused{"one and a half stop bits with eight data bits", Line("9600", "8", "none", "1.5"),
                "stop bits '1.5' need --bytesize 5"},
        Refused{"one and a half stop bits with six data bits", Line("9600", "6", "none", "1.5"),
                "stop bits '1.5' need --bytesize 5"},
        Refused{"parity as a letter", Line("9600", "8", "n", "1"), "parity 'n'"},
        Refused{"parity empty", Line("9600", "8", "", "1"), "parity ''"},
        Refused{"three stop bits", Line("9600", "8", "none", "3"), "stop bits '3'"},
        Refused{"stop bits with a decimal comma", Line("9600", "8", "none", "1,5"), "stop bits '1,5'"},
        Refused{"zero stop bits", Line("9600", "8", "none", "0"), "stop bits '0'"},
        Refused{"no port", LineOptions{""}, "no port"}),
    scftest::CaseName());

// Speed, data bits, parity and stop bits stay at their defaults, which CheckLine accepts, so a
// refusal comes from the control options. An empty string means the option was not given.
LineOptions Control(std::string flow, std::string dtr = {}, std::string rts = {}) {
    LineOptions options{"/dev/ttyS0"};
    options.m_Flow = std::move(flow);
    options.m_Dtr = std::move(dtr);
    options.m_Rts = std::move(rts);
    return options;
}

struct Controlled {
    const char* m_Name;
    LineOptions m_Options;
    Flow m_Flow;
    // Three states: nullopt when nothing was asked, true for on, false for off. An empty optional
    // equals only another empty one, so a line nobody asked for must not come back as off.
    std::optional<bool> m_Dtr, m_Rts;
    const char* m_Described;  // DescribeControl
};

void PrintTo(const Controlled& test, std::ostream* out) { *out << test.m_Name; }

class CheckLineControl : public ::testing::TestWithParam<Controlled> {};

TEST_P(CheckLineControl, TakesTheWordsAndLetters) {
    const Controlled& c = GetParam();
    std::string problem;
    const std::optional<LineSettings> line = CheckLine(c.m_Options, problem);
    ASSERT_TRUE(line) << problem;
    EXPECT_EQ(line->m_Flow, c.m_Flow);
    EXPECT_EQ(line->m_Dtr, c.m_Dtr);
    EXPECT_EQ(line->m_Rts, c.m_Rts);
    EXPECT_EQ(DescribeControl(*line), c.m_Described);
}

// A flow control takes over one line and leaves the other free: RTS/CTS goes with a setting for
// DTR, DSR/DTR with one for RTS, and XON/XOFF with both. The description lists flow, DTR and RTS
// in that order, skips what was not asked, and is empty when nothing was.
INSTANTIATE_TEST_SUITE_P(
    Lines, CheckLineControl,
    ::testing::Values(
        Controlled{"nothing asked", Control(""), Flow::Unset, std::nullopt, std::nullopt, ""},
        Controlled{"none", Control("none"), Flow::None, std::nullopt, std::nullopt, "flow none"},
        Controlled{"rts, with DTR off", Control("rts", "off"), Flow::RtsCts, false, std::nullopt,
                   "flow RTS/CTS, DTR off"},
        Controlled{"dsr, with RTS on", Control("DSR", "", "on"), Flow::DsrDtr, std::nullopt, true,
                   "flow DSR/DTR, RTS on"},
        Controlled{"xon in capitals", Control("XON"), Flow::XonXoff, std::nullopt, std::nullopt,
                   "flow XON/XOFF"},
        Controlled{"letter n", Control("n"), Flow::None, std::nullopt, std::nullopt, "flow none"},
        Controlled{"letter h", Control("h"), Flow::RtsCts, std::nullopt, std::nullopt, "flow RTS/CTS"},
        Controlled{"letter x, both lines", Control("x", "On", "OFF"), Flow::XonXoff, true, false,
                   "flow XON/XOFF, DTR on, RTS off"}),
    scftest::CaseName());

// A second set of cases for the same test. GoogleTest needs a prefix other than Lines here to keep
// the two sets apart. In the last two cases the word itself is valid, and is refused because the
// chosen flow control already drives that line.
INSTANTIATE_TEST_SUITE_P(
    Control, CheckLineRefuses,
    ::testing::Values(
        Refused{"flow as the transport's word", Control("rtscts"), "flow control 'rtscts' is not none, rts"},
        Refused{"flow letter of no terminal", Control("d"), "flow control 'd'"},
        Refused{"flow hardware spelt out", Control("hardware"), "flow control 'hardware'"},
        Refused{"DTR as a number", Control("", "1"), "--dtr '1' is not on or off"},
        Refused{"RTS empty word with spaces", Control("", "", " on"), "--rts ' on' is not on or off"},
        Refused{"DTR under DSR/DTR flow", Control("dsr", "on"), "--dtr is taken by the flow control"},
        Refused{"RTS under RTS/CTS flow", Control("h", "", "off"), "--rts is taken by the flow control"}),
    scftest::CaseName());

struct RefusedCount {
    const char* m_Name;
    const char* m_Text;
    const char* m_Named;
};

void PrintTo(const RefusedCount& test, std::ostream* out) { *out << test.m_Name; }

class ParseCountRefuses : public ::testing::TestWithParam<RefusedCount> {};

TEST_P(ParseCountRefuses, AllButDecimalDigits) {
    const RefusedCount& c = GetParam();
    std::string problem;
    EXPECT_FALSE(ParseCount(c.m_Text, 600, problem)) << c.m_Text;
    // The message is compared whole, unlike in CheckLineRefuses. It quotes the text but names no
    // option.
    EXPECT_EQ(problem, c.m_Named);
}

INSTANTIATE_TEST_SUITE_P(Counts, ParseCountRefuses,
                         ::testing::Values(RefusedCount{"hexadecimal", "0x10", "'0x10' is not a number"},
                                           RefusedCount{"exponent", "1e3", "'1e3' is not a number"},
                                           RefusedCount{"empty", "", "'' is not a number"},
                                           RefusedCount{"negative", "-1", "'-1' is not a number"},
                                           RefusedCount{"leading space", " 5", "' 5' is not a number"},
                                           RefusedCount{"above the limit", "601", "'601' is above 600"}),
                         scftest::CaseName());

// The limit is inclusive: 600 passes where 601 is refused above. Zero is a count like any other,
// so a caller that cannot use it has to refuse it itself.
TEST(ParseCount, TakesTheLimitAndZero) {
    std::string problem;
    EXPECT_EQ(ParseCount("600", 600, problem), 600ul);
    EXPECT_EQ(ParseCount("0", 600, problem), 0ul);
}

struct LineTime {
    const char* m_Name;
    LineOptions m_Options;
    // Milliseconds for one byte: the bits of its frame times 1000, divided by the speed.
    double m_PerByte;
};

void PrintTo(const LineTime& test, std::ostream* out) { *out << test.m_Name; }

class LineMillisecondsTest : public ::testing::TestWithParam<LineTime> {};

TEST_P(LineMillisecondsTest, CountsEveryBitOfEachByte) {
    std::string problem;
    const std::optional<LineSettings> line = CheckLine(GetParam().m_Options, problem);
    ASSERT_TRUE(line) << problem;
    // A thousand bytes make rounding visible: a result cut to whole milliseconds per byte would be
    // far off. EXPECT_DOUBLE_EQ still allows the last few bits to differ, so the order of the
    // arithmetic is free.
    EXPECT_DOUBLE_EQ(LineMilliseconds(*line, 1000), 1000 * GetParam().m_PerByte) << DescribeLine(*line);
}

// The start bit counts too: 8N1 is 1 + 8 + 1 = 10 bits, 7E2 is 1 + 7 + 1 + 2 = 11, and 5N1.5 is 1
// + 5 + 1.5 = 7.5, so the bits of a frame cannot be held in an integer.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineMillisecondsTest,
    ::testing::Values(
        LineTime{"start, eight data bits, stop", Line("9600", "8", "none", "1"), 1000 * 10 / 9600.0},
        LineTime{"and a parity bit, two stops", Line("9600", "7", "even", "2"), 1000 * 11 / 9600.0},
        LineTime{"one and a half stop bits", Line("115200", "5", "none", "1.5"), 1000 * 7.5 / 115200.0}),
    scftest::CaseName());

struct Chunk {
    const char* m_Name;
    LineOptions m_Options;
    std::size_t m_Bytes;
};

void PrintTo(const Chunk& test, std::ostream* out) { *out << test.m_Name; }

class PacedChunkTest : public ::testing::TestWithParam<Chunk> {};

// A failed SendPacket tells nothing of its bytes: the chunk is what a failed
// send leaves in doubt, 10 ms of the line or 64 bytes, whichever is more.
TEST_P(PacedChunkTest, IsTenMillisecondsOfTheLineOrSixtyFourBytes) {
    std::string problem;
    const std::optional<LineSettings> line = CheckLine(GetParam().m_Options, problem);
    ASSERT_TRUE(line) << problem;
    EXPECT_EQ(PacedChunk(*line), GetParam().m_Bytes) << DescribeLine(*line);
}

// At 9600 8N1, 10 ms carry 9.6 bytes, so the floor of 64 applies. Above it the result is rounded
// down: 115200 / 10 bits / 100 gives 115.2, hence 115; with 11 bits it is 104.7, hence 104; 921600
// gives 921.6, hence 921. The ceiling of 4096 lies just above the 4000 of 4 Mbaud.
INSTANTIATE_TEST_SUITE_P(
    Speeds, PacedChunkTest,
    ::testing::Values(Chunk{"9600 takes the floor", Line("9600", "8", "none", "1"), 64},
                      Chunk{"115200", Line("115200", "8", "none", "1"), 115},
                      Chunk{"115200 7E2 has 11 bits a byte", Line("115200", "7", "even", "2"), 104},
                      Chunk{"921600", Line("921600", "8", "none", "1"), 921},
                      Chunk{"4000000", Line("4000000", "8", "none", "1"), 4000},
                      Chunk{"the highest speed is held to 4096", Line("4294967295", "8", "none", "1"), 4096}),
    scftest::CaseName());

// One grammar for every count of seconds: --reconnect-timeout and a remote
// port's timeout= (RemotePortTest) take the same strings.
TEST(ParseSeconds, TakesFractionsAboveZeroOnly) {
    std::string problem;
    EXPECT_EQ(ParseSeconds("1.5", 10, problem), 1.5);
    EXPECT_EQ(ParseSeconds(".25", 10, problem), 0.25);
    EXPECT_EQ(ParseSeconds("10", 10, problem), 10.0);
    // Compared exactly, so the parsed value must be the same double as the literal. Half a
    // millisecond is still accepted, and returned unrounded, while the tenth of one further down
    // is refused.
    EXPECT_EQ(ParseSeconds("0.0005", 10, problem), 0.0005);
    // The standard strtod would read several of these, such as 5., 1e3, 0x1 and inf. The grammar
    // here is narrower: digits with an optional point, and at least one digit after a point.
    for (const char* bad : {"", ".", "5.", "1e3", "1e1", "-1", "+1", " 1", "1,5", "0x1", "inf"}) {
        EXPECT_FALSE(ParseSeconds(bad, 10, problem)) << bad;
        EXPECT_EQ(problem, "'" + std::string(bad) + "' is not a number of seconds (5, 1.5 or .5)");
    }
    // Zero has its own message, so it must be told apart before the check for values too small.
    EXPECT_FALSE(ParseSeconds("0.0", 10, problem));
    EXPECT_EQ(problem, "'0.0' is not above 0");
    EXPECT_FALSE(ParseSeconds("0.0001", 10, problem));
    EXPECT_EQ(problem, "'0.0001' is below a millisecond");
    EXPECT_FALSE(ParseSeconds("10.5", 10, problem));
    EXPECT_EQ(problem, "'10.5' is above 10");
}

}  // namespace
