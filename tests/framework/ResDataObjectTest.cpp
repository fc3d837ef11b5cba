/*
 * Checks how a configuration object stores keyed values and hands them back as text or as numbers.
 * One parameterized test runs a table of texts through the conversion to unsigned long; the tests
 * after it cover missing keys, replacement, copies, lowered keys and null text. Values go in
 * through Add and come out through operator[] and a conversion, and both a refused number and a
 * missing key are expected as a ResDataObjectExption that quotes the key. The tests share no
 * state, since each builds its own objects.
 */
#include <gtest/gtest.h>

#include <string>

#include "NamedCases.h"
#include "ResDataObject.h"

// m_Value counts only where m_Valid is true; the refused rows carry 0 as a filler that is not
// compared.
struct NumberCase {
    const char* m_Name;
    const char* m_Text;
    bool m_Valid;
    unsigned long m_Value;
};
// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.m_Name; }

class ResDataObjectNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ResDataObjectNumberTest, NumbersAreWholeDecimalsWithinThirtyTwoBits) {
    const NumberCase& c = GetParam();
    ResDataObject config;
    config.Add("baudrate", c.m_Text);
    if (c.m_Valid) {
        EXPECT_EQ(static_cast<unsigned long>(config["baudrate"]), c.m_Value);
        return;
    }
    try {
        static_cast<void>(static_cast<unsigned long>(config["baudrate"]));
        // Reached only if the conversion did not throw. An exception of another type passes the
        // catch below and fails the test as well.
        ADD_FAILURE() << '"' << c.m_Text << "\" was taken as a number";
    } catch (const ResDataObjectExption& error) {
        EXPECT_NE(std::string(error.what()).find("\"baudrate\""), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ResDataObjectNumberTest,
    ::testing::Values(NumberCase{"zero", "0", true, 0}, NumberCase{"a line speed", "9600", true, 9600},
                      NumberCase{"leading zeros", "007", true, 7},
                      NumberCase{"the largest", "4294967295", true, 4294967295ul},
                      NumberCase{"past 32 bits", "4294967296", false, 0},
                      NumberCase{"past 64 bits", "99999999999999999999", false, 0},
                      NumberCase{"letters", "abc", false, 0}, NumberCase{"negative", "-1", false, 0},
                      NumberCase{"a plus sign", "+5", false, 0},
                      NumberCase{"a leading space", " 5", false, 0},
                      NumberCase{"a trailing space", "5 ", false, 0}, NumberCase{"empty", "", false, 0},
                      NumberCase{"an exponent", "1e3", false, 0}),
    scftest::CaseName());

TEST(ResDataObjectTest, AMissingKeyRaisesAnErrorNamingIt) {
    ResDataObject config;
    config.Add("type", "COM");
    try {
        static_cast<void>(static_cast<const char*>(config["port"]));
        FAIL() << "no error for a missing key";
    } catch (const ResDataObjectExption& error) {
        EXPECT_NE(std::string(error.what()).find("\"port\""), std::string::npos) << error.what();
    }
}

TEST(ResDataObjectTest, AddReplacesNumbersReadAsTextAndCopiesAreIndependent) {
    ResDataObject config;
    // Four adds leave three keys, because the second "port" replaces the first.
    config.Add("parity", 0).Add("baudrate", 9600ul).Add("port", "COM1").Add("port", "COM2");
    EXPECT_EQ(config.GetKeyCount(), 3u);
    EXPECT_STREQ(config["port"], "COM2");
    EXPECT_STREQ(config["baudrate"], "9600");
    EXPECT_STREQ(config["parity"], "0");

    ResDataObject copy;
    copy = config;
    copy.Add("port", "COM9");
    // Copy construction and assignment are both tried, each followed by a change to the copy that
    // must not show in its source.
    ResDataObject constructed(copy);
    constructed.Add("port", "COM4");
    EXPECT_STREQ(config["port"], "COM2");
    EXPECT_STREQ(copy["port"], "COM9");
    EXPECT_STREQ(constructed["port"], "COM4");
}

TEST(ResDataObjectTest, MakeKeyLowerFindsKeysOfAnyCaseAndKeepsTheLastOfEqualOnes) {
    ResDataObject config;
    config.Add("PORT", "COM1").Add("BaudRate", 19200).Add("port", "COM2").Add("\xc4Key", "x");
    config.MakeKeyLower();
    EXPECT_STREQ(config["port"], "COM2");
    EXPECT_EQ(static_cast<unsigned long>(config["baudrate"]), 19200u);
    EXPECT_TRUE(config.HasKey("\xc4key")) << "bytes above 0x7f are left alone";
    EXPECT_EQ(config.GetKeyCount(), 3u);

    // The value given last wins, even when its key was added first.
    ResDataObject replaced;
    // The third Add replaces a with c under "type", while "TYPE" still holds b. Choosing by the
    // position of the keys would give b; choosing by the time of the add gives c.
    replaced.Add("type", "a").Add("TYPE", "b").Add("type", "c");
    replaced.MakeKeyLower();
    EXPECT_STREQ(replaced["type"], "c");
}

TEST(ResDataObjectTest, TextIsNeverNull) {
    ResDataObject config;
    // The cast makes this the text overload of Add.
    config.Add("empty", static_cast<const char*>(nullptr));
    EXPECT_STREQ(config["empty"], "");
    EXPECT_STREQ(static_cast<const char*>(config), "");
}
