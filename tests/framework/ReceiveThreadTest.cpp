// The base's reading thread with a transport that waits as the serial one
// does: until a byte arrives or the read record's event is set. The base
// wakes it to stop it, and a loss reported from elsewhere reaches a waiting
// receiver without the thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "Elapsed.h"
#include "FakeDevice.h"
#include "PlatformConstants.h"
#include "SCF.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Reads nothing, ever: each read waits its whole timeout (at most 3 s) unless the read
// record's event is set (a read starts by resetting it, as ReadFile does). A
// send finds the device gone and says so, as a transport may.
class SilentLineTransport : public SCF {
public:
    ~SilentLineTransport() override { StopThread(); }

    int SendPacket(const char*, unsigned long, unsigned long) override {
        PassiveDisconnected();
        return SCF_ERR_NOTCONNECTED;
    }
    bool InRead() const { return m_InRead.load(); }

protected:
    int ReadData(char*, unsigned long, unsigned long timeout) override {
        platform::ResetEvent(m_ReadOverlapped.hEvent);
        m_InRead = true;
        // Capped, so that a stop that does not wake it fails the test rather than hangs it.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(std::min(timeout, 3000ul));
        while (Clock::now() < deadline &&
               platform::WaitForSingleObject(m_ReadOverlapped.hEvent, 0) != WAIT_OBJECT_0) {
            std::this_thread::sleep_for(1ms);
        }
        m_InRead = false;
        return SCF_ERR_NODATA;
    }

private:
    std::atomic<bool> m_InRead{false};
};

}  // namespace

TEST(ReceiveThreadTest, ALossASendFindsWakesAWaitingReceiverAndTheStopWakesTheThread) {
    fake::FakeDevice::Instance().Reset();
    SilentLineTransport transport;
    ResDataObject config;
    ASSERT_EQ(transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    ASSERT_TRUE(transport.StartThread());
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        transport.SendPacket("x", 1, 1000);
    });
    char buffer[16];
    Clock::time_point start = Clock::now();
    const int got = transport.ReceivePacket(buffer, sizeof buffer, 5000);
    const long waited = scftest::MillisecondsSince(start);
    sender.join();
    EXPECT_EQ(got, SCF_ERR_NOTCONNECTED);
    EXPECT_LT(waited, 1000) << "the receiver waited for its timeout, not for the loss";

    // The thread still sits in its read of the silent line; the stop ends it.
    EXPECT_TRUE(transport.InRead());
    start = Clock::now();
    transport.StopThread();
    EXPECT_LT(scftest::MillisecondsSince(start), 1000) << "the stop waited for the thread's read to time out";
    EXPECT_FALSE(transport.IsThreadRunning());
}
