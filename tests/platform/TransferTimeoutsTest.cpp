// The COMMTIMEOUTS rules of a transfer, as values: for each record, direction
// and first step, whether it ends at once or on the first byte, and which
// timeouts bound it.
#include "TransferTimeouts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "NamedCases.h"

namespace scftest {
namespace {

using platform::COMMTIMEOUTS;
using platform::DWORD;
using platform::MAXDWORD;
using platform::remote::TransferDirection;
using std::chrono::milliseconds;

// An empty optional means that no total limit applies. That is kept apart from a limit of zero
// milliseconds.
constexpr std::optional<milliseconds> kNoTotal;

// The input of one TimeoutsFor call, followed by the four results expected from it.
struct TimeoutCase {
    std::string m_Name;
    COMMTIMEOUTS m_Timeouts;  // ReadInterval, ReadMultiplier, ReadConstant, WriteMultiplier, WriteConstant
    TransferDirection m_Direction;
    // The size of the whole request, which the multiplier applies to, and not what remains after
    // the first step.
    DWORD m_Size;
    DWORD m_Done;  // moved by the first step
    bool m_AtOnce;
    // The transfer ends as soon as at least one byte has moved, even if the request is not full.
    bool m_OnAnyByte;
    std::optional<milliseconds> m_Total;
    // Zero means that no interval limit applies. Unlike the total, this field has no separate
    // empty state.
    milliseconds m_Interval;
};

// Makes GoogleTest print the case name instead of the bytes of the struct when a case fails.
void PrintTo(const TimeoutCase& test, std::ostream* out) { *out << test.m_Name; }

class TransferTimeoutsTest : public ::testing::TestWithParam<TimeoutCase> {};

// TimeoutsFor gets plain values and returns plain values, so the rules are checked here without a
// device, a thread or any waiting.
TEST_P(TransferTimeoutsTest, FollowFromTheRecord) {
    const TimeoutCase& test = GetParam();
    const platform::remote::TransferTimeouts got =
        platform::remote::TimeoutsFor(test.m_Timeouts, test.m_Direction, test.m_Size, test.m_Done);
    // All four results are compared even when the transfer ends at once.
    // ReadReturnsWhatIsThereOnFirstByteRule, for instance, still expects the 250 ms total beside
    // m_AtOnce.
    EXPECT_EQ(got.m_AtOnce, test.m_AtOnce);
    EXPECT_EQ(got.m_OnAnyByte, test.m_OnAnyByte);
    EXPECT_EQ(got.m_Total, test.m_Total);
    EXPECT_EQ(got.m_Interval, test.m_Interval);
}

constexpr auto kRead = TransferDirection::Read;
constexpr auto kWrite = TransferDirection::Write;
constexpr milliseconds kNone{0};

// Totals use the full request: size 5 with {0, 10, 100} gives 10 * 5 + 100 = 150 ms though one
// byte is done, and a write of 10 with 2 and 50 gives 70 ms though three are.
// FirstByteRuleNeedsAConstant multiplies in 64 bits, because 2 * MAXDWORD does not fit a DWORD. In
// LongestTotalIsCapped the plain result would be 2^64 - 2^32, beyond a signed 64-bit count, so
// kLongestTimeout is expected instead.
INSTANTIATE_TEST_SUITE_P(
    Rules, TransferTimeoutsTest,
    ::testing::Values(
        // A first step that moved everything ends the transfer whatever the record says.
        TimeoutCase{"ReadCompleteAtOnce", {0, 0, 0, 0, 0}, kRead, 4, 4, true, false, kNoTotal, kNone},
        TimeoutCase{"WriteCompleteAtOnce", {0, 0, 0, 7, 7}, kWrite, 4, 4, true, false, kNoTotal, kNone},
        TimeoutCase{"EmptyReadAtOnce", {0, 0, 0, 0, 0}, kRead, 0, 0, true, false, kNoTotal, kNone},
        TimeoutCase{
            "ReadWaitsForeverWhenAllZero", {0, 0, 0, 0, 0}, kRead, 8, 0, false, false, kNoTotal, kNone},
        TimeoutCase{
            "ReadTakesWhatIsThere", {MAXDWORD, 0, 0, 0, 0}, kRead, 8, 0, true, false, kNoTotal, kNone},
        TimeoutCase{"ReadTakesWhatIsThereWithSome",
                    {MAXDWORD, 0, 0, 0, 0},
                    kRead,
                    8,
                    3,
                    true,
                    false,
                    kNoTotal,
                    kNone},
        TimeoutCase{"ReadReturnsOnFirstByte",
                    {MAXDWORD, MAXDWORD, 250, 0, 0},
                    kRead,
                    8,
                    0,
                    false,
                    true,
                    milliseconds(250),
                    kNone},
        TimeoutCase{"ReadReturnsWhatIsThereOnFirstByteRule",
                    {MAXDWORD, MAXDWORD, 250, 0, 0},
                    kRead,
                    8,
                    2,
                    true,
                    true,
                    milliseconds(250),
                    kNone},
        // Without a usable constant the first-byte rule does not apply: the fields count as they stand.
        TimeoutCase{"FirstByteRuleNeedsAConstant",
                    {MAXDWORD, MAXDWORD, 0, 0, 0},
                    kRead,
                    2,
                    0,
                    false,
                    false,
                    milliseconds(2ull * MAXDWORD),
                    milliseconds(MAXDWORD)},
        TimeoutCase{"ReadTotalIsMultiplierTimesSizePlusConstant",
                    {0, 10, 100, 0, 0},
                    kRead,
                    5,
                    1,
                    false,
                    false,
                    milliseconds(150),
                    kNone},
        TimeoutCase{
            "ReadConstantAlone", {0, 0, 40, 0, 0}, kRead, 5, 0, false, false, milliseconds(40), kNone},
        TimeoutCase{
            "ReadIntervalAlone", {20, 0, 0, 0, 0}, kRead, 5, 0, false, false, kNoTotal, milliseconds(20)},
        TimeoutCase{"ReadIntervalAndTotal",
                    {20, 1, 0, 0, 0},
                    kRead,
                    5,
                    0,
                    false,
                    false,
                    milliseconds(5),
                    milliseconds(20)},
        TimeoutCase{"ReadIgnoresWriteFields", {0, 0, 0, 9, 9}, kRead, 5, 0, false, false, kNoTotal, kNone},
        TimeoutCase{"LongestTotalIsCapped",
                    {0, MAXDWORD, MAXDWORD, 0, 0},
                    kRead,
                    MAXDWORD,
                    0,
                    false,
                    false,
                    platform::remote::kLongestTimeout,
                    kNone},
        TimeoutCase{
            "WriteWaitsForeverWhenZero", {0, 0, 0, 0, 0}, kWrite, 5, 0, false, false, kNoTotal, kNone},
        TimeoutCase{"WriteTotal", {0, 0, 0, 2, 50}, kWrite, 10, 3, false, false, milliseconds(70), kNone},
        TimeoutCase{
            "WriteIgnoresReadFields", {MAXDWORD, 0, 0, 0, 0}, kWrite, 5, 0, false, false, kNoTotal, kNone},
        TimeoutCase{"WriteIgnoresFirstByteRule",
                    {MAXDWORD, MAXDWORD, 250, 0, 0},
                    kWrite,
                    5,
                    1,
                    false,
                    false,
                    kNoTotal,
                    kNone}),
    CaseName());

// Only all three read fields at MAXDWORD are refused; each neighbour is a
// record a driver takes.
TEST(RefusedTimeouts, AreTheThreeReadFieldsAtMaxdwordAlone) {
    // The refusal looks at the record alone, before any transfer exists, so neither a direction
    // nor a size is involved.
    EXPECT_TRUE(platform::remote::IsRefusedTimeouts(COMMTIMEOUTS{MAXDWORD, MAXDWORD, MAXDWORD, 0, 0}));
    // The write fields have no say in the refusal, whatever they hold.
    EXPECT_TRUE(platform::remote::IsRefusedTimeouts(COMMTIMEOUTS{MAXDWORD, MAXDWORD, MAXDWORD, 7, 9}));
    // This is the first-byte mode that the cases above use with a constant of 250, so it must stay
    // allowed.
    EXPECT_FALSE(platform::remote::IsRefusedTimeouts(COMMTIMEOUTS{MAXDWORD, MAXDWORD, 250, 0, 0}));
    // Clearing any one of the three read fields is enough to make the record acceptable. Here it
    // is the multiplier, and in the next line the interval.
    EXPECT_FALSE(platform::remote::IsRefusedTimeouts(COMMTIMEOUTS{MAXDWORD, 0, MAXDWORD, 0, 0}));
    EXPECT_FALSE(platform::remote::IsRefusedTimeouts(COMMTIMEOUTS{0, MAXDWORD, MAXDWORD, 0, 0}));
}

}  // namespace
}  // namespace scftest
