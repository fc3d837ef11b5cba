// The line-end mappings of --imap and --omap, and the stamps of --timestamp.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>

#include "ByteMap.h"
#include "LineStamp.h"
#include "NamedCases.h"

namespace {

// Two helpers are tested without a port or a terminal. ByteMap::Parse turns a comma-separated list
// of names into a map, or gives no map and a problem text, and Apply then rewrites a piece of
// bytes by it. LineStamp puts the time before each line and remembers between calls whether a line
// is already begun, so its calls must be made in the order the bytes came.
struct Mapped {
    const char* m_Name;
    const char* m_List;
    const char* m_In;
    const char* m_Out;
};

void PrintTo(const Mapped& test, std::ostream* out) { *out << test.m_Name; }

class ByteMapMaps : public ::testing::TestWithParam<Mapped> {};

TEST_P(ByteMapMaps, LineEndsAsNamed) {
    const Mapped& c = GetParam();
    std::string problem;
    const std::optional<ByteMap> map = ByteMap::Parse(c.m_List, problem);
    // Stops the test when there is no map, since the next lines dereference it.
    ASSERT_TRUE(map) << c.m_List << ": " << problem;
    // Built from a C string, so a case's input ends at its first zero byte and cannot contain one.
    const std::string in = c.m_In;
    EXPECT_EQ(map->Apply(in.data(), in.size()), c.m_Out) << c.m_List;
}

// With crlf,lfcrlf the input CR LF gives LF CR LF: the CR becomes an LF that is not mapped again,
// and the LF that was there becomes CR LF. For crlf,igncr the CR is dropped although crlf stands
// first, so order in the list does not decide.
INSTANTIATE_TEST_SUITE_P(Lists, ByteMapMaps,
                         ::testing::Values(Mapped{"none", "", "a\rb\nc\r\n", "a\rb\nc\r\n"},
                                           Mapped{"crlf", "crlf", "a\rb\nc\r\n", "a\nb\nc\n\n"},
                                           Mapped{"crcrlf", "crcrlf", "a\rb\n", "a\r\nb\n"},
                                           Mapped{"lfcrlf", "lfcrlf", "a\rb\n", "a\rb\r\n"},
                                           Mapped{"igncr", "igncr", "a\rb\r\n", "ab\n"},
                                           Mapped{"ignlf", "ignlf", "a\rb\r\n", "a\rb\r"},
                                           // The CR LF made stays: each byte is mapped once.
                                           Mapped{"igncr then lfcrlf", "igncr,lfcrlf", "a\r\nb\n",
                                                  "a\r\nb\r\n"},
                                           Mapped{"dropping wins", "crlf,igncr", "a\rb", "ab"},
                                           Mapped{"crlf then lfcrlf", "crlf,lfcrlf", "\r\n", "\n\r\n"},
                                           Mapped{"lfcr", "lfcr", "a\rb\n", "a\rb\r"},
                                           Mapped{"delbs", "delbs", "a\x7f\b", "a\b\b"},
                                           Mapped{"bsdel", "bsdel", "a\x7f\b", "a\x7f\x7f"}),
                         scftest::CaseName());

struct UnknownMap {
    const char* m_Name;
    const char* m_List;
};

void PrintTo(const UnknownMap& test, std::ostream* out) { *out << test.m_Name; }

class ByteMapRefuses : public ::testing::TestWithParam<UnknownMap> {};

// The problem text must list all the known names, so adding a mapping changes this sentence too.
TEST_P(ByteMapRefuses, ANameItDoesNotKnow) {
    std::string problem;
    EXPECT_FALSE(ByteMap::Parse(GetParam().m_List, problem)) << GetParam().m_List;
    EXPECT_NE(problem.find("is not crlf, crcrlf, lfcr, lfcrlf, igncr, ignlf, delbs or bsdel"),
              std::string::npos)
        << problem;
}

// One bad name refuses the whole list, even beside a good one. Names must match exactly: case
// counts and spaces are not trimmed.
INSTANTIATE_TEST_SUITE_P(Lists, ByteMapRefuses,
                         ::testing::Values(UnknownMap{"an unknown name after a known one", "crlf,lfxx"},
                                           UnknownMap{"capitals", "CRLF"},
                                           UnknownMap{"a leading comma", ",crlf"},
                                           UnknownMap{"an empty name between two", "crlf,,igncr"},
                                           UnknownMap{"a space before a comma", "crlf ,igncr"},
                                           UnknownMap{"a display mapping of another terminal", "spchex"}),
                         scftest::CaseName());

TEST(LineStamp, LeadsEachLineWithTheTimeOfItsFirstByte) {
    using std::chrono::milliseconds;
    const LineStamp::Time first = std::chrono::system_clock::now();
    // 1234 ms apart, so the two stamps differ even though they show only the time of day.
    const LineStamp::Time second = first + milliseconds(1234);
    const std::string a = LineStamp::Format(first);
    const std::string b = LineStamp::Format(second);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} "))) << a;
    ASSERT_NE(a, b);
    LineStamp stamp;
    // A line begun in one piece and ended in the next keeps the first stamp;
    // the line after the last LF starts with the bytes that begin it.
    EXPECT_EQ(stamp.Add("one\ntw", 6, first), a + "one\n" + a + "tw");
    // No stamp here, as the line was begun by the call before; its LF makes the next byte start a
    // new one.
    EXPECT_EQ(stamp.Add("o\n", 2, second), "o\n");
    // The CR is the first byte of its line and so gets the stamp, and the last LF, an empty line
    // of its own, gets one too.
    EXPECT_EQ(stamp.Add("\r\n\n", 3, second), b + "\r\n" + b + "\n");
    // A new line is due, but without a byte to begin it no stamp is written.
    EXPECT_EQ(stamp.Add("", 0, first), "");
}

}  // namespace
