#include <gtest/gtest.h>

#include <string>

#include "ResDataObject.h"

TEST(ResDataObjectTest, NumbersAreWholeDecimalsWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        bool valid;
        unsigned long value;
    } cases[] = {{"0", true, 0},           {"9600", true, 9600},
                 {"007", true, 7},         {"4294967295", true, 4294967295ul},
                 {"4294967296", false, 0}, {"99999999999999999999", false, 0},
                 {"abc", false, 0},        {"-1", false, 0},
                 {"+5", false, 0},         {" 5", false, 0},
                 {"5 ", false, 0},         {"", false, 0},
                 {"1e3", false, 0}};
    for (const Case& c : cases) {
        ResDataObject config;
        config.Add("baudrate", c.text);
        if (c.valid) {
            EXPECT_EQ(static_cast<unsigned long>(config["baudrate"]), c.value) << c.text;
            continue;
        }
        try {
            static_cast<void>(static_cast<unsigned long>(config["baudrate"]));
            ADD_FAILURE() << '"' << c.text << "\" was taken as a number";
        } catch (const ResDataObjectExption& error) {
            EXPECT_NE(std::string(error.what()).find("\"baudrate\""), std::string::npos) << error.what();
        }
    }
}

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
    config.Add("parity", 0).Add("baudrate", 9600ul).Add("port", "COM1").Add("port", "COM2");
    EXPECT_EQ(config.GetKeyCount(), 3u);
    EXPECT_STREQ(config["port"], "COM2");
    EXPECT_STREQ(config["baudrate"], "9600");
    EXPECT_STREQ(config["parity"], "0");

    ResDataObject copy;
    copy = config;
    copy.Add("port", "COM9");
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
    replaced.Add("type", "a").Add("TYPE", "b").Add("type", "c");
    replaced.MakeKeyLower();
    EXPECT_STREQ(replaced["type"], "c");
}

TEST(ResDataObjectTest, TextIsNeverNull) {
    ResDataObject config;
    config.Add("empty", static_cast<const char*>(nullptr));
    EXPECT_STREQ(config["empty"], "");
    EXPECT_STREQ(static_cast<const char*>(config), "");
}
