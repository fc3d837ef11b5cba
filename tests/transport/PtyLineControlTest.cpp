// The line-control keys end to end on pseudo-terminal pairs: the flow control
// a Connect asks for as the far end's termios shows it, XON/XOFF holding and
// releasing the transport's output, and what a pseudo-terminal cannot do.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ComConfig.h"
#include "NamedCases.h"
#include "PtyPair.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

using namespace std::chrono_literals;
using scftest::PtyPair;
using Probe = scftest::TransportProbe;

namespace {

using Keys = std::vector<std::pair<const char*, const char*>>;

int Connect(Probe& transport, const std::string& port, const Keys& keys) {
    ResDataObject config = scftest::ComConfig(port);
    for (const auto& key : keys) config.Add(key.first, key.second);
    return transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
}

struct FlowCase {
    const char* m_Name;
    const char* m_Flow;
    tcflag_t m_ControlFlags;  // of CRTSCTS
    tcflag_t m_InputFlags;    // of IXON and IXOFF
};
void PrintTo(const FlowCase& c, std::ostream* out) { *out << c.m_Name; }

class PtyFlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(PtyFlowTest, TheFarEndSeesTheFlowControlAskedFor) {
    const FlowCase& c = GetParam();
    PtyPair pty;
    // Start and stop characters a last user may have left; XON/XOFF sets its own.
    termios before = pty.PeerAttributes();
    before.c_cc[VSTART] = 0x01;
    before.c_cc[VSTOP] = 0x02;
    ASSERT_TRUE(pty.SetPeerAttributes(before));
    Probe transport;
    ASSERT_EQ(Connect(transport, pty.SlavePath(), {{"flowcontrol", c.m_Flow}}), SCF_SUCCESS);
    const termios after = pty.PeerAttributes();
    EXPECT_EQ(after.c_cflag & CRTSCTS, c.m_ControlFlags);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), c.m_InputFlags);
    if (c.m_InputFlags != 0) {
        EXPECT_EQ(after.c_cc[VSTART], 0x11);
        EXPECT_EQ(after.c_cc[VSTOP], 0x13);
    }
    // The settings of every Connect are made as well.
    EXPECT_EQ(pty.PeerSpeed(), 9600u);
}

INSTANTIATE_TEST_SUITE_P(Flows, PtyFlowTest,
                         ::testing::Values(FlowCase{"none", "none", 0, 0},
                                           FlowCase{"rtscts", "rtscts", CRTSCTS, 0},
                                           FlowCase{"xonxoff", "xonxoff", 0, IXON | IXOFF},
                                           FlowCase{"in any case", "XONXOFF", 0, IXON | IXOFF}),
                         scftest::CaseName());

// Flow control asked for once is cleared by a later Connect that asks for none.
TEST(PtyLineControlTest, ALaterConnectWithNoneClearsTheFlowControl) {
    PtyPair pty;
    Probe transport;
    ASSERT_EQ(Connect(transport, pty.SlavePath(), {{"flowcontrol", "xonxoff"}}), SCF_SUCCESS);
    termios left = pty.PeerAttributes();
    left.c_cflag |= CRTSCTS;
    ASSERT_TRUE(pty.SetPeerAttributes(left));
    ASSERT_EQ(Connect(transport, pty.SlavePath(), {{"flowcontrol", "none"}}), SCF_SUCCESS);
    EXPECT_EQ(pty.PeerAttributes().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(pty.PeerAttributes().c_iflag & (IXON | IXOFF), 0u);
}

TEST(PtyLineControlTest, XoffHoldsTheOutputAndXonReleasesItWithNothingLost) {
    PtyPair pty;
    Probe transport;
    ASSERT_EQ(Connect(transport, pty.SlavePath(), {{"flowcontrol", "xonxoff"}}), SCF_SUCCESS);
    ASSERT_TRUE(pty.WriteAll("\x13"));
    std::this_thread::sleep_for(20ms);  // the line discipline has taken the XOFF
    const std::string packet = "held back until XON";
    int sent = 0;
    std::thread sender([&] { sent = transport.SendPacket(packet.data(), packet.size(), 1000); });
    EXPECT_EQ(pty.ReadFor(300ms), "") << "bytes went out while the far end said XOFF";
    ASSERT_TRUE(pty.WriteAll("\x11"));
    EXPECT_EQ(pty.ReadExactly(packet.size()), packet);
    sender.join();
    EXPECT_EQ(sent, static_cast<int>(packet.size()));
    EXPECT_EQ(pty.ReadFor(50ms), "") << "more than the packet went out";
}

// A pseudo-terminal has no modem lines: it cannot show DTR or RTS, and the
// kernel refuses to set them (their calls are proved over the fake device,
// LineKeysTest.cpp). A Connect that asks for a line says so and holds nothing;
// DSR/DTR flow control, which termios has no flag for, is refused alike.
struct RefusedCase {
    const char* m_Name;
    const char* m_Key;
    const char* m_Value;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.m_Name; }

class PtyRefusedLineTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PtyRefusedLineTest, FailsTheConnectNamingTheCauseAndHoldsNothing) {
    const RefusedCase& c = GetParam();
    PtyPair pty;
    Probe transport;
    EXPECT_EQ(Connect(transport, pty.SlavePath(), {{c.m_Key, c.m_Value}}), SCF_ERR_OPEN);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(transport.isConnected());
    Probe other;
    EXPECT_EQ(Connect(other, pty.SlavePath(), {}), SCF_SUCCESS) << "the port was left held";
}

INSTANTIATE_TEST_SUITE_P(Lines, PtyRefusedLineTest,
                         ::testing::Values(RefusedCase{"dtr on", "dtr", "on"},
                                           RefusedCase{"dtr off", "dtr", "off"},
                                           RefusedCase{"rts off", "rts", "off"},
                                           RefusedCase{"dsrdtr", "flowcontrol", "dsrdtr"}),
                         scftest::CaseName());

}  // namespace
