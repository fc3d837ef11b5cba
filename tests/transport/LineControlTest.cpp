// The line-control extension over the fake device: the platform call each
// function makes on the port held, what it refuses before any call, a failed
// call named by its error, and the line it reports.
#include <chrono>
#include <functional>
#include <ostream>

#include "FakeFixture.h"
#include "NamedCases.h"
#include "SerialSCFLineControl.h"

using platform::DCB;
using platform::DWORD;

namespace {

using LineCall = std::function<int(SCF*)>;

// Clears the record and then fills in m_Size, because the size is an input that
// SerialSCFGetLineState checks: a wrong one is answered with SCF_ERR_PARAM. Callers may reuse one
// record from call to call, since nothing from an earlier report survives the reset.
int LineState(SCF* transport, SerialSCFLineState& state) {
    state = {};
    state.m_Size = sizeof state;
    return SerialSCFGetLineState(transport, &state);
}

// One call that must succeed, with the whole list of platform calls it may make. The list is
// compared for equality, so an extra call, a missing one or a changed order fails the case.
struct Made {
    const char* m_Name;
    LineCall m_Call;
    std::vector<Api> m_Calls;
    DWORD m_Escape;  // EscapeCommFunction's function; 0 for none
};

// GoogleTest finds PrintTo by the namespace of its argument, so it has to stay beside the type.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Made& test, std::ostream* out) { *out << test.m_Name; }

class LineControlCalls : public FakeFixture, public ::testing::WithParamInterface<Made> {};

TEST_P(LineControlCalls, AreThePlatformCallsOnThePortHeld) {
    // The expected lists hold none of the calls that open the port, so the comparison below relies
    // on Connected() leaving an empty call record behind.
    Connected();
    ASSERT_EQ(GetParam().m_Call(m_Transport.get()), SCF_SUCCESS);
    EXPECT_EQ(Names(), GetParam().m_Calls);
    // The function code is checked apart from the call list, which holds names only: raising and
    // dropping a line both show there as EscapeCommFunction.
    if (GetParam().m_Escape != 0) {
        const std::vector<fake::Call> escapes = Device().CallsOf(Api::EscapeCommFunction);
        // Fatal on a wrong count, because the next line indexes the first element.
        ASSERT_EQ(escapes.size(), 1U);
        EXPECT_EQ(escapes[0].m_Args, std::vector<std::uint64_t>{GetParam().m_Escape});
    }
}

// Gives the modem-line cases a place to write to. It has namespace scope so that lambdas without
// captures can reach it; no case reads the value back.
unsigned long g_Lines = 0;

// DTR is raised with 7 to show that a non-zero value other than 1 counts as on. The break lasts 1
// ms, which keeps the case quick while still giving both the SetCommBreak and the ClearCommBreak.
INSTANTIATE_TEST_SUITE_P(
    Extension, LineControlCalls,
    ::testing::Values(
        Made{"DTR off", [](SCF* t) { return SerialSCFSetDtr(t, 0); }, {Api::EscapeCommFunction}, CLRDTR},
        Made{"DTR on", [](SCF* t) { return SerialSCFSetDtr(t, 7); }, {Api::EscapeCommFunction}, SETDTR},
        Made{"RTS off", [](SCF* t) { return SerialSCFSetRts(t, 0); }, {Api::EscapeCommFunction}, CLRRTS},
        Made{"RTS on", [](SCF* t) { return SerialSCFSetRts(t, 1); }, {Api::EscapeCommFunction}, SETRTS},
        Made{"break",
             [](SCF* t) { return SerialSCFSendBreak(t, 1); },
             {Api::SetCommBreak, Api::ClearCommBreak},
             0},
        Made{"modem lines",
             [](SCF* t) { return SerialSCFGetModemLines(t, &g_Lines); },
             {Api::GetCommModemStatus},
             0},
        Made{"line state",
             [](SCF* t) {
                 // The record is dropped after the call, as only the trace matters here;
                 // LineControlReports checks the contents.
                 SerialSCFLineState state{};
                 return LineState(t, state);
             },
             {Api::GetCommState},
             0}),
    scftest::CaseName());

// For the tests that need several calls in a row or a scripted device, and so do not fit a table
// of single calls.
class LineControl : public FakeFixture {};

// Changes one line at a time and looks at both, to catch a call that disturbs the other line. From
// DTR and RTS both on, the pair goes to off/on, then off/off, then on/off.
TEST_F(LineControl, TheLinesChangeOnTheDevice) {
    Connected();
    ASSERT_EQ(SerialSCFSetDtr(m_Transport.get(), 0), SCF_SUCCESS);
    EXPECT_FALSE(Device().Lines().m_Dtr);
    EXPECT_TRUE(Device().Lines().m_Rts);
    ASSERT_EQ(SerialSCFSetRts(m_Transport.get(), 0), SCF_SUCCESS);
    ASSERT_EQ(SerialSCFSetDtr(m_Transport.get(), 1), SCF_SUCCESS);
    EXPECT_TRUE(Device().Lines().m_Dtr);
    EXPECT_FALSE(Device().Lines().m_Rts);
}

// The line is in break for the time asked, and out of it when the call returns.
TEST_F(LineControl, ABreakLastsItsTimeAndEnds) {
    Connected();
    using Clock = std::chrono::steady_clock;
    // Taken before the call, so the measured time also includes the beginning of the break and
    // cannot come out shorter than the wait itself.
    const Clock::time_point start = Clock::now();
    bool inBreak = false;
    Clock::duration held{};
    // The hook looks at the device at the last moment before the break is ended. Checking after
    // SerialSCFSendBreak returns would be too late, as the line is out of break by then.
    Device().Before(Api::ClearCommBreak, [&] {
        inBreak = Device().Lines().m_Break;
        held = Clock::now() - start;
    });
    ASSERT_EQ(SerialSCFSendBreak(m_Transport.get(), 40), SCF_SUCCESS);
    // The hook refers to locals of this test, so it is taken off before they go out of scope.
    Device().Before(Api::ClearCommBreak, nullptr);
    EXPECT_TRUE(inBreak);
    // Only a lower bound is checked: a busy machine may stretch the wait beyond 40 ms, but must
    // not shorten it.
    EXPECT_GE(held, std::chrono::milliseconds(40));
    EXPECT_FALSE(Device().Lines().m_Break);
}

TEST_F(LineControl, ModemLinesAreTheStatusBits) {
    Connected();
    // Starts with bits set that the result must not have, so a call that only added its bits to
    // the old value would fail the comparison.
    unsigned long lines = 0xFFFF;
    Device().SetModemStatus(MS_CTS_ON | MS_RLSD_ON);
    ASSERT_EQ(SerialSCFGetModemLines(m_Transport.get(), &lines), SCF_SUCCESS);
    EXPECT_EQ(lines, SERIALSCF_MODEM_CTS | SERIALSCF_MODEM_RLSD);
    // The other two status bits. Together the two rounds cover the four lines, and the second
    // shows that CTS and RLSD are gone once the device no longer reports them.
    Device().SetModemStatus(MS_DSR_ON | MS_RING_ON);
    ASSERT_EQ(SerialSCFGetModemLines(m_Transport.get(), &lines), SCF_SUCCESS);
    EXPECT_EQ(lines, SERIALSCF_MODEM_DSR | SERIALSCF_MODEM_RING);
}

// A transport that is not the plug-in's, one with no port, and a bad
// argument are refused before any platform call.
struct Refused {
    const char* m_Name;
    // Each case gets the three transports and picks the one it is about, so the table needs no
    // set-up of its own: one holding a port, one of the plug-in's without a port, and a plain SCF.
    std::function<int(SCF* connected, SCF* idle, SCF* foreign)> m_Call;
    int m_Result;
};

void PrintTo(const Refused& test, std::ostream* out) { *out << test.m_Name; }

class LineControlRefuses : public FakeFixture, public ::testing::WithParamInterface<Refused> {};

TEST_P(LineControlRefuses, BeforeAnyPlatformCall) {
    TestTransport idle;
    SCF foreign;
    // A port is held even in the cases that pass another transport, so a call that went to the
    // wrong one would show in the record.
    Connected();
    EXPECT_EQ(GetParam().m_Call(m_Transport.get(), &idle, &foreign), GetParam().m_Result);
    // The message is evaluated only when the check fails, that is when there is at least one name,
    // so front() is not reached on an empty list.
    EXPECT_TRUE(Names().empty()) << Names().size() << " calls, the first " << Names().front();
}

// Shared by cases of two suites. Each use resets it first, in LineState or in the case itself, so
// the order of the cases does not matter.
SerialSCFLineState g_State{};

// The two results separate a bad argument from a good transport with no port: SCF_ERR_PARAM for a
// null or foreign transport, a null output or a break time out of range, SCF_ERR_NOTCONNECTED for
// the idle one. The time is in milliseconds, so 60001 is one more than a minute.
INSTANTIATE_TEST_SUITE_P(
    Extension, LineControlRefuses,
    ::testing::Values(
        Refused{"null transport", [](SCF*, SCF*, SCF*) { return SerialSCFSetDtr(nullptr, 1); },
                SCF_ERR_PARAM},
        Refused{"a transport of another kind",
                [](SCF*, SCF*, SCF* foreign) { return SerialSCFSetRts(foreign, 1); }, SCF_ERR_PARAM},
        Refused{"no port held: DTR", [](SCF*, SCF* idle, SCF*) { return SerialSCFSetDtr(idle, 1); },
                SCF_ERR_NOTCONNECTED},
        Refused{"no port held: break", [](SCF*, SCF* idle, SCF*) { return SerialSCFSendBreak(idle, 10); },
                SCF_ERR_NOTCONNECTED},
        Refused{"no port held: modem lines",
                [](SCF*, SCF* idle, SCF*) { return SerialSCFGetModemLines(idle, &g_Lines); },
                SCF_ERR_NOTCONNECTED},
        Refused{"no port held: line state", [](SCF*, SCF* idle, SCF*) { return LineState(idle, g_State); },
                SCF_ERR_NOTCONNECTED},
        Refused{"a break of no time", [](SCF* t, SCF*, SCF*) { return SerialSCFSendBreak(t, 0); },
                SCF_ERR_PARAM},
        Refused{"a break above a minute", [](SCF* t, SCF*, SCF*) { return SerialSCFSendBreak(t, 60001); },
                SCF_ERR_PARAM},
        Refused{"no place for the modem lines",
                [](SCF* t, SCF*, SCF*) { return SerialSCFGetModemLines(t, nullptr); }, SCF_ERR_PARAM},
        Refused{"no place for the line state",
                [](SCF* t, SCF*, SCF*) { return SerialSCFGetLineState(t, nullptr); }, SCF_ERR_PARAM},
        Refused{"a line state record of an older, smaller size",
                [](SCF* t, SCF*, SCF*) {
                    // Calls the function directly, because LineState would overwrite the size. The
                    // size given is short by the width of one field, and the record must be
                    // refused as a whole, not filled in part.
                    g_State = {};
                    g_State.m_Size = sizeof g_State - sizeof g_State.m_Rts;
                    return SerialSCFGetLineState(t, &g_State);
                },
                SCF_ERR_PARAM}),
    scftest::CaseName());

// Each call failed once by the port: the result says so and the platform's
// error names why; the next call goes through.
struct Failed {
    const char* m_Name;
    // The platform call scripted to fail, which need not be the first one made: for "break ended"
    // SetCommBreak succeeds before it.
    Api m_Failing;
    LineCall m_Call;
    std::vector<Api> m_Calls;  // as far as the failure
};

void PrintTo(const Failed& test, std::ostream* out) { *out << test.m_Name; }

class LineControlFails : public FakeFixture, public ::testing::WithParamInterface<Failed> {};

TEST_P(LineControlFails, WithThePortsError) {
    Connected();
    // A single outcome is scripted, so the first use takes it and the repeat at the end of the
    // test meets a working device again.
    Device().Script(GetParam().m_Failing, {Outcome::Fail(ERROR_GEN_FAILURE)});
    EXPECT_EQ(GetParam().m_Call(m_Transport.get()), SERIALSCF_ERR_LINE);
    // The result is the same SERIALSCF_ERR_LINE whichever call failed; the cause is found only in
    // the last error, which therefore has to survive until the function returns.
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    // Compared before the repeat below, which would add its own calls to the record.
    EXPECT_EQ(Names(), GetParam().m_Calls);
    EXPECT_EQ(GetParam().m_Call(m_Transport.get()), SCF_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Extension, LineControlFails,
                         ::testing::Values(Failed{"DTR",
                                                  Api::EscapeCommFunction,
                                                  [](SCF* t) { return SerialSCFSetDtr(t, 0); },
                                                  {Api::EscapeCommFunction}},
                                           Failed{"RTS",
                                                  Api::EscapeCommFunction,
                                                  [](SCF* t) { return SerialSCFSetRts(t, 0); },
                                                  {Api::EscapeCommFunction}},
                                           // A break never begun is not waited for, nor ended.
                                           Failed{"break begun",
                                                  Api::SetCommBreak,
                                                  [](SCF* t) { return SerialSCFSendBreak(t, 1); },
                                                  {Api::SetCommBreak}},
                                           Failed{"break ended",
                                                  Api::ClearCommBreak,
                                                  [](SCF* t) { return SerialSCFSendBreak(t, 1); },
                                                  {Api::SetCommBreak, Api::ClearCommBreak}},
                                           Failed{"modem lines",
                                                  Api::GetCommModemStatus,
                                                  [](SCF* t) { return SerialSCFGetModemLines(t, &g_Lines); },
                                                  {Api::GetCommModemStatus}},
                                           Failed{"line state",
                                                  Api::GetCommState,
                                                  [](SCF* t) { return LineState(t, g_State); },
                                                  {Api::GetCommState}}),
                         scftest::CaseName());

// The starting point of the report cases: no flow control, 8 data bits, DTR and RTS on. Fields not
// named here stay zero, so a case has to set only what differs.
DCB Line(unsigned long baud) {
    DCB line{};
    line.DCBlength = sizeof(DCB);
    line.BaudRate = baud;
    line.fBinary = 1;
    line.ByteSize = 8;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.XonChar = 0x11;
    line.XoffChar = 0x13;
    return line;
}

// What a driver kept from the port's last user, which Connect without the
// line-control keys leaves: the flow control and lines are read from it.
struct Kept {
    const char* m_Name;
    std::function<void(DCB&)> m_Set;
    unsigned long m_Flow, m_Dtr, m_Rts;
};

void PrintTo(const Kept& test, std::ostream* out) { *out << test.m_Name; }

class LineControlReports : public FakeFixture, public ::testing::WithParamInterface<Kept> {};

// The record is given to the device before the connection is made, so that Connect finds it as the
// port's present state. Connect sets the speed and the like, but these fields must come through it
// unchanged.
TEST_P(LineControlReports, TheFlowControlAndLinesThePortHas) {
    DCB kept = Line(9600);
    GetParam().m_Set(kept);
    Device().ReportLine(kept);
    Connected();
    SerialSCFLineState state{};
    ASSERT_EQ(LineState(m_Transport.get(), state), SCF_SUCCESS);
    EXPECT_EQ(state.m_FlowControl, GetParam().m_Flow);
    EXPECT_EQ(state.m_Dtr, GetParam().m_Dtr);
    EXPECT_EQ(state.m_Rts, GetParam().m_Rts);
}

// A flow control gets its own name only when both halves are on and no other is. With fOutxCtsFlow
// at 1 but fRtsControl still at RTS_CONTROL_ENABLE, only the output is governed, so the report is
// SERIALSCF_FLOW_MIXED; fOutX without fInX gives the same. The lines are reported apart from this,
// each from its own control field.
INSTANTIATE_TEST_SUITE_P(
    Extension, LineControlReports,
    ::testing::Values(Kept{"none", [](DCB&) {}, SERIALSCF_FLOW_NONE, SERIALSCF_LINE_ON, SERIALSCF_LINE_ON},
                      Kept{"RTS/CTS",
                           [](DCB& d) {
                               d.fOutxCtsFlow = 1;
                               d.fRtsControl = RTS_CONTROL_HANDSHAKE;
                           },
                           SERIALSCF_FLOW_RTS_CTS, SERIALSCF_LINE_ON, SERIALSCF_LINE_HANDSHAKE},
                      Kept{"DSR/DTR with RTS off",
                           [](DCB& d) {
                               d.fOutxDsrFlow = 1;
                               d.fDtrControl = DTR_CONTROL_HANDSHAKE;
                               d.fRtsControl = RTS_CONTROL_DISABLE;
                           },
                           SERIALSCF_FLOW_DSR_DTR, SERIALSCF_LINE_HANDSHAKE, SERIALSCF_LINE_OFF},
                      Kept{"XON/XOFF with RTS toggling",
                           [](DCB& d) {
                               d.fOutX = 1;
                               d.fInX = 1;
                               // Toggling is a state of the RTS line and no part of XON/XOFF, so
                               // the flow control keeps its name and only m_Rts shows it.
                               d.fRtsControl = RTS_CONTROL_TOGGLE;
                           },
                           SERIALSCF_FLOW_XON_XOFF, SERIALSCF_LINE_ON, SERIALSCF_LINE_TOGGLE},
                      Kept{"CTS heeded, RTS not driven", [](DCB& d) { d.fOutxCtsFlow = 1; },
                           SERIALSCF_FLOW_MIXED, SERIALSCF_LINE_ON, SERIALSCF_LINE_ON},
                      Kept{"XOFF heeded, none sent", [](DCB& d) { d.fOutX = 1; }, SERIALSCF_FLOW_MIXED,
                           SERIALSCF_LINE_ON, SERIALSCF_LINE_ON},
                      Kept{"RTS/CTS and XON/XOFF",
                           [](DCB& d) {
                               // Two complete flow controls at once have no single name either, so
                               // this is mixed as well, while RTS is still reported as
                               // handshaking.
                               d.fOutxCtsFlow = 1;
                               d.fRtsControl = RTS_CONTROL_HANDSHAKE;
                               d.fOutX = 1;
                               d.fInX = 1;
                           },
                           SERIALSCF_FLOW_MIXED, SERIALSCF_LINE_ON, SERIALSCF_LINE_HANDSHAKE}),
    scftest::CaseName());

// A speed the port refuses leaves the line at the one it had: the report
// says which, where Connect itself succeeds.
TEST_F(LineControl, ReportsTheSpeedThePortKeptWhenItRefusedTheOneAsked) {
    Device().ReportLine(Line(9600));
    // Fails the first SetCommState only. With no line-control key given, Connect puts up with that
    // and goes on with the settings the port already had.
    Device().Script(Api::SetCommState, {Outcome::Fail(ERROR_INVALID_PARAMETER)});
    ASSERT_EQ(Connect(ComConfig("COM3", 12345678)), SCF_SUCCESS);
    SerialSCFLineState state{};
    ASSERT_EQ(LineState(m_Transport.get(), state), SCF_SUCCESS);
    EXPECT_EQ(state.m_BaudRate, 9600U);
    EXPECT_EQ(state.m_ByteSize, 8U);
    // The scripted failure is used up, so the same speed is now accepted. The second report must
    // show it, with the 2 stop bits, and not the 9600 read before.
    ASSERT_EQ(Connect(ComConfig("COM3", 12345678, 2)), SCF_SUCCESS);
    ASSERT_EQ(LineState(m_Transport.get(), state), SCF_SUCCESS);
    EXPECT_EQ(state.m_BaudRate, 12345678U);
    EXPECT_EQ(state.m_StopBits, 2U);
}

// DTR and RTS as the calls left them, until the port is let go: a new
// connection reports its own set-up again.
TEST_F(LineControl, ReportsTheLinesAsSetUntilTheNextConnection) {
    Connected();
    SerialSCFLineState state{};
    ASSERT_EQ(SerialSCFSetDtr(m_Transport.get(), 0), SCF_SUCCESS);
    ASSERT_EQ(LineState(m_Transport.get(), state), SCF_SUCCESS);
    EXPECT_EQ(state.m_Dtr, SERIALSCF_LINE_OFF);
    EXPECT_EQ(state.m_Rts, SERIALSCF_LINE_ON);
    // A failed call must leave the reported state alone: RTS was on, the attempt to drop it fails,
    // and the report still says on.
    Device().Script(Api::EscapeCommFunction, {Outcome::Fail(ERROR_GEN_FAILURE)});
    ASSERT_EQ(SerialSCFSetRts(m_Transport.get(), 0), SERIALSCF_ERR_LINE);
    ASSERT_EQ(LineState(m_Transport.get(), state), SCF_SUCCESS);
    EXPECT_EQ(state.m_Rts, SERIALSCF_LINE_ON) << "a refused call changed nothing";
    // DTR was turned off above. After the port is let go and opened again it must be reported on,
    // so the state set by a call may not outlive its connection.
    m_Transport->Disconnect();
    Connected();
    ASSERT_EQ(LineState(m_Transport.get(), state), SCF_SUCCESS);
    EXPECT_EQ(state.m_Dtr, SERIALSCF_LINE_ON);
}

}  // namespace
