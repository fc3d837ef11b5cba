// The line-control keys through the plug-in against a real ser2net serving a
// pseudo-terminal: the far end's termios shows the flow control a Connect
// asked for, in clear and over TLS, and one ser2net cannot give is refused.
#include <gtest/gtest.h>
#include <termios.h>

#include <ostream>
#include <string>

#include "NamedCases.h"
#include "RemoteSupport.h"
#include "SerialDevice.h"
#include "TlsSupport.h"

namespace {

using scftest::Probe;
using scftest::RemoteFixture;

int ConnectWithFlow(Probe& transport, const std::string& port, const char* flow) {
    ResDataObject config = scftest::ComConfig(port, 38400);
    config.Add("flowcontrol", flow);
    return transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
}

struct FlowCase {
    const char* m_Name;
    const char* m_Flow;
    bool m_Tls;
    tcflag_t m_ControlFlags;  // of CRTSCTS
    tcflag_t m_InputFlags;    // of IXON and IXOFF
};
void PrintTo(const FlowCase& c, std::ostream* out) { *out << c.m_Name; }

class RemoteSer2NetFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(RemoteSer2NetFlow, TheFarTerminalShowsTheFlowControlAskedFor) {
    const FlowCase& c = GetParam();
    RemoteFixture remote(c.m_Tls ? scftest::ServerSsl("localhost") : "");
    ASSERT_TRUE(remote.Start());
    const std::string port =
        c.m_Tls ? remote.TlsUrl("localhost", "?ca=" + scftest::TlsCertificates::Get().Path("ca.pem"))
                : remote.Url();
    Probe transport;
    ASSERT_EQ(ConnectWithFlow(transport, port, c.m_Flow), SCF_SUCCESS)
        << port << ": " << platform::GetLastError();
    const termios far = remote.Pty().PeerAttributes();
    EXPECT_EQ(far.c_cflag & CRTSCTS, c.m_ControlFlags);
    EXPECT_EQ(far.c_iflag & (IXON | IXOFF), c.m_InputFlags);
    EXPECT_EQ(remote.Pty().PeerSpeed(), 38400u);
}

INSTANTIATE_TEST_SUITE_P(Flows, RemoteSer2NetFlow,
                         ::testing::Values(FlowCase{"rtscts", "rtscts", false, CRTSCTS, 0},
                                           FlowCase{"xonxoff", "xonxoff", false, 0, IXON | IXOFF},
                                           FlowCase{"xonxoff over TLS", "xonxoff", true, 0, IXON | IXOFF}),
                         scftest::CaseName());

// ser2net knows no DSR flow control and answers with another value.
TEST(RemoteSer2NetFlowRefused, DsrDtrIsARefusedSettingAndNoPortIsHeld) {
    RemoteFixture remote;
    ASSERT_TRUE(remote.Start());
    Probe transport;
    EXPECT_EQ(ConnectWithFlow(transport, remote.Url(), "dsrdtr"), SCF_ERR_OPEN);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(transport.isConnected());
    Probe again;
    EXPECT_EQ(ConnectWithFlow(again, remote.Url(), "none"), SCF_SUCCESS) << "the port was left held";
}

}  // namespace
