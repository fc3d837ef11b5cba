/*
 * Checks that bytes added in pieces come out as lines of sixteen, and that a shorter rest waits
 * for Flush.
 */
#include <gtest/gtest.h>

#include "HexDump.h"

namespace {

TEST(HexDump, CompleteLinesCarryOffsetBytesAndText) {
    HexDump dump;
    const std::string bytes = "0123456789abcdef\x01\x7f\xff Hi";
    // Ten bytes do not fill a line, so they are held back.
    EXPECT_EQ(dump.Add(bytes.data(), 10), "");
    // With twelve more there are 22: sixteen make this line and six stay for Flush.
    EXPECT_EQ(dump.Add(bytes.data() + 10, bytes.size() - 10),
              "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n");
    EXPECT_EQ(dump.Flush(), "00000010  01 7f ff 20 48 69                                 |... Hi|\n");
    // A flush with nothing held prints no empty line.
    EXPECT_EQ(dump.Flush(), "");
}

TEST(HexDump, AfterAPauseTheNextLineStartsAtItsOwnOffset) {
    HexDump dump;
    dump.Add("abc", 3);
    EXPECT_EQ(dump.Flush(), "00000000  61 62 63                                          |abc|\n");
    const std::string next(16, 'z');
    // The offset counts bytes, not lines: three were flushed, so this line starts at 3.
    EXPECT_EQ(dump.Add(next.data(), next.size()),
              "00000003  7a 7a 7a 7a 7a 7a 7a 7a  7a 7a 7a 7a 7a 7a 7a 7a  |zzzzzzzzzzzzzzzz|\n");
}

}  // namespace
