// Line settings through GetCommState/SetCommState, checked from the peer side
// of the pseudo-terminal (which ignores data bits and parity, so those are not
// checked here).
#include <termios.h>

#include <functional>
#include <ostream>
#include <string>

#include "DeviceTestSupport.h"
#include "NamedCases.h"
#include "PlatformConstants.h"

namespace scftest {
namespace {

using platform::BYTE;
using platform::DCB;
using platform::DWORD;

// Changes line settings through SetCommState and compares the outcome with the termios seen by the
// peer and with what GetCommState reports. CurrentState supplies a filled DCB that tests alter
// field by field, so the fields they leave alone keep the device's present values. The suites for
// speeds, stop bits and rejected values derive from this fixture and add only their parameter. A
// rejected request has to leave the flags and the speed as the last accepted request set them.
class LineSettingsTest : public DeviceTest {
protected:
    DCB CurrentState() {
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failure is
        // recorded and the caller goes on with the record as it is.
        EXPECT_TRUE(platform::GetCommState(m_Device, &dcb)) << "error " << platform::GetLastError();
        return dcb;
    }
};

TEST_F(LineSettingsTest, OpensAsEightNoneOneWithoutFlowControl) {
    const DCB dcb = CurrentState();
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    // The opening speed is not fixed, only required to match the line. The next check rules out
    // both sides agreeing on zero.
    EXPECT_EQ(dcb.BaudRate, m_Pty.PeerSpeed());
    EXPECT_NE(dcb.BaudRate, 0u);
}

// The number and the code are kept apart because not every speed has its own code: 9600 pairs with
// B9600, while 250000 and 31250 share kSpeedCodeOther.
struct BaudCase {
    DWORD m_Baud;
    speed_t m_Code;  // the B-code the peer sees
};

void PrintTo(const BaudCase& test, std::ostream* out) { *out << test.m_Baud << " baud"; }

class BaudRateTest : public LineSettingsTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(BaudRateTest, ReachesTheLineAndReadsBack) {
    // Skips the 250000 and 31250 cases in the generic build; 9600 and 115200 run in both.
    if (SCF_GENERIC_POSIX && GetParam().m_Code == PtyPair::kSpeedCodeOther) {
        GTEST_SKIP() << "the generic POSIX layer sets only the speeds that have a B-code";
    }
    DCB dcb = CurrentState();
    dcb.BaudRate = GetParam().m_Baud;
    ASSERT_TRUE(platform::SetCommState(m_Device, &dcb)) << "error " << platform::GetLastError();

    // The numeric speed is needed beside the code, which could not tell 250000 from 31250.
    EXPECT_EQ(m_Pty.PeerSpeed(), GetParam().m_Baud);
    EXPECT_EQ(m_Pty.PeerAttributes().c_cflag & CBAUD, GetParam().m_Code);
    EXPECT_EQ(CurrentState().BaudRate, GetParam().m_Baud);
}

INSTANTIATE_TEST_SUITE_P(Rates, BaudRateTest,
                         ::testing::Values(BaudCase{9600, B9600}, BaudCase{115200, B115200},
                                           BaudCase{250000, PtyPair::kSpeedCodeOther},
                                           BaudCase{31250, PtyPair::kSpeedCodeOther}),
                         [](const ::testing::TestParamInfo<BaudCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, which gives names such as Baud9600.
                             return "Baud" + std::to_string(info.param.m_Baud);
                         });

// m_ReadBack can differ from m_Code because termios has a single flag, CSTOPB, for more than one
// stop bit. A request for ONE5STOPBITS sets that flag and so reads back as TWOSTOPBITS.
struct StopBitsCase {
    const char* m_Name;
    BYTE m_Code;
    bool m_TwoOnTheLine;
    BYTE m_ReadBack;
};

void PrintTo(const StopBitsCase& test, std::ostream* out) { *out << test.m_Name; }

class StopBitsTest : public LineSettingsTest, public ::testing::WithParamInterface<StopBitsCase> {};

TEST_P(StopBitsTest, ReachesTheLine) {
    DCB dcb = CurrentState();
    dcb.StopBits = GetParam().m_Code;
    ASSERT_TRUE(platform::SetCommState(m_Device, &dcb));
    EXPECT_EQ((m_Pty.PeerAttributes().c_cflag & CSTOPB) != 0, GetParam().m_TwoOnTheLine);
    EXPECT_EQ(CurrentState().StopBits, GetParam().m_ReadBack);
}

INSTANTIATE_TEST_SUITE_P(Codes, StopBitsTest,
                         ::testing::Values(StopBitsCase{"One", ONESTOPBIT, false, ONESTOPBIT},
                                           StopBitsCase{"OneAndAHalf", ONE5STOPBITS, true, TWOSTOPBITS},
                                           StopBitsCase{"Two", TWOSTOPBITS, true, TWOSTOPBITS}),
                         CaseName());

TEST_F(LineSettingsTest, FlowControlFieldsReachTheLineAndGoAgain) {
    DCB dcb = CurrentState();
    dcb.fOutxCtsFlow = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    // These differ from the customary 0x11 and 0x13, so the checks cannot pass on characters that
    // were there before.
    dcb.XonChar = 0x05;
    dcb.XoffChar = 0x06;
    ASSERT_TRUE(platform::SetCommState(m_Device, &dcb));
    termios line = m_Pty.PeerAttributes();
    EXPECT_NE(line.c_cflag & CRTSCTS, 0u);
    // Compared with the whole mask, since a test for nonzero would pass with only one direction
    // enabled.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(line.c_cc[VSTART], 0x05);
    EXPECT_EQ(line.c_cc[VSTOP], 0x06);
    const DCB readBack = CurrentState();
    EXPECT_EQ(readBack.fOutxCtsFlow, 1u);
    EXPECT_EQ(readBack.fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(readBack.fOutX, 1u);
    EXPECT_EQ(readBack.fInX, 1u);
    EXPECT_EQ(readBack.XonChar, 0x05);
    EXPECT_EQ(readBack.XoffChar, 0x06);

    // The same record is sent again with only flow control turned off, which shows that
    // SetCommState clears flags as well as setting them.
    dcb.fOutxCtsFlow = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    ASSERT_TRUE(platform::SetCommState(m_Device, &dcb));
    line = m_Pty.PeerAttributes();
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
}

// m_Spoil edits a DCB that is valid until then, so the refusal can be put down to that edit alone.
struct RejectedCase {
    const char* m_Name;
    std::function<void(DCB&)> m_Spoil;
};

void PrintTo(const RejectedCase& test, std::ostream* out) { *out << test.m_Name; }

class RejectedStateTest : public LineSettingsTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedStateTest, FailsAndChangesNothing) {
    DCB dcb = CurrentState();
    // Sets a known starting point that differs from the refused request: 19200 baud with two stop
    // bits, against 4800 with one and CTS flow control.
    dcb.BaudRate = 19200;
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(platform::SetCommState(m_Device, &dcb));
    const termios before = m_Pty.PeerAttributes();

    // Every other field asks for a change, so that a partial apply would show.
    dcb.BaudRate = 4800;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = 1;
    // Runs last so that it overrides the changes above; BaudZero, for example, turns the 4800 into
    // 0.
    GetParam().m_Spoil(dcb);
    EXPECT_FALSE(platform::SetCommState(m_Device, &dcb));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);

    const termios after = m_Pty.PeerAttributes();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // Covers software flow control, which the XonEqualsXoff case asks for through fOutX.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(m_Pty.PeerSpeed(), 19200u);
}

INSTANTIATE_TEST_SUITE_P(Fields, RejectedStateTest,
                         ::testing::Values(RejectedCase{"BaudZero", [](DCB& dcb) { dcb.BaudRate = 0; }},
                                           RejectedCase{"ByteSizeFour", [](DCB& dcb) { dcb.ByteSize = 4; }},
                                           RejectedCase{"ByteSizeNine", [](DCB& dcb) { dcb.ByteSize = 9; }},
                                           RejectedCase{"ParityFive", [](DCB& dcb) { dcb.Parity = 5; }},
                                           RejectedCase{"StopBitsThree", [](DCB& dcb) { dcb.StopBits = 3; }},
                                           RejectedCase{"XonEqualsXoff",
                                                        [](DCB& dcb) {
                                                            // Output flow control is turned on so that the
                                                            // characters matter: with 0x11 for both, stop could
                                                            // not be told from start.
                                                            dcb.fOutX = 1;
                                                            dcb.XonChar = dcb.XoffChar = 0x11;
                                                        }}),
                         CaseName());

TEST_F(LineSettingsTest, AcceptsEveryValidFormAndLengthField) {
    // Mark and space parity need CMSPAR, which the generic POSIX layer lacks
    // (and refuses, GenericModeTests.cpp); the pseudo-terminal drops parity,
    // so this only shows that the codes are taken.
    const BYTE lastParity = SCF_GENERIC_POSIX ? EVENPARITY : SPACEPARITY;
    // Parity codes run from 0 to 4, or to 2 in the generic build, so with four byte sizes this
    // makes 20 or 12 requests.
    for (BYTE parity = NOPARITY; parity <= lastParity; ++parity) {
        for (BYTE size = 5; size <= 8; ++size) {
            DCB dcb = CurrentState();
            // CurrentState has filled in the length; zero shows that SetCommState does not depend
            // on it.
            dcb.DCBlength = 0;
            dcb.Parity = parity;
            dcb.ByteSize = size;
            // BYTE would print as a character, so the casts make the failing pair readable.
            EXPECT_TRUE(platform::SetCommState(m_Device, &dcb)) << int(parity) << "/" << int(size);
        }
    }
}

TEST_F(LineSettingsTest, NullRecordOrBadHandleFails) {
    EXPECT_FALSE(platform::GetCommState(m_Device, nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(platform::SetCommState(m_Device, nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
    // The record is valid here, which leaves the null handle as the only cause of failure.
    DCB dcb = CurrentState();
    EXPECT_FALSE(platform::SetCommState(nullptr, &dcb));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace scftest
