// The line-end mappings of --imap and --omap, and the stamps of --timestamp.
#include <gtest/gtest.h>

#include <regex>

#include "ByteMap.h"
#include "LineStamp.h"

namespace {

struct Mapped {
    const char* list;
    const char* in;
    const char* out;
};

TEST(ByteMap, MapsLineEndsAsNamed) {
    const Mapped cases[] = {
        {"", "a\rb\nc\r\n", "a\rb\nc\r\n"},
        {"crlf", "a\rb\nc\r\n", "a\nb\nc\n\n"},
        {"crcrlf", "a\rb\n", "a\r\nb\n"},
        {"lfcrlf", "a\rb\n", "a\rb\r\n"},
        {"igncr", "a\rb\r\n", "ab\n"},
        {"ignlf", "a\rb\r\n", "a\rb\r"},
        {"igncr,lfcrlf", "a\r\nb\n", "a\r\nb\r\n"},  // the CR LF made stays: each byte is mapped once
        {"crlf,igncr", "a\rb", "ab"},                // dropping wins
        {"crlf,lfcrlf", "\r\n", "\n\r\n"},
    };
    for (const Mapped& c : cases) {
        std::string problem;
        const std::optional<ByteMap> map = ByteMap::Parse(c.list, problem);
        ASSERT_TRUE(map) << c.list << ": " << problem;
        const std::string in = c.in;
        EXPECT_EQ(map->Apply(in.data(), in.size()), c.out) << c.list;
    }
}

TEST(ByteMap, RefusesANameItDoesNotKnow) {
    for (const char* list : {"crlf,lfcr", "CRLF", ",crlf", "crlf,,igncr", "crlf ,igncr", "bsdel"}) {
        std::string problem;
        EXPECT_FALSE(ByteMap::Parse(list, problem)) << list;
        EXPECT_NE(problem.find("is not crlf, crcrlf, lfcrlf, igncr or ignlf"), std::string::npos) << problem;
    }
}

TEST(LineStamp, LeadsEachLineWithTheTimeOfItsFirstByte) {
    using std::chrono::milliseconds;
    const LineStamp::Time first = std::chrono::system_clock::now();
    const LineStamp::Time second = first + milliseconds(1234);
    const std::string a = LineStamp::Format(first);
    const std::string b = LineStamp::Format(second);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} "))) << a;
    ASSERT_NE(a, b);
    LineStamp stamp;
    // A line begun in one piece and ended in the next keeps the first stamp;
    // the line after the last LF starts with the bytes that begin it.
    EXPECT_EQ(stamp.Add("one\ntw", 6, first), a + "one\n" + a + "tw");
    EXPECT_EQ(stamp.Add("o\n", 2, second), "o\n");
    EXPECT_EQ(stamp.Add("\r\n\n", 3, second), b + "\r\n" + b + "\n");
    EXPECT_EQ(stamp.Add("", 0, first), "");
}

}  // namespace
