// When the base hands a packet over: as soon as it is whole, and never later
// than the caller's own timeout, however the bytes trickle in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Elapsed.h"
#include "FakeDevice.h"
#include "PlatformConstants.h"
#include "SCF.h"
#include "SerialDevice.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A line the test feeds from its own thread; a read waits, as a real one
// does, until bytes arrive or the whole timeout it was given has passed, so
// that a read given more time than the caller has left shows in the timing.
class TrickleTransport : public SCF {
public:
    ~TrickleTransport() override { StopThread(); }

    void Arrive(const std::string& bytes) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Line.insert(m_Line.end(), bytes.begin(), bytes.end());
        m_Arrived.notify_all();
    }

protected:
    int ReadData(char* buffer, unsigned long length, unsigned long timeout) override {
        // A read starts by resetting its record's event, as ReadFile does, and
        // ends early when the base sets it to stop the thread.
        platform::ResetEvent(m_ReadOverlapped.hEvent);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (m_Line.empty() && Clock::now() < deadline &&
               platform::WaitForSingleObject(m_ReadOverlapped.hEvent, 0) != WAIT_OBJECT_0) {
            m_Arrived.wait_for(lock, std::chrono::milliseconds(1));
        }
        unsigned long n = 0;
        while (n < length && !m_Line.empty()) {
            buffer[n++] = m_Line.front();
            m_Line.pop_front();
        }
        return n > 0 ? static_cast<int>(n) : SCF_ERR_NODATA;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::deque<char> m_Line;
};

_Packet_Result SixteenBytes(const char*, unsigned long length, unsigned long& out) {
    if (length < 16) return SCF_PACKET_INCOMPLETE;
    out = 16;
    return SCF_PACKET_COMPLETE;
}

}  // namespace

TEST(ReceiveTimingTest, TheBaseThreadHandsOverAWholePacketAtOnceNotAtTheDeadline) {
    fake::FakeDevice::Instance().Reset();
    TrickleTransport transport;
    ResDataObject config;
    ASSERT_EQ(transport.Connect(config, SixteenBytes, SCF_TRANSFER_PACKET, 0), SCF_SUCCESS);
    ASSERT_TRUE(transport.StartThread());
    std::thread peer([&] {
        std::this_thread::sleep_for(100ms);
        transport.Arrive(std::string(16, 'p'));
    });
    char buffer[64];
    const auto start = Clock::now();
    const int got = transport.ReceivePacket(buffer, sizeof buffer, 2000);
    const long took = scftest::MillisecondsSince(start);
    peer.join();
    EXPECT_EQ(got, 16);
    EXPECT_LT(took, 1000) << "the waiter was not woken when the packet became whole";
}

TEST(ReceiveTimingTest, InCallerModeATrickleOfPartialBytesDoesNotStretchTheTimeout) {
    fake::FakeDevice::Instance().Reset();
    TrickleTransport transport;
    ResDataObject config;
    ASSERT_EQ(transport.Connect(config, SixteenBytes, SCF_TRANSFER_PACKET, 0), SCF_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        // Ten bytes over two seconds: never a whole packet.
        for (int i = 0; i < 10 && !stop; ++i) {
            transport.Arrive("t");
            std::this_thread::sleep_for(200ms);
        }
    });
    char buffer[64];
    const auto start = Clock::now();
    const int got = transport.ReceivePacket(buffer, sizeof buffer, 500);
    const long took = scftest::MillisecondsSince(start);
    stop = true;
    peer.join();
    EXPECT_EQ(got, SCF_ERR_NODATA);
    EXPECT_GE(took, 490);
    EXPECT_LT(took, 1500) << "the wait outlasted the caller's timeout: a read was given more than was left";
}
