// The line list prints for a port: aligned, and every value readable back.
#include <gtest/gtest.h>

#include <ostream>

#include "NamedCases.h"
#include "PortLine.h"

namespace {

// m_Value is a std::string so that it can hold any byte; m_Shown is the text expected after the
// equals sign, with its quotes.
struct Value {
    const char* m_Name;
    std::string m_Value;
    const char* m_Shown;
};

void PrintTo(const Value& test, std::ostream* out) { *out << test.m_Name; }

class PortLineValue : public ::testing::TestWithParam<Value> {};

TEST_P(PortLineValue, IsQuotedAndEscapedWhereItMustBe) {
    EXPECT_EQ(FormatPortLine("/dev/ttyACM0", {{"product", GetParam().m_Value}}, 0),
              std::string("/dev/ttyACM0  product=") + GetParam().m_Shown);
}

// A space, a quote, a backslash, a control byte or no text at all brings the quotes. Control bytes
// become \x and two capital hex digits, so a tab is \x09.
INSTANTIATE_TEST_SUITE_P(
    Values, PortLineValue,
    ::testing::Values(Value{"a plain word", "cdc_acm", "cdc_acm"},
                      Value{"a space", "FT232R USB UART", "\"FT232R USB UART\""},
                      Value{"quotes inside", "Arduino \"Uno\"", "\"Arduino \\\"Uno\\\"\""},
                      Value{"a backslash", "C:\\dev", "\"C:\\\\dev\""},
                      Value{"control bytes", std::string("a\tb\nc\x7f", 6), "\"a\\x09b\\x0Ac\\x7F\""},
                      Value{"empty", "", "\"\""}),
    scftest::CaseName());

// The device has 10 characters: 2 spaces pad it to 12, and 2 more separate it from the details.
TEST(PortLine, PadsTheDeviceOnlyWhenDetailsFollow) {
    EXPECT_EQ(FormatPortLine("/dev/ttyS0", {{"driver", "serial"}}, 12), "/dev/ttyS0    driver=serial");
    EXPECT_EQ(FormatPortLine("/dev/ttyS0", {}, 12), "/dev/ttyS0");
}

}  // namespace
