/*
 * Tests how a transport's base hands received bytes to the host: framing by a check function, the
 * order of data and loss, and the wait when its buffer is full. A test puts bytes in a queue with
 * Arrive, the base pulls them through the ReadData override, and ReceivePacket returns them. The
 * parameterised tests run once with the base's thread started and once without it. Queue, loss
 * flag and read counter are shared with that thread, hence the mutex and the atomics. Connect
 * precedes StartThread, and both precede the first Receive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "FakeDevice.h"
#include "SCF.h"

namespace {

// A transport whose line is a queue the test fills; a read with nothing
// queued waits a little, as a real one would, then reports no data.
class QueueTransport : public SCF {
public:
    // Stopped here because the base's thread calls this class's ReadData, which uses the mutex and
    // queue that are destroyed right after this body.
    ~QueueTransport() override { StopThread(); }

    void Arrive(const std::string& bytes) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Line.insert(m_Line.end(), bytes.begin(), bytes.end());
    }
    // Queued bytes stay in m_Line, but ReadData looks at the flag first, so they are out of reach
    // until Renew.
    void Lose() { m_Lost = true; }
    void Renew() { m_Lost = false; }
    int Reads() const { return m_Reads; }

protected:
    int ReadData(char* buffer, unsigned long length, unsigned long timeout) override {
        // Counted before the loss check, so that reads of a lost device show up in Reads() too.
        ++m_Reads;
        if (m_Lost) {
            PassiveDisconnected();
            return SCF_ERR_NOTCONNECTED;
        }
        {
            // The lock ends with this block, before the sleep, so Arrive is not held up by an idle
            // reader.
            std::lock_guard<std::mutex> guard(m_Mutex);
            unsigned long n = 0;
            while (n < length && !m_Line.empty()) {
                buffer[n++] = m_Line.front();
                m_Line.pop_front();
            }
            if (n > 0) return static_cast<int>(n);
        }
        // Sleeps 2 ms at most: a timeout of 500 gives 2, a timeout of 1 gives 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<unsigned long>(timeout, 2)));
        return SCF_ERR_NODATA;
    }

private:
    std::mutex m_Mutex;
    std::deque<char> m_Line;
    std::atomic<bool> m_Lost{false};
    std::atomic<int> m_Reads{0};
};

// Packets are a length byte followed by that many bytes; '#' is line noise.
_Packet_Result LengthPrefixed(const char* data, unsigned long length, unsigned long& out) {
    // Reads the first byte unchecked, so the caller must hold at least one.
    if (data[0] == '#') {
        out = 1;
        return SCF_PACKET_DROP;
    }
    // The cast keeps lengths from 0x80 up positive where char is signed. A first byte of 3 gives a
    // total of 4, and until 4 bytes are held the packet is incomplete and `out` is left untouched.
    const unsigned long total = 1 + static_cast<unsigned char>(data[0]);
    if (length < total) return SCF_PACKET_INCOMPLETE;
    out = total;
    return SCF_PACKET_COMPLETE;
}

// As LengthPrefixed, but '!' says to drop more than can have arrived.
_Packet_Result DropsTooMuch(const char* data, unsigned long length, unsigned long& out) {
    if (data[0] != '!') return LengthPrefixed(data, length, out);
    // With "!!" held, length is 2 and the drop asked for is 102.
    out = length + 100;
    return SCF_PACKET_DROP;
}

// The parameter says who reads the line: true starts the base's thread, false leaves the reading
// to the ReceivePacket call.
class ReceivePacketTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fake::FakeDevice::Instance().Reset();
        m_Transport = std::make_unique<QueueTransport>();
    }
    void Connect(PacketCheckFunc check) {
        ResDataObject config;
        ASSERT_EQ(m_Transport->Connect(config, check, SCF_TRANSFER_PACKET, 0), SCF_SUCCESS);
        if (GetParam()) {
            ASSERT_TRUE(m_Transport->StartThread());
        }
    }
    // Gives the bytes as text, or "code N" for a result of zero or less, so one comparison covers
    // data and errors. `size` may not exceed the 256 bytes of the local buffer.
    std::string Receive(unsigned long size = 64, unsigned long timeout = 500) {
        char buffer[256];
        int got = m_Transport->ReceivePacket(buffer, size, timeout);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "code " + std::to_string(got);
    }

    std::unique_ptr<QueueTransport> m_Transport;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(CallerAndBaseThread, ReceivePacketTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BaseThread" : "CallerThread"; });

TEST_P(ReceivePacketTest, WithoutACheckFunctionHandsOutWhatHasArrived) {
    Connect(nullptr);
    m_Transport->Arrive("hello");
    EXPECT_EQ(Receive(), "hello");
    m_Transport->Arrive("0123456789");
    EXPECT_EQ(Receive(4), "0123") << "never more than the buffer holds";
    EXPECT_EQ(Receive(), "456789");
    EXPECT_EQ(Receive(64, 30), "code -88");
}

TEST_P(ReceivePacketTest, FramesPacketsDropsNoiseAndKeepsAPacketTooLargeForTheBuffer) {
    Connect(LengthPrefixed);
    // The literals are split because a hex escape would swallow a following a to f as further
    // digits. The line holds two noise bytes, then packets of 4, 3 and 6 bytes.
    m_Transport->Arrive(
        "##\x03"
        "abc\x02"
        "de\x05"
        "fghij");
    EXPECT_EQ(Receive(),
              "\x03"
              "abc");
    EXPECT_EQ(Receive(),
              "\x02"
              "de");
    // The packet is 6 bytes with its length byte: 3 is too small, and the 6 of the next call fits
    // exactly.
    EXPECT_EQ(Receive(3), "code " + std::to_string(SCF_ERR_PACKET_TOO_LARGE));
    EXPECT_EQ(Receive(6),
              "\x05"
              "fghij")
        << "the large packet stayed queued";
    // A length byte of 4 needs 5 bytes in all; 3 are here, and "cd" completes them.
    m_Transport->Arrive(
        "\x04"
        "ab");
    EXPECT_EQ(Receive(64, 30), "code -88") << "an incomplete packet is not handed out";
    m_Transport->Arrive("cd");
    EXPECT_EQ(Receive(),
              "\x04"
              "abcd");
}

// A drop is of what is held: bytes that arrive after it are not owed to it.
TEST_P(ReceivePacketTest, ADropLargerThanWhatIsHeldDropsOnlyWhatIsHeld) {
    Connect(DropsTooMuch);
    m_Transport->Arrive("!!");
    EXPECT_EQ(Receive(64, 30), "code -88");
    // If the 100 bytes dropped in excess were still owed, this packet would vanish.
    m_Transport->Arrive(
        "\x02"
        "de");
    EXPECT_EQ(Receive(),
              "\x02"
              "de");
}

TEST_P(ReceivePacketTest, PacketsReceivedBeforeALostDeviceAreHandedOutFirst) {
    Connect(nullptr);
    m_Transport->Arrive("last words");
    if (GetParam()) {
        // Let the base's thread take the bytes before the device goes.
        EXPECT_EQ(Receive(4), "last");
        m_Transport->Lose();
        EXPECT_EQ(Receive(), " words");
    } else {
        // Taken before Lose, since a lost transport no longer gives out what is queued.
        EXPECT_EQ(Receive(), "last words");
        m_Transport->Lose();
    }
    EXPECT_EQ(Receive(), "code -94");
    EXPECT_EQ(Receive(), "code -94");
    EXPECT_EQ(m_Transport->GetPassiveDisconnectCount(), 1u) << "the base was told more than once";
}

// The transport tells the base of a loss on every read that finds it; the
// host hears of it once, and the base reads no more until the next Connect.
TEST_P(ReceivePacketTest, ALossIsLatchedUntilTheNextConnect) {
    Connect(nullptr);
    m_Transport->Lose();
    EXPECT_EQ(Receive(), "code -94");
    // Taken after the loss was reported, so any later read of the device changes the count.
    const int reads = m_Transport->Reads();
    EXPECT_EQ(m_Transport->GetPassiveDisconnectCount(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Receive(64, 20), "code -94");
    EXPECT_EQ(m_Transport->Reads(), reads) << "the base read a lost device again";
    EXPECT_EQ(m_Transport->GetPassiveDisconnectCount(), 1u);

    // Connect below starts the thread again, so the earlier one gets up to a second (200 times 5
    // ms) to end while the device is still lost.
    for (int i = 0; i < 200 && m_Transport->IsThreadRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_Transport->Renew();
    Connect(nullptr);
    m_Transport->Arrive("again");
    EXPECT_EQ(Receive(), "again") << "a new Connect clears the latched loss";
}

TEST_P(ReceivePacketTest, AClosedChannelReportsNotConnected) {
    Connect(nullptr);
    m_Transport->Disconnect();
    EXPECT_FALSE(m_Transport->IsThreadRunning());
    EXPECT_EQ(Receive(), "code -94");
}

TEST(ReceivePacketThreadTest, AFullBufferMakesTheThreadWaitForTheHostAndDropsNothing) {
    fake::FakeDevice::Instance().Reset();
    QueueTransport transport;
    ResDataObject config;
    ASSERT_EQ(transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    std::string sent;
    // The pattern repeats every 23 bytes, so a block out of place shows: one shifted by 4096 bytes
    // would be off by 2 letters.
    for (unsigned long i = 0; i < SCF::kReceiveBufferSize * 3; ++i)
        sent.push_back(static_cast<char>('a' + i % 23));
    transport.Arrive(sent);
    ASSERT_TRUE(transport.StartThread());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread fills the buffer and waits
    std::string received;
    std::vector<char> buffer(7000);
    while (received.size() < sent.size()) {
        int got = transport.ReceivePacket(buffer.data(), static_cast<unsigned long>(buffer.size()), 1000);
        // Ends the test when nothing comes within the timeout; otherwise a lost byte would keep
        // the loop running for good.
        ASSERT_GT(got, 0) << "after " << received.size() << " bytes";
        received.append(buffer.data(), static_cast<size_t>(got));
    }
    EXPECT_EQ(received, sent);
}

TEST(ReceivePacketThreadTest, TheThreadEndsOnceTheDeviceIsLostAndDestructionStopsIt) {
    fake::FakeDevice::Instance().Reset();
    auto transport = std::make_unique<QueueTransport>();
    ResDataObject config;
    ASSERT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    ASSERT_TRUE(transport->StartThread());
    transport->Lose();
    for (int i = 0; i < 200 && transport->IsThreadRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(transport->IsThreadRunning());
    const int reads = transport->Reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(transport->Reads(), reads) << "the thread kept reading a lost device";
    // No ReceivePacket was called here, so the thread alone found the loss and reported it.
    EXPECT_EQ(transport->GetPassiveDisconnectCount(), 1u);

    // A running thread is stopped by destruction before the transport's part goes.
    auto running = std::make_unique<QueueTransport>();
    ASSERT_EQ(running->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    ASSERT_TRUE(running->StartThread());
    running.reset();
}
