// A remote port's line control at the Win32 layer against the fake server:
// every SET-CONTROL request byte for byte, a value answered other than the one
// asked for as a refusal, no answer as a timeout, and the modem lines through
// NOTIFY-MODEMSTATE.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "NamedCases.h"
#include "OpenRemotePort.h"
#include "PlatformConstants.h"
#include "SerialDevice.h"

namespace {

using platform::BOOL;
using platform::DCB;
using platform::DWORD;
using platform::HANDLE;
using scftest::FakeServer;
using Behaviour = scftest::FakeServer::Behaviour;

// RFC 2217 command number, used to pick out these requests in the server's log and to choose which
// answers to bend.
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyModemState = 7;

// IAC SB COM-PORT-OPTION `command` `value` IAC SE, as it goes on the wire.
std::string Request(std::uint8_t command, std::uint8_t value) {
    // Control(3), for instance, gives ff fa 2c 05 03 ff f0. The value is put in as it is, so it
    // must not be 255, which would have to be doubled on the wire.
    return std::string{'\xff', '\xfa', '\x2c', static_cast<char>(command), static_cast<char>(value),
                       '\xff', '\xf0'};
}
std::string Control(std::uint8_t value) { return Request(kSetControl, value); }

// The fake server's own answer: the value asked for, or the one in force for 0.
std::uint32_t Usual(std::uint8_t command, std::uint32_t value) {
    // A value of 0 is a query. Speed gives 9600, data size gives 8, and the rest give 1, which
    // stands for no parity, one stop bit and no flow control, depending on the command.
    if (value != 0) return value;
    return command == 1 ? 9600u : command == 2 ? 8u : 1u;
}

// The record the port reports, changed by `change`, set again.
BOOL SetLine(HANDLE device, const std::function<void(DCB&)>& change) {
    // Starting from the port's own record leaves the fields that `change` does not touch at their
    // present values, so a request that goes out comes from the change alone. If the record cannot
    // be read, nothing is set and the last error is that of the read.
    DCB line{};
    line.DCBlength = sizeof line;
    if (!platform::GetCommState(device, &line)) return FALSE;
    change(line);
    return platform::SetCommState(device, &line);
}

// Output that waits for CTS and RTS driven by the handshake are set together. XON/XOFF fields stay
// as the port reported them.
void RtsCts(DCB& line) {
    line.fOutxCtsFlow = 1;
    line.fRtsControl = RTS_CONTROL_HANDSHAKE;
}
void XonXoff(DCB& line) { line.fOutX = line.fInX = 1; }
// Undoes all the kinds of flow control used here and puts RTS and DTR back to plain "on". After
// RtsCts this costs one request, Control(1); the two lines do not ask for requests of their own.
void NoFlow(DCB& line) {
    line.fOutxCtsFlow = line.fOutX = line.fInX = line.fOutxDsrFlow = 0;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
}

// One call on an open port, what it must send and how it must end. The last two members have
// defaults, so a row names them only when the server is to answer wrongly or not at all.
struct ControlCase {
    const char* m_Name;
    std::function<BOOL(HANDLE)> m_Call;
    std::vector<std::string> m_Sent;  // the SET-CONTROL requests, in order
    DWORD m_Error;                    // ERROR_SUCCESS for a call that succeeds
    std::uint8_t m_Answer = 0;        // the value answered to SET-CONTROL; 0: the one asked for
    bool m_Silent = false;            // SET-CONTROL goes unanswered
};
void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.m_Name; }

class RemoteLineControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(RemoteLineControl, SendsExactlyTheRequestAndHoldsTheServerToItsAnswer) {
    const ControlCase& c = GetParam();
    Behaviour behaviour;
    // Only SET-CONTROL is bent. The open's other queries keep their usual answers, or the port
    // would not open and the call under test would never be made.
    if (c.m_Answer != 0) {
        behaviour.m_AnswerWith = [&c](std::uint8_t command, std::uint32_t value) {
            return command == kSetControl ? c.m_Answer : Usual(command, value);
        };
    }
    if (c.m_Silent) behaviour.m_NeverAnswer = kSetControl;
    FakeServer server(behaviour);
    const HANDLE device = scftest::OpenRemotePort(server.Url("?timeout=0.5"));
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    // A call that succeeds need not touch the last error, so anything left over from the open has
    // to be cleared for the comparison with ERROR_SUCCESS to hold.
    platform::SetLastError(ERROR_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    // A BOOL is true for any nonzero value, so both sides are reduced to bool before they are
    // compared.
    EXPECT_EQ(c.m_Call(device) != FALSE, c.m_Error == ERROR_SUCCESS);
    EXPECT_EQ(platform::GetLastError(), c.m_Error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The complete list is compared, so a missing, repeated or reordered request fails the case,
    // and so does a retry after a wrong answer or a timeout.
    EXPECT_EQ(server.RawRequests(kSetControl), c.m_Sent);
    platform::CloseHandle(device);
}

// The rows fall into three groups. Calls that succeed list the codes they send. Calls that RFC
// 2217 cannot express have an empty list, so they must fail before anything is sent. In the last
// rows the request does go out and the answer decides: RTS/CTS asks for 3 and gets 1, CLRDTR asks
// for 9 and gets 8, and CLRRTS gets nothing and runs into the 0.5 s timeout.
INSTANTIATE_TEST_SUITE_P(
    Calls, RemoteLineControl,
    ::testing::Values(
        ControlCase{"rtscts", [](HANDLE d) { return SetLine(d, RtsCts); }, {Control(3)}, ERROR_SUCCESS},
        ControlCase{"xonxoff", [](HANDLE d) { return SetLine(d, XonXoff); }, {Control(2)}, ERROR_SUCCESS},
        ControlCase{"dsr",
                    [](HANDLE d) { return SetLine(d, [](DCB& l) { l.fOutxDsrFlow = 1; }); },
                    {Control(19)},
                    ERROR_SUCCESS},
        ControlCase{"back to none",
                    [](HANDLE d) { return SetLine(d, RtsCts) && SetLine(d, NoFlow); },
                    {Control(3), Control(1)},
                    ERROR_SUCCESS},
        ControlCase{"a speed alone asks nothing more",
                    [](HANDLE d) { return SetLine(d, [](DCB& l) { l.BaudRate = 19200; }); },
                    {},
                    ERROR_SUCCESS},
        ControlCase{"SETDTR",
                    [](HANDLE d) { return platform::EscapeCommFunction(d, SETDTR); },
                    {Control(8)},
                    ERROR_SUCCESS},
        ControlCase{"CLRDTR",
                    [](HANDLE d) { return platform::EscapeCommFunction(d, CLRDTR); },
                    {Control(9)},
                    ERROR_SUCCESS},
        ControlCase{"SETRTS",
                    [](HANDLE d) { return platform::EscapeCommFunction(d, SETRTS); },
                    {Control(11)},
                    ERROR_SUCCESS},
        ControlCase{"CLRRTS",
                    [](HANDLE d) { return platform::EscapeCommFunction(d, CLRRTS); },
                    {Control(12)},
                    ERROR_SUCCESS},
        ControlCase{
            "SetCommBreak", [](HANDLE d) { return platform::SetCommBreak(d); }, {Control(5)}, ERROR_SUCCESS},
        ControlCase{"ClearCommBreak",
                    [](HANDLE d) { return platform::ClearCommBreak(d); },
                    {Control(6)},
                    ERROR_SUCCESS},
        ControlCase{"SETXON has no value in RFC 2217",
                    [](HANDLE d) { return platform::EscapeCommFunction(d, SETXON); },
                    {},
                    ERROR_NOT_SUPPORTED},
        ControlCase{"xonxoff with characters SET-CONTROL cannot carry",
                    [](HANDLE d) {
                        // The plain XonXoff change succeeds in the second row, so the changed
                        // character alone is what makes this one fail.
                        return SetLine(d, [](DCB& l) {
                            XonXoff(l);
                            l.XonChar = 0x01;
                        });
                    },
                    {},
                    ERROR_NOT_SUPPORTED},
        ControlCase{"a flow control answered with another is refused",
                    [](HANDLE d) { return SetLine(d, RtsCts); },
                    {Control(3)},
                    ERROR_INVALID_PARAMETER,
                    1},
        ControlCase{"a line answered with another state is refused",
                    [](HANDLE d) { return platform::EscapeCommFunction(d, CLRDTR); },
                    {Control(9)},
                    ERROR_INVALID_PARAMETER,
                    8},
        ControlCase{"no answer ends in the port's timeout",
                    [](HANDLE d) { return platform::EscapeCommFunction(d, CLRRTS); },
                    {Control(12)},
                    ERROR_SEM_TIMEOUT,
                    0,
                    true}),
    scftest::CaseName());

TEST(RemoteLineControlState, GetCommStateReportsWhatTheServerTookAndOnlyThat) {
    Behaviour behaviour;
    // Declared before the server, whose answers count it up through a reference, so it outlives
    // the server.
    int controls = 0;
    // The first SET-CONTROL is answered wrongly, the rest as asked.
    behaviour.m_AnswerWith = [&controls](std::uint8_t command, std::uint32_t value) -> std::uint32_t {
        // The count goes up only for SET-CONTROL, because the && stops at any other command, so
        // the queries of the open do not use up the wrong answer. XON/XOFF, code 2, is therefore
        // answered with 1, and codes 3 and 9 are echoed.
        if (command == kSetControl && controls++ == 0) return 1;
        return Usual(command, value);
    };
    FakeServer server(behaviour);
    const HANDLE device = scftest::OpenRemotePort(server.Url("?timeout=0.5"));
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    EXPECT_FALSE(SetLine(device, XonXoff));
    DCB line{};
    ASSERT_TRUE(platform::GetCommState(device, &line));
    EXPECT_EQ(line.fOutX, 0u) << "a refused flow control is reported as set";
    // SetLine reads the port's record again, so had the refused XON/XOFF been kept there, it would
    // be set along with RTS/CTS here.
    ASSERT_TRUE(SetLine(device, RtsCts)) << platform::GetLastError();
    ASSERT_TRUE(platform::EscapeCommFunction(device, CLRDTR));
    ASSERT_TRUE(platform::GetCommState(device, &line));
    EXPECT_EQ(line.fOutxCtsFlow, 1u);
    EXPECT_EQ(line.fRtsControl, RTS_CONTROL_HANDSHAKE);
    // DTR was changed by EscapeCommFunction and not through a DCB, yet the record has to show it.
    // The next SetLine would otherwise write a stale value back.
    EXPECT_EQ(line.fDtrControl, DTR_CONTROL_DISABLE);
    // Setting the same again asks the server nothing more.
    ASSERT_TRUE(SetLine(device, [](DCB&) {}));
    // Three requests for four settings and one line command: the refused 2, then 3, then 9. The
    // repeated setting adds none, and the refused one is not tried again.
    EXPECT_EQ(server.RawRequests(kSetControl),
              (std::vector<std::string>{Control(2), Control(3), Control(9)}));
    platform::CloseHandle(device);
}

TEST(RemoteLineControlState, TheModemLinesComeFromTheServersNotification) {
    Behaviour behaviour;
    // CTS, DSR and carrier on, with change bits the status leaves out.
    behaviour.m_AnswerWith = [](std::uint8_t command, std::uint32_t value) -> std::uint32_t {
        // 0xB3 is 0xB0 plus 0x03. The upper half holds carrier 0x80, DSR 0x20 and CTS 0x10, at the
        // same places as in the Win32 status; the 0x03 says that lines have changed and must be
        // masked off.
        return command == kNotifyModemState ? 0xB3 : Usual(command, value);
    };
    FakeServer server(behaviour);
    const HANDLE device = scftest::OpenRemotePort(server.Url("?timeout=0.5"));
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    DWORD status = 0;
    ASSERT_TRUE(platform::GetCommModemStatus(device, &status)) << platform::GetLastError();
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
    // The status is asked for once, with value 0, by the call itself; the open sends no such
    // request.
    EXPECT_EQ(server.RawRequests(kNotifyModemState),
              (std::vector<std::string>{Request(kNotifyModemState, 0)}));
    platform::CloseHandle(device);
}

TEST(RemoteLineControlState, AModemStatusNeverAnsweredEndsInThePortsTimeout) {
    Behaviour behaviour;
    behaviour.m_NeverAnswer = kNotifyModemState;
    FakeServer server(behaviour);
    const HANDLE device = scftest::OpenRemotePort(server.Url("?timeout=0.5"));
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    // A value that is not a real status, so that the check at the end can tell "left alone" from
    // "set to zero" when the call fails.
    DWORD status = 0x1234;
    EXPECT_FALSE(platform::GetCommModemStatus(device, &status));
    EXPECT_EQ(platform::GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(status, 0x1234u);
    platform::CloseHandle(device);
}

}  // namespace
