// The DCB <-> RFC 2217 line values, as a table each way: Win32's 0-based
// codes against the protocol's 1-based ones, where 0 asks the server for the
// value in force, and what a code either side has no name for becomes.
#include "ComPortMapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "NamedCases.h"
#include "PlatformConstants.h"

namespace scftest {
namespace {

using platform::BYTE;
using platform::DCB;
using platform::DWORD;
using platform::remote::telnet::ComPortSettings;

struct DcbLine {
    DWORD m_Baud;
    BYTE m_Size;
    BYTE m_Parity;    // Win32's code
    BYTE m_StopBits;  // Win32's code
};

struct Wire {
    std::uint32_t m_Baud;
    std::uint8_t m_Size;
    std::uint8_t m_Parity;    // RFC 2217's code
    std::uint8_t m_StopSize;  // RFC 2217's code
};

struct ToWireCase {
    std::string m_Name;
    DcbLine m_Dcb;
    Wire m_Sent;
};

void PrintTo(const ToWireCase& test, std::ostream* out) { *out << test.m_Name; }

class ComPortFromDcbTest : public ::testing::TestWithParam<ToWireCase> {};

TEST_P(ComPortFromDcbTest, GivesTheProtocolCodes) {
    const ToWireCase& test = GetParam();
    DCB dcb{};
    dcb.BaudRate = test.m_Dcb.m_Baud;
    dcb.ByteSize = test.m_Dcb.m_Size;
    dcb.Parity = test.m_Dcb.m_Parity;
    dcb.StopBits = test.m_Dcb.m_StopBits;
    const ComPortSettings sent = platform::remote::ComPortFromDcb(dcb);
    EXPECT_EQ(sent.m_BaudRate, test.m_Sent.m_Baud);
    EXPECT_EQ(sent.m_DataSize, test.m_Sent.m_Size);
    EXPECT_EQ(sent.m_Parity, test.m_Sent.m_Parity);
    EXPECT_EQ(sent.m_StopSize, test.m_Sent.m_StopSize);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ComPortFromDcbTest,
    ::testing::Values(
        // The speed and the size are the same number both sides, whatever it is.
        ToWireCase{"baud 0 asks", {0, 8, NOPARITY, ONESTOPBIT}, {0, 8, 1, 1}},
        ToWireCase{"baud 1", {1, 8, NOPARITY, ONESTOPBIT}, {1, 8, 1, 1}},
        ToWireCase{"baud 9600", {9600, 8, NOPARITY, ONESTOPBIT}, {9600, 8, 1, 1}},
        ToWireCase{"baud MAXDWORD", {MAXDWORD, 8, NOPARITY, ONESTOPBIT}, {0xFFFFFFFFu, 8, 1, 1}},
        ToWireCase{"size 5", {9600, 5, NOPARITY, ONESTOPBIT}, {9600, 5, 1, 1}},
        ToWireCase{"size 6", {9600, 6, NOPARITY, ONESTOPBIT}, {9600, 6, 1, 1}},
        ToWireCase{"size 7", {9600, 7, NOPARITY, ONESTOPBIT}, {9600, 7, 1, 1}},
        ToWireCase{"size 0 asks", {9600, 0, NOPARITY, ONESTOPBIT}, {9600, 0, 1, 1}},
        ToWireCase{"size 9 goes as it is", {9600, 9, NOPARITY, ONESTOPBIT}, {9600, 9, 1, 1}},
        ToWireCase{"odd", {9600, 8, ODDPARITY, ONESTOPBIT}, {9600, 8, 2, 1}},
        ToWireCase{"even", {9600, 8, EVENPARITY, ONESTOPBIT}, {9600, 8, 3, 1}},
        ToWireCase{"mark", {9600, 8, MARKPARITY, ONESTOPBIT}, {9600, 8, 4, 1}},
        ToWireCase{"space", {9600, 8, SPACEPARITY, ONESTOPBIT}, {9600, 8, 5, 1}},
        ToWireCase{"one and a half stop bits", {9600, 8, NOPARITY, ONE5STOPBITS}, {9600, 8, 1, 3}},
        ToWireCase{"two stop bits", {9600, 8, NOPARITY, TWOSTOPBITS}, {9600, 8, 1, 2}},
        // Codes Win32 has no name for: a parity goes one up, which the server
        // refuses; stop bits, and the parity code that wraps to 0, ask instead.
        ToWireCase{"parity 5 goes one up", {9600, 8, 5, ONESTOPBIT}, {9600, 8, 6, 1}},
        ToWireCase{"parity 255 wraps to asking", {9600, 8, 255, ONESTOPBIT}, {9600, 8, 0, 1}},
        ToWireCase{"stop bits 3 ask", {9600, 8, NOPARITY, 3}, {9600, 8, 1, 0}},
        ToWireCase{"stop bits 255 ask", {9600, 8, NOPARITY, 255}, {9600, 8, 1, 0}}),
    CaseName());

struct FromWireCase {
    std::string m_Name;
    Wire m_Confirmed;
    DcbLine m_Dcb;
};

void PrintTo(const FromWireCase& test, std::ostream* out) { *out << test.m_Name; }

class DcbFromComPortTest : public ::testing::TestWithParam<FromWireCase> {};

// A record as the host filled it: fields the server does not speak of stay.
DCB HostRecord() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 1200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutxCtsFlow = 1;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.XonChar = 'q';
    dcb.XoffChar = 's';
    return dcb;
}

TEST_P(DcbFromComPortTest, GivesTheWin32CodesAndKeepsTheRest) {
    const FromWireCase& test = GetParam();
    ComPortSettings confirmed;
    confirmed.m_BaudRate = test.m_Confirmed.m_Baud;
    confirmed.m_DataSize = test.m_Confirmed.m_Size;
    confirmed.m_Parity = test.m_Confirmed.m_Parity;
    confirmed.m_StopSize = test.m_Confirmed.m_StopSize;
    DCB dcb = HostRecord();
    platform::remote::DcbFromComPort(confirmed, dcb);
    EXPECT_EQ(dcb.BaudRate, test.m_Dcb.m_Baud);
    EXPECT_EQ(dcb.ByteSize, test.m_Dcb.m_Size);
    EXPECT_EQ(dcb.Parity, test.m_Dcb.m_Parity);
    EXPECT_EQ(dcb.StopBits, test.m_Dcb.m_StopBits);
    const DCB host = HostRecord();
    EXPECT_EQ(dcb.DCBlength, host.DCBlength);
    EXPECT_EQ(dcb.fOutxCtsFlow, host.fOutxCtsFlow);
    EXPECT_EQ(dcb.fDtrControl, host.fDtrControl);
    EXPECT_EQ(dcb.XonChar, host.XonChar);
    EXPECT_EQ(dcb.XoffChar, host.XoffChar);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DcbFromComPortTest,
    ::testing::Values(
        FromWireCase{"baud 0", {0, 8, 1, 1}, {0, 8, NOPARITY, ONESTOPBIT}},
        FromWireCase{"baud 1", {1, 8, 1, 1}, {1, 8, NOPARITY, ONESTOPBIT}},
        FromWireCase{"baud 9600", {9600, 8, 1, 1}, {9600, 8, NOPARITY, ONESTOPBIT}},
        FromWireCase{"baud MAXDWORD", {0xFFFFFFFFu, 8, 1, 1}, {MAXDWORD, 8, NOPARITY, ONESTOPBIT}},
        FromWireCase{"size 5", {9600, 5, 1, 1}, {9600, 5, NOPARITY, ONESTOPBIT}},
        FromWireCase{"size 6", {9600, 6, 1, 1}, {9600, 6, NOPARITY, ONESTOPBIT}},
        FromWireCase{"size 7", {9600, 7, 1, 1}, {9600, 7, NOPARITY, ONESTOPBIT}},
        FromWireCase{"odd", {9600, 8, 2, 1}, {9600, 8, ODDPARITY, ONESTOPBIT}},
        FromWireCase{"even", {9600, 8, 3, 1}, {9600, 8, EVENPARITY, ONESTOPBIT}},
        FromWireCase{"mark", {9600, 8, 4, 1}, {9600, 8, MARKPARITY, ONESTOPBIT}},
        FromWireCase{"space", {9600, 8, 5, 1}, {9600, 8, SPACEPARITY, ONESTOPBIT}},
        FromWireCase{"two stop bits", {9600, 8, 1, 2}, {9600, 8, NOPARITY, TWOSTOPBITS}},
        FromWireCase{"one and a half stop bits", {9600, 8, 1, 3}, {9600, 8, NOPARITY, ONE5STOPBITS}},
        // What the server never stated, or states with a code Win32 lacks,
        // reads as no parity and one stop bit.
        FromWireCase{"parity never stated", {9600, 8, 0, 1}, {9600, 8, NOPARITY, ONESTOPBIT}},
        FromWireCase{"parity 6", {9600, 8, 6, 1}, {9600, 8, NOPARITY, ONESTOPBIT}},
        FromWireCase{"parity 255", {9600, 8, 255, 1}, {9600, 8, NOPARITY, ONESTOPBIT}},
        FromWireCase{"stop size never stated", {9600, 8, 1, 0}, {9600, 8, NOPARITY, ONESTOPBIT}},
        FromWireCase{"stop size 4", {9600, 8, 1, 4}, {9600, 8, NOPARITY, ONESTOPBIT}},
        FromWireCase{"stop size 255", {9600, 8, 1, 255}, {9600, 8, NOPARITY, ONESTOPBIT}}),
    CaseName());

struct FlowCase {
    std::string m_Name;
    void (*m_Set)(DCB&);
    std::uint8_t m_Value;  // SET-CONTROL's
};

void PrintTo(const FlowCase& test, std::ostream* out) { *out << test.m_Name; }

class FlowControlTest : public ::testing::TestWithParam<FlowCase> {};

// Either field of a handshake names it, and the value read back gives the
// same value again, so that an unchanged record asks the server nothing.
TEST_P(FlowControlTest, IsOneSetControlValueEachWayRound) {
    const FlowCase& test = GetParam();
    DCB dcb{};
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    test.m_Set(dcb);
    EXPECT_EQ(platform::remote::FlowControlOf(dcb), test.m_Value);
    DCB back{};
    platform::remote::DcbFromFlowControl(test.m_Value, back);
    EXPECT_EQ(platform::remote::FlowControlOf(back), test.m_Value);
}

INSTANTIATE_TEST_SUITE_P(
    Flows, FlowControlTest,
    ::testing::Values(FlowCase{"none", [](DCB&) {}, 1},
                      FlowCase{"CTS output flow", [](DCB& d) { d.fOutxCtsFlow = 1; }, 3},
                      FlowCase{"RTS handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }, 3},
                      FlowCase{"XON output", [](DCB& d) { d.fOutX = 1; }, 2},
                      FlowCase{"XOFF input", [](DCB& d) { d.fInX = 1; }, 2},
                      FlowCase{"DSR output flow", [](DCB& d) { d.fOutxDsrFlow = 1; }, 19},
                      FlowCase{"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, 19},
                      FlowCase{"RTS toggling is no flow control",
                               [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }, 1}),
    CaseName());

}  // namespace
}  // namespace scftest
