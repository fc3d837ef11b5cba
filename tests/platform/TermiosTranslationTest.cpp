// The DCB <-> termios translation, as values: what each DCB field sets in the
// terminal's flags, what it leaves, and how the flags read back.
#include "TermiosTranslation.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "LineCapabilities.h"
#include "NamedCases.h"

namespace scftest {
namespace {

using platform::BYTE;
using platform::DCB;
using platform::posix::LineSettings;

// Both parameterised tests ask this together with kMarkSpaceParity, so the mark and space cases
// are skipped rather than failed where the platform layer has no such parity.
bool MarkOrSpace(BYTE parity) { return parity == platform::MARKPARITY || parity == platform::SPACEPARITY; }

// The form flags and input flags the translation owns.
constexpr std::uint32_t kFormFlags =
    CSIZE | PARENB | PARODD | platform::posix::kMarkSpaceFlag | CSTOPB | CRTSCTS | CREAD | CLOCAL;
// The mask includes flags that no case expects to be set, such as IXANY, ISTRIP, IGNPAR and
// PARMRK. Cooked() turns those on, so an expected value of 0 proves that ApplyDcb cleared them and
// did not merely leave its own flags unset.
constexpr std::uint32_t kDcbInputFlags = IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP;

// Each ApplyCase starts from this record and changes only the fields it is about, so a difference
// in the resulting flags belongs to those fields.
DCB EightNoneOne() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.ByteSize = 8;
    dcb.Parity = platform::NOPARITY;
    dcb.StopBits = platform::ONESTOPBIT;
    dcb.fDtrControl = platform::DTR_CONTROL_ENABLE;
    dcb.fRtsControl = platform::RTS_CONTROL_ENABLE;
    // These differ from the 'q' and 's' that Cooked() leaves in VSTART and VSTOP, so the read back
    // shows whether ApplyDcb wrote the characters or kept the terminal's own.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

// A terminal as some earlier user may have left it: cooked, seven bits, even
// parity, hardware flow, software flow on any character.
LineSettings Cooked() {
    LineSettings settings{};
    // ICRNL is the one flag here outside kDcbInputFlags. ApplyDcb has to keep it, while MakeRaw
    // has to clear it along with the others.
    settings.m_InputFlags = ICRNL | IXON | IXANY | ISTRIP | IGNPAR | PARMRK;
    settings.m_OutputFlags = OPOST | ONLCR;
    settings.m_ControlFlags = CS7 | PARENB | CRTSCTS | CSTOPB | HUPCL | CREAD;
    settings.m_LocalFlags = ICANON | ECHO | ISIG;
    // Both values are the opposite of what MakeRaw must leave, 1 and 0, so the MakeRaw test cannot
    // pass on values that were already there.
    settings.m_ControlChars[VMIN] = 0;
    settings.m_ControlChars[VTIME] = 5;
    settings.m_ControlChars[VSTART] = 'q';
    settings.m_ControlChars[VSTOP] = 's';
    // This is neither the 9600 of EightNoneOne() nor the 9600 that MakeRaw gives a line at speed
    // zero, so a kept speed and a written one can be told apart.
    settings.m_Speed = 38400;
    return settings;
}

// One DCB change with the flags it must produce. The two flag fields are compared after masking,
// so they must list every expected flag of their mask and nothing outside it.
struct ApplyCase {
    std::string m_Name;
    std::function<void(DCB&)> m_Change;    // applied to 8N1 at 9600 baud without flow control
    std::uint32_t m_ControlFlags;          // of kFormFlags
    std::uint32_t m_InputFlags;            // of kDcbInputFlags
    // May be null, which means that every compared field reads back exactly as it was set.
    std::function<void(DCB&)> m_ReadBack;  // what reads back differently from what was set
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in a
// failure message instead of the raw bytes of the struct.
void PrintTo(const ApplyCase& test, std::ostream* out) { *out << test.m_Name; }

class ApplyDcbTest : public ::testing::TestWithParam<ApplyCase> {};

// Checks both directions with one set of settings: ApplyDcb writes the DCB over a used terminal,
// then DcbFromLineSettings turns the result back into a DCB.
TEST_P(ApplyDcbTest, SetsItsFlagsKeepsTheRestAndReadsBack) {
    DCB dcb = EightNoneOne();
    GetParam().m_Change(dcb);
    // The check has to follow m_Change, because the parity of the case is known only once the
    // change has been applied to the record.
    if (!platform::posix::kMarkSpaceParity && MarkOrSpace(dcb.Parity)) {
        GTEST_SKIP() << "the generic POSIX layer has no mark or space parity";
    }
    LineSettings settings = Cooked();
    platform::posix::ApplyDcb(dcb, settings);

    EXPECT_EQ(settings.m_ControlFlags & kFormFlags, GetParam().m_ControlFlags);
    EXPECT_EQ(settings.m_InputFlags & kDcbInputFlags, GetParam().m_InputFlags);
    EXPECT_EQ(settings.m_ControlFlags & HUPCL, std::uint32_t{HUPCL}) << "a flag no DCB field names is kept";
    EXPECT_EQ(settings.m_InputFlags & ICRNL, std::uint32_t{ICRNL}) << "a flag no DCB field names is kept";
    // ApplyDcb leaves the local flags as they were, canonical mode and echo included. Clearing
    // them is the work of MakeRaw.
    EXPECT_EQ(settings.m_LocalFlags, std::uint32_t{ICANON | ECHO | ISIG});
    EXPECT_EQ(settings.m_Speed, dcb.BaudRate);

    DCB expected = dcb;
    // Calling an empty std::function throws, so the cases that pass nullptr must be passed over
    // here.
    if (GetParam().m_ReadBack) GetParam().m_ReadBack(expected);
    const DCB back = platform::posix::DcbFromLineSettings(settings);
    EXPECT_EQ(back.DCBlength, sizeof(DCB));
    EXPECT_EQ(back.BaudRate, expected.BaudRate);
    EXPECT_EQ(back.ByteSize, expected.ByteSize);
    EXPECT_EQ(back.Parity, expected.Parity);
    EXPECT_EQ(back.StopBits, expected.StopBits);
    EXPECT_EQ(back.fParity, expected.fParity);
    EXPECT_EQ(back.fOutxCtsFlow, expected.fOutxCtsFlow);
    EXPECT_EQ(back.fRtsControl, expected.fRtsControl);
    EXPECT_EQ(back.fOutX, expected.fOutX);
    EXPECT_EQ(back.fInX, expected.fInX);
    EXPECT_EQ(back.XonChar, expected.XonChar);
    EXPECT_EQ(back.XoffChar, expected.XoffChar);
}

// Without software flow the characters are left as the terminal had them.
void TerminalCharacters(DCB& dcb) {
    dcb.XonChar = 'q';
    dcb.XoffChar = 's';
}

// Each case names the complete set of owned flags. EightNoneOne expects CS8, CREAD and CLOCAL
// alone, so the CS7, PARENB, CRTSCTS and CSTOPB left by Cooked() must all have gone.
INSTANTIATE_TEST_SUITE_P(
    Fields, ApplyDcbTest,
    ::testing::Values(
        ApplyCase{"EightNoneOne", [](DCB&) {}, CS8 | CREAD | CLOCAL, 0, TerminalCharacters},
        ApplyCase{"SevenEvenTwo",
                  [](DCB& dcb) {
                      dcb.ByteSize = 7;
                      dcb.Parity = platform::EVENPARITY;
                      dcb.StopBits = platform::TWOSTOPBITS;
                  },
                  CS7 | PARENB | CSTOPB | CREAD | CLOCAL, 0, TerminalCharacters},
        ApplyCase{"FiveOddOneAndAHalfGoesOutAsTwo",
                  [](DCB& dcb) {
                      dcb.ByteSize = 5;
                      dcb.Parity = platform::ODDPARITY;
                      // CSTOPB is a single bit and cannot express one and a half stop bits. The
                      // setting goes out as two, and m_ReadBack therefore expects TWOSTOPBITS.
                      dcb.StopBits = platform::ONE5STOPBITS;
                  },
                  CS5 | PARENB | PARODD | CSTOPB | CREAD | CLOCAL, 0,
                  [](DCB& dcb) {
                      TerminalCharacters(dcb);
                      dcb.StopBits = platform::TWOSTOPBITS;
                  }},
        ApplyCase{"SixMark",
                  [](DCB& dcb) {
                      dcb.ByteSize = 6;
                      // Mark and space share PARENB and kMarkSpaceFlag, and PARODD tells them
                      // apart: set for mark, clear for space.
                      dcb.Parity = platform::MARKPARITY;
                  },
                  CS6 | PARENB | PARODD | platform::posix::kMarkSpaceFlag | CREAD | CLOCAL, 0,
                  TerminalCharacters},
        ApplyCase{"Space", [](DCB& dcb) { dcb.Parity = platform::SPACEPARITY; },
                  CS8 | PARENB | platform::posix::kMarkSpaceFlag | CREAD | CLOCAL, 0, TerminalCharacters},
        ApplyCase{"ParityCheckedWhenThereIsParity",
                  [](DCB& dcb) {
                      dcb.Parity = platform::EVENPARITY;
                      dcb.fParity = 1;
                  },
                  CS8 | PARENB | CREAD | CLOCAL, INPCK, TerminalCharacters},
        ApplyCase{"NoParityCheckWithoutParity", [](DCB& dcb) { dcb.fParity = 1; }, CS8 | CREAD | CLOCAL, 0,
                  [](DCB& dcb) {
                      TerminalCharacters(dcb);
                      // INPCK is not set when there is no parity to check, so nothing in the flags
                      // remembers the request and fParity reads back as 0.
                      dcb.fParity = 0;
                  }},
        ApplyCase{"CtsFlowIsBothWays", [](DCB& dcb) { dcb.fOutxCtsFlow = 1; }, CS8 | CRTSCTS | CREAD | CLOCAL,
                  0,
                  [](DCB& dcb) {
                      TerminalCharacters(dcb);
                      // CRTSCTS stands for both directions at once. A DCB that asked only for CTS
                      // flow therefore reads back with RTS handshake as well, and the next case
                      // shows the same from the other side.
                      dcb.fRtsControl = platform::RTS_CONTROL_HANDSHAKE;
                  }},
        ApplyCase{"RtsHandshakeIsBothWays",
                  [](DCB& dcb) { dcb.fRtsControl = platform::RTS_CONTROL_HANDSHAKE; },
                  CS8 | CRTSCTS | CREAD | CLOCAL, 0,
                  [](DCB& dcb) {
                      TerminalCharacters(dcb);
                      dcb.fOutxCtsFlow = 1;
                  }},
        ApplyCase{"XonXoffWithItsCharacters",
                  [](DCB& dcb) {
                      // With software flow on, the DCB's characters are written to the terminal,
                      // so this case needs no m_ReadBack to restore 'q' and 's'. The case after it
                      // shows that fInX alone is enough for that.
                      dcb.fOutX = 1;
                      dcb.fInX = 1;
                      dcb.XonChar = 'A';
                      dcb.XoffChar = 'B';
                  },
                  CS8 | CREAD | CLOCAL, IXON | IXOFF, nullptr},
        ApplyCase{"InboundXoffAlone", [](DCB& dcb) { dcb.fInX = 1; }, CS8 | CREAD | CLOCAL, IXOFF, nullptr},
        ApplyCase{"AnySpeed", [](DCB& dcb) { dcb.BaudRate = 250000; }, CS8 | CREAD | CLOCAL, 0,
                  TerminalCharacters}),
    CaseName());

// Flags to parity only, which also covers combinations that ApplyDcb would not be expected to
// produce, such as PARODD without PARENB.
struct ParityCase {
    std::string m_Name;
    std::uint32_t m_ControlFlags;
    BYTE m_Parity;
};

void PrintTo(const ParityCase& test, std::ostream* out) { *out << test.m_Name; }

class ParityReadBackTest : public ::testing::TestWithParam<ParityCase> {};

TEST_P(ParityReadBackTest, NamesTheParityOfTheFlags) {
    if (!platform::posix::kMarkSpaceParity && MarkOrSpace(GetParam().m_Parity)) {
        GTEST_SKIP() << "the generic POSIX layer has no mark or space parity";
    }
    LineSettings settings{};
    // The case gives only the parity bits. The character size is added here, and the other
    // settings stay zero.
    settings.m_ControlFlags = CS8 | GetParam().m_ControlFlags;
    EXPECT_EQ(platform::posix::DcbFromLineSettings(settings).Parity, GetParam().m_Parity);
}

// PARENB decides first: in the last case PARODD and the mark or space flag are both set, yet
// without PARENB the answer is NOPARITY.
INSTANTIATE_TEST_SUITE_P(
    Flags, ParityReadBackTest,
    ::testing::Values(
        ParityCase{"None", 0, platform::NOPARITY}, ParityCase{"Even", PARENB, platform::EVENPARITY},
        ParityCase{"Odd", PARENB | PARODD, platform::ODDPARITY},
        ParityCase{"Mark", PARENB | PARODD | platform::posix::kMarkSpaceFlag, platform::MARKPARITY},
        ParityCase{"Space", PARENB | platform::posix::kMarkSpaceFlag, platform::SPACEPARITY},
        ParityCase{"OddFlagWithoutParity", PARODD | platform::posix::kMarkSpaceFlag, platform::NOPARITY}),
    CaseName());

TEST(MakeRaw, LeavesEightNoneOneUntranslatedWithReadsThatNeverBlock) {
    LineSettings settings = Cooked();
    platform::posix::MakeRaw(settings);
    EXPECT_EQ(settings.m_InputFlags, 0u);
    EXPECT_EQ(settings.m_OutputFlags, 0u);
    EXPECT_EQ(settings.m_LocalFlags, 0u);
    // Compared without a mask, so any further control flag would fail. Of Cooked()'s flags only
    // HUPCL and CREAD survive, CS7 becomes CS8, and CLOCAL is added.
    EXPECT_EQ(settings.m_ControlFlags, std::uint32_t{CS8 | CREAD | CLOCAL | HUPCL});
    // In termios terms this is a minimum of one byte with no timer, replacing the 0 and 5 that
    // Cooked() had set.
    EXPECT_EQ(settings.m_ControlChars[VMIN], 1);
    EXPECT_EQ(settings.m_ControlChars[VTIME], 0);
    EXPECT_EQ(settings.m_ControlChars[VSTART], 'q') << "characters are the DCB's business";
    EXPECT_EQ(settings.m_Speed, 38400u);
}

TEST(MakeRaw, GivesASpeedToALineAtZero) {
    // Speed 0 drops DTR and RTS.
    LineSettings settings = Cooked();
    // Only a speed of zero is replaced. The test above keeps its 38400 through the same call.
    settings.m_Speed = 0;
    platform::posix::MakeRaw(settings);
    EXPECT_EQ(settings.m_Speed, 9600u);
}

}  // namespace
}  // namespace scftest
