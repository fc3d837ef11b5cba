// The plug-in end to end on pseudo-terminal pairs: the test holds the master
// side and plays the peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "ComConfig.h"
#include "LoadedPlugin.h"
#include "NamedCases.h"
#include "OpenDescriptors.h"
#include "PtyPair.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scftest::OpenDescriptors;
using scftest::PtyPair;

namespace {

using Probe = scftest::TransportProbe;

// Leaves the line settings to ComConfig's defaults. The 9600 baud and one stop bit checked in the
// first test come from there.
int Connect(SCF& transport, const std::string& port) {
    ResDataObject config = scftest::ComConfig(port);
    return transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
}

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

TEST(PtyTransportTest, TheTypicalRoadThroughTheLoadedPlugin) {
    // Counted outside the inner block, so the plug-in and the pseudo-terminal pair are gone again
    // before the second count and only a leak can make the two differ.
    const int descriptorsBefore = OpenDescriptors();
    {
        scftest::LoadedPlugin plugin(SERIALSCF_PLUGIN_PATH);
        ASSERT_TRUE(plugin.Found()) << "the entry points are not exported by name";
        PtyPair pty;
        SCF* transport = plugin.Get();
        EXPECT_FALSE(transport->isConnected());
        EXPECT_STREQ(transport->GetConnectionType(), "COM");

        ASSERT_EQ(Connect(*transport, pty.SlavePath()), SCF_SUCCESS);
        EXPECT_TRUE(transport->isConnected());
        EXPECT_EQ(pty.PeerSpeed(), 9600u);
        EXPECT_EQ(pty.PeerAttributes().c_cflag & CSTOPB, 0u) << "one stop bit";
        // The name is com, one backslash, the letter s and then the port: /dev/pts/3 would give
        // com\s/dev/pts/3.
        EXPECT_EQ(std::string(transport->GetName()), "com\\s" + pty.SlavePath());

        SCFPacket packet("hello, world", 12);
        EXPECT_EQ(transport->SendPacket(&packet, 1000), 12);
        EXPECT_EQ(pty.ReadExactly(12), "hello, world");
        EXPECT_EQ(pty.ReadFor(50ms), "") << "more than the packet went out";

        ASSERT_TRUE(pty.WriteAll("12345"));
        // Lets all five bytes reach the slave side first. A read that starts on an empty queue
        // waits for a single byte and could return fewer than 5.
        std::this_thread::sleep_for(20ms);
        char buffer[256];
        auto start = Clock::now();
        ASSERT_EQ(transport->ReceivePacket(buffer, sizeof buffer, 100), 5);
        EXPECT_EQ(std::string(buffer, 5), "12345");
        EXPECT_LT(MillisecondsSince(start), 50) << "queued bytes were not returned at once";

        start = Clock::now();
        EXPECT_EQ(transport->ReceivePacket(buffer, sizeof buffer, 100), SCF_ERR_NODATA);
        // The lower limit stays a little under the timeout of 100 because the measured time is cut
        // to whole milliseconds. The upper one leaves room for a busy machine.
        EXPECT_GE(MillisecondsSince(start), 95);
        EXPECT_LT(MillisecondsSince(start), 400);

        // Closing the master hangs up the line. From here a read must report a lost device, not
        // the silence that gave SCF_ERR_NODATA just above.
        pty.CloseMaster();
        EXPECT_EQ(transport->ReceivePacket(buffer, sizeof buffer, 100), SCF_ERR_NOTCONNECTED);
        EXPECT_EQ(transport->GetPassiveDisconnectCount(), 1u);
        // The transport tells the base on every read that finds the loss: a
        // second notification means the base read the lost device again.
        EXPECT_EQ(transport->ReceivePacket(buffer, sizeof buffer, 100), SCF_ERR_NOTCONNECTED);
        EXPECT_EQ(transport->GetPassiveDisconnectCount(), 1u) << "the base did not keep the loss it was told";

        transport->Disconnect();
        EXPECT_FALSE(transport->isConnected());
        // The object goes back through the plug-in that made it while that plug-in is still
        // loaded, since the code that destroys it lives there.
        plugin.Release(transport);
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a descriptor was left open";
}

TEST(PtyTransportTest, ReadDataDrainsWhatIsQueuedOrWaitsForOneByte) {
    PtyPair pty;
    Probe transport;
    ASSERT_EQ(Connect(transport, pty.SlavePath()), SCF_SUCCESS);
    char buffer[256];

    ASSERT_TRUE(pty.WriteAll(std::string(300, 'q')));
    std::this_thread::sleep_for(20ms);
    // The first read is limited by the buffer, 256 of the 300 bytes, and the second by the queue,
    // which still holds 300 - 256 = 44.
    EXPECT_EQ(transport.ReadData(buffer, sizeof buffer, 100), 256);
    EXPECT_EQ(transport.ReadData(buffer, sizeof buffer, 100), 44);

    // A byte arriving while the read waits completes it at once.
    std::thread peer([&] {
        // The delay lets the main thread enter its read first, so that the byte arrives during the
        // wait and is not already queued.
        std::this_thread::sleep_for(30ms);
        pty.WriteAll("z");
    });
    auto start = Clock::now();
    EXPECT_EQ(transport.ReadData(buffer, sizeof buffer, 2000), 1);
    EXPECT_EQ(buffer[0], 'z');
    // Far below the 2000 ms allowed, so the byte must have ended the wait.
    EXPECT_LT(MillisecondsSince(start), 1000);
    peer.join();

    start = Clock::now();
    EXPECT_EQ(transport.ReadData(buffer, sizeof buffer, 0), SCF_ERR_NODATA);
    EXPECT_LT(MillisecondsSince(start), 100) << "a timeout of 0 waits 1 ms";
    EXPECT_EQ(transport.GetPassiveDisconnectCount(), 0u);
}

// One row of line settings. m_StopBits is the code placed in the config: 0 for one stop bit, 1 for
// one and a half, 2 for two. A terminal has a single flag for this, CSTOPB, so codes 1 and 2 must
// both set it.
struct LineCase {
    const char* m_Name;
    unsigned long m_Baud;
    unsigned long m_StopBits;
    bool m_TwoStopBits;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.m_Name; }

class PtyLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(PtyLineTest, LineSettingsReachTheTerminal) {
    const LineCase& c = GetParam();
    // The skip drops the whole row, so on that layer the one and a half stop bits of this row are
    // not checked either.
    if (SCF_GENERIC_POSIX && c.m_Baud == 250000) {
        GTEST_SKIP() << "the generic POSIX layer sets only the speeds that have a B-code";
    }
    PtyPair pty;
    Probe transport;
    ResDataObject config = scftest::ComConfig(pty.SlavePath(), c.m_Baud, c.m_StopBits);
    ASSERT_EQ(transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    EXPECT_EQ(pty.PeerSpeed(), c.m_Baud);
    EXPECT_EQ((pty.PeerAttributes().c_cflag & CSTOPB) != 0, c.m_TwoStopBits);
}

INSTANTIATE_TEST_SUITE_P(Lines, PtyLineTest,
                         ::testing::Values(LineCase{"9600 one stop bit", 9600, 0, false},
                                           LineCase{"115200 two stop bits", 115200, 2, true},
                                           LineCase{"250000 one and a half stop bits", 250000, 1, true},
                                           LineCase{"1200 one stop bit", 1200, 0, false}),
                         scftest::CaseName());

// The ports a Connect cannot open, each with the cause it must leave behind.
enum class Unopenable { Missing, RegularFile, Directory, NotATerminal, HeldByAnother };

// One port that cannot be opened, with the error that GetLastError() must give once Connect has
// failed.
struct UnopenableCase {
    const char* m_Name;
    Unopenable m_Port;
    platform::DWORD m_Error;
};
void PrintTo(const UnopenableCase& c, std::ostream* out) { *out << c.m_Name; }

// Prepares a port held by another transport and an empty regular file for each case, whichever of
// them the case needs. The held port is a real open by m_Holder, so the refusal comes from the
// terminal itself.
class PtyUnopenableTest : public ::testing::TestWithParam<UnopenableCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(Connect(m_Holder, m_Held.SlavePath()), SCF_SUCCESS);
        // Replaces the six X characters in m_File with a unique name, in place, which is why the
        // member is a writable array. Each test has a new fixture and so starts from the unchanged
        // template.
        const int fd = ::mkstemp(m_File);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Runs even if SetUp stopped at a failed assertion. If no file was made by then, unlink finds
    // nothing under the template name and its result is ignored.
    void TearDown() override { ::unlink(m_File); }

    std::string PortOf(Unopenable port) const {
        switch (port) {
            case Unopenable::Missing: return "/dev/serialscf-no-such-port";
            case Unopenable::RegularFile: return m_File;
            case Unopenable::Directory: return "/tmp";
            case Unopenable::NotATerminal: return "/dev/null";
            case Unopenable::HeldByAnother: return m_Held.SlavePath();
        }
        // Reached only by a value outside the enumeration, since each named port returns above.
        return std::string();
    }

    PtyPair m_Held;
    // Declared after m_Held so that it is destroyed first: the holder closes its side before the
    // pair itself goes.
    Probe m_Holder;
    char m_File[32] = "/tmp/serialscf-regular-XXXXXX";
};

TEST_P(PtyUnopenableTest, APortThatCannotBeOpenedGivesOpenWithTheCause) {
    const std::string port = PortOf(GetParam().m_Port);
    // Taken after SetUp, so the held pair and its holder are in both counts and the comparison
    // sees only what the failed Connect left open.
    const int descriptorsBefore = OpenDescriptors();
    {
        Probe transport;
        EXPECT_EQ(Connect(transport, port), SCF_ERR_OPEN) << port;
        // Read directly after the Connect, because a later platform call could replace the error.
        EXPECT_EQ(platform::GetLastError(), GetParam().m_Error) << port;
        EXPECT_FALSE(transport.isConnected());
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PtyUnopenableTest,
    ::testing::Values(
        UnopenableCase{"missing", Unopenable::Missing, platform::ERROR_FILE_NOT_FOUND},
        UnopenableCase{"a regular file", Unopenable::RegularFile, platform::ERROR_NOT_SUPPORTED},
        UnopenableCase{"a directory", Unopenable::Directory, platform::ERROR_NOT_SUPPORTED},
        UnopenableCase{"not a terminal", Unopenable::NotATerminal, platform::ERROR_NOT_SUPPORTED},
        UnopenableCase{"held by another", Unopenable::HeldByAnother, platform::ERROR_ACCESS_DENIED}),
    scftest::CaseName());

TEST(PtyTransportTest, ConnectAgainReleasesTheHeldPortAndReconnectsAfterALoss) {
    PtyPair first;
    PtyPair second;
    Probe transport;
    ASSERT_EQ(Connect(transport, first.SlavePath()), SCF_SUCCESS);
    // Since a port is held exclusively, as the last lines of this test show, this open can succeed
    // only if Connect first gives up the one the same transport already holds.
    ASSERT_EQ(Connect(transport, first.SlavePath()), SCF_SUCCESS) << "the earlier open still held the port";
    first.CloseMaster();
    char buffer[16];
    EXPECT_EQ(transport.ReadData(buffer, sizeof buffer, 50), SCF_ERR_NOTCONNECTED);
    // No Disconnect comes between the loss and this call: Connect itself must drop the dead device
    // before it opens the new one.
    ASSERT_EQ(Connect(transport, second.SlavePath()), SCF_SUCCESS);
    EXPECT_EQ(transport.SendPacket("ok", 2, 1000), 2);
    EXPECT_EQ(second.ReadExactly(2), "ok");
    Probe other;
    EXPECT_EQ(Connect(other, second.SlavePath()), SCF_ERR_OPEN) << "the port is not held exclusively";
}

// Sets very short waits against bytes that arrive one by one, so that many arrivals fall near the
// end of a wait. A byte taken by a read that is just being given up must still be returned.
TEST(PtyTransportTest, ATrickleOfSingleBytesReadWithShortWaitsLosesNothing) {
    PtyPair pty;
    Probe transport;
    ASSERT_EQ(Connect(transport, pty.SlavePath()), SCF_SUCCESS);
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::string sent;
    // The pattern runs through 53 different characters, from A to u, so a lost or doubled byte
    // shifts everything behind it and shows in the comparison.
    for (int i = 0; i < 1500; ++i) sent.push_back(static_cast<char>('A' + i % 53));
    std::thread peer([&] {
        std::mt19937 random(seed);
        for (char byte : sent) {
            pty.WriteAll(&byte, 1);
            // About one byte in four is followed by a pause of up to 1.5 ms, the same scale as the
            // reader's timeouts of 0 to 2 ms.
            if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
        }
    });
    std::string received;
    // The reader has its own generator because one std::mt19937 must not be used by two threads at
    // once. Each read asks for 1 to 8 bytes.
    std::mt19937 random(seed + 1);
    char buffer[8];
    // Ends the loop if a byte was lost. Without it the reader would wait for the missing byte
    // forever.
    const auto deadline = Clock::now() + 20s;
    while (received.size() < sent.size() && Clock::now() < deadline) {
        int got = transport.ReadData(buffer, 1 + random() % sizeof buffer, random() % 3);
        if (got > 0) received.append(buffer, static_cast<size_t>(got));
        ASSERT_TRUE(got > 0 || got == SCF_ERR_NODATA) << got;
    }
    peer.join();
    EXPECT_EQ(received, sent) << "seed " << seed;
}

TEST(PtyTransportTest, OneThreadSendsWhileAnotherReadsNothingLostOrDoubled) {
    PtyPair pty;
    Probe transport;
    ASSERT_EQ(Connect(transport, pty.SlavePath()), SCF_SUCCESS);
    std::string outbound;
    std::string inbound;
    for (int i = 0; i < 48 * 1024; ++i) {
        // The two directions carry different patterns, with values 0 to 250 and 0 to 240, so bytes
        // that crossed over would be noticed. Zero, line ends and control characters are among
        // them, and a terminal that translated or swallowed these would fail the test.
        outbound.push_back(static_cast<char>(i * 7 % 251));
        inbound.push_back(static_cast<char>(i * 13 % 241));
    }
    std::string peerReceived;
    std::thread peer([&] {
        std::size_t offered = 0;
        char chunk[4096];
        const auto deadline = Clock::now() + 30s;
        while ((peerReceived.size() < outbound.size() || offered < inbound.size()) &&
               Clock::now() < deadline) {
            // Offering and reading take turns in small steps, so a full buffer in one direction
            // cannot keep the peer from serving the other.
            if (offered < inbound.size()) {
                std::size_t piece = std::min<std::size_t>(512, inbound.size() - offered);
                if (pty.WriteAll(inbound.data() + offered, piece, 50ms)) offered += piece;
            }
            std::size_t got = pty.ReadSome(chunk, sizeof chunk, 1ms);
            peerReceived.append(chunk, got);
        }
    });
    std::thread sender([&] {
        // The 49152 bytes go out as 70 pieces of 700 and a last one of 152.
        for (std::size_t at = 0; at < outbound.size(); at += 700) {
            unsigned long piece =
                static_cast<unsigned long>(std::min<std::size_t>(700, outbound.size() - at));
            // Alternating timeouts make both threads rewrite the device's timeouts.
            ASSERT_EQ(transport.SendPacket(outbound.data() + at, piece, 1000 + at % 2),
                      static_cast<int>(piece));
        }
    });
    std::string received;
    char buffer[1024];
    const auto deadline = Clock::now() + 30s;
    unsigned long wait = 20;
    while (received.size() < inbound.size() && Clock::now() < deadline) {
        // The wait switches between 20 and 21 ms, so reads that find an empty queue keep changing
        // the read timeout while the other thread is sending.
        int got = transport.ReadData(buffer, sizeof buffer, wait++ % 2 + 20);
        if (got > 0) received.append(buffer, static_cast<size_t>(got));
    }
    // Both threads are joined before the comparison because peerReceived is written by the peer
    // without a lock.
    sender.join();
    peer.join();
    // Compared inside EXPECT_TRUE so that a failure reports two sizes and does not print strings
    // of 48 KB.
    EXPECT_TRUE(received == inbound) << "received " << received.size() << " of " << inbound.size();
    EXPECT_TRUE(peerReceived == outbound)
        << "peer received " << peerReceived.size() << " of " << outbound.size();
}
