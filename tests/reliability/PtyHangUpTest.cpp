// The peer hangs up at each point of use: during a send, while a read waits,
// between calls. Nothing crashes; every read reports the loss and tells the
// base; the transport lets the device go and connects anew.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "PtySupport.h"

using reliability::ConnectTo;
using scftest::OpenDescriptors;

namespace {

class PtyHangUp : public ::testing::Test {
protected:
    void SetUp() override {
        m_Host = scftest::NewProbe();
        m_Descriptors = OpenDescriptors();
        m_Pty = std::make_unique<scftest::PtyPair>();
        ASSERT_EQ(ConnectTo(*m_Host, m_Pty->SlavePath()), SCF_SUCCESS);
    }

    void TearDown() override { m_Host.reset(); }

    void HangUpSoon() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_Pty->CloseMaster();
    }

    // What every scenario ends with once the line is gone.
    void ExpectLossHandled() {
        char buffer[16];
        for (int read = 0; read < 2; ++read) {
            const unsigned long toldBefore = m_Host->GetPassiveDisconnectCount();
            EXPECT_EQ(m_Host->ReadData(buffer, sizeof buffer, 200), SCF_ERR_NOTCONNECTED) << "read " << read;
            EXPECT_EQ(m_Host->GetPassiveDisconnectCount(), toldBefore + 1) << "read " << read;
        }
        // Only a read finds the loss: a send fails, and the device stays held.
        EXPECT_EQ(m_Host->SendPacket("x", 1, 1000), SCF_ERR_SEND);
        EXPECT_TRUE(m_Host->isConnected());
        m_Host->Disconnect();
        EXPECT_FALSE(m_Host->isConnected());
        m_Pty.reset();
        EXPECT_EQ(OpenDescriptors(), m_Descriptors) << "the lost device's descriptor was kept";

        scftest::PtyPair fresh;
        ASSERT_EQ(ConnectTo(*m_Host, fresh.SlavePath()), SCF_SUCCESS);
        EXPECT_EQ(m_Host->SendPacket("ok", 2, 1000), 2);
        EXPECT_EQ(fresh.ReadExactly(2), "ok");
        ASSERT_TRUE(fresh.WriteAll("back"));
        std::string received;
        for (int read = 0; read < 20 && received.size() < 4; ++read) {
            const int got = m_Host->ReadData(buffer, sizeof buffer, 100);
            if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
        }
        EXPECT_EQ(received, "back");
        m_Host->Disconnect();
    }

    scftest::HeldProbe m_Host;
    int m_Descriptors = 0;
    std::unique_ptr<scftest::PtyPair> m_Pty;
};

TEST_F(PtyHangUp, BetweenCalls) {
    ASSERT_EQ(m_Host->SendPacket("x", 1, 1000), 1);
    m_Pty->CloseMaster();
    ExpectLossHandled();
}

TEST_F(PtyHangUp, WhileAReadWaits) {
    int waited = 0;
    std::thread reader([&] {
        char buffer[16];
        waited = m_Host->ReadData(buffer, sizeof buffer, 3000);
    });
    HangUpSoon();
    reader.join();
    EXPECT_TRUE(waited == SCF_ERR_NODATA || waited == SCF_ERR_NOTCONNECTED) << waited;
    EXPECT_EQ(m_Host->GetPassiveDisconnectCount(), waited == SCF_ERR_NOTCONNECTED ? 1u : 0u);
    ExpectLossHandled();
}

TEST_F(PtyHangUp, WhileTheBasesThreadReceives) {
    ASSERT_TRUE(m_Host->StartThread());
    HangUpSoon();
    char buffer[16];
    EXPECT_EQ(m_Host->ReceivePacket(buffer, sizeof buffer, 3000), SCF_ERR_NOTCONNECTED);
    ExpectLossHandled();
}

TEST_F(PtyHangUp, DuringASend) {
    // More than the line buffers while the peer reads nothing, so the send is
    // still going when the peer hangs up.
    const std::string large(1 << 20, 's');
    int sent = 0;
    std::thread sender(
        [&] { sent = m_Host->SendPacket(large.data(), static_cast<unsigned long>(large.size()), 1000); });
    HangUpSoon();
    sender.join();
    EXPECT_EQ(sent, SCF_ERR_SEND);
    EXPECT_EQ(m_Host->GetPassiveDisconnectCount(), 0u) << "a send never reports the device lost";
    ExpectLossHandled();
}

}  // namespace
