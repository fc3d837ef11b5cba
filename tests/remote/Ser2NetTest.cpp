// Remote ports through the plug-in against a real ser2net on 127.0.0.1,
// serving a pseudo-terminal whose master plays the device at the far end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "LoadedPlugin.h"
#include "NamedCases.h"
#include "RemoteSupport.h"
#include "SerialDevice.h"
#include "UniqueFd.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using scftest::ConnectTo;
using scftest::Probe;
using scftest::RemoteFixture;

// Collects what ReadData returns until `count` bytes came or `timeout` passed.
std::string ReadAll(Probe& transport, std::size_t count, std::chrono::milliseconds timeout = 3000ms,
                    unsigned long perRead = 100) {
    // The size is looked at before a read and not within it, so the result can be longer than
    // `count`, by up to a buffer less one byte. Callers compare the whole string, and so surplus
    // bytes make them fail. When the time runs out the result is simply short.
    std::string got;
    char buffer[4096];
    const auto deadline = Clock::now() + timeout;
    while (got.size() < count && Clock::now() < deadline) {
        const int read = transport.ReadData(buffer, sizeof buffer, perRead);
        // After a lost connection nothing more can come, so waiting for the deadline would be
        // pointless. Other results without data, such as a read that timed out, just lead to the
        // next try.
        if (read == SCF_ERR_NOTCONNECTED) break;
        if (read > 0) got.append(buffer, static_cast<std::size_t>(read));
    }
    return got;
}

TEST(RemoteSer2Net, TheTypicalRoadThroughTheLoadedPlugin) {
    // Counted before the fixture and the plug-in exist and again after the inner block has
    // destroyed both, so a descriptor leaked anywhere between shows. Whatever is declared outside
    // that block must not open one.
    const int descriptorsBefore = scftest::OpenDescriptors();
    {
        // Declared before the plug-in and so destroyed after it: the server is still there while
        // the client side is taken down.
        RemoteFixture remote;
        ASSERT_TRUE(remote.Start());
        scftest::LoadedPlugin plugin(SERIALSCF_PLUGIN_PATH);
        SCF* transport = plugin.Get();
        ASSERT_EQ(ConnectTo(*transport, remote.Url(), 115200), SCF_SUCCESS) << platform::GetLastError();
        EXPECT_TRUE(transport->isConnected());
        // The rate was given to the client alone. Seeing it at the pseudo-terminal shows that it
        // went through the server and was applied there.
        EXPECT_EQ(remote.Pty().PeerSpeed(), 115200u) << "the baud rate did not reach the far side";

        // The 0xFF is Telnet's IAC, which must be doubled on the wire and arrive as one byte. The
        // length is 7 + 1 + 6 = 14 and counts it once, as must the return value of SendPacket.
        SCFPacket packet("hello, \xff world", 14);
        EXPECT_EQ(transport->SendPacket(&packet, 1000), 14);
        EXPECT_EQ(remote.Pty().ReadExactly(14), "hello, \xff world");
        EXPECT_EQ(remote.Pty().ReadFor(50ms), "") << "more than the packet went out";

        // The literal is split because a hex escape takes all hex digits that follow: "\xff45"
        // would be read as one oversized character.
        ASSERT_TRUE(
            remote.Pty().WriteAll("12\xff"
                                  "45"));
        // The server forwards the bytes as they come, maybe in several packets.
        char buffer[256];
        std::string received;
        // Up to 20 tries of 100 ms give the bytes about two seconds; the loop ends early once all
        // five are there.
        for (int attempt = 0; attempt < 20 && received.size() < 5; ++attempt) {
            const int got = transport->ReceivePacket(buffer, sizeof buffer, 100);
            if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
        }
        EXPECT_EQ(received,
                  "12\xff"
                  "45");
        // An idle but living connection must say that there is no data, which callers have to tell
        // from a lost one.
        EXPECT_EQ(transport->ReceivePacket(buffer, sizeof buffer, 100), SCF_ERR_NODATA);

        transport->Disconnect();
        EXPECT_FALSE(transport->isConnected());
        // The transport came from the plug-in, so it is handed back while `plugin` is still in
        // scope.
        plugin.Release(transport);
    }
    EXPECT_EQ(scftest::OpenDescriptors(), descriptorsBefore) << "a descriptor was left open";
}

TEST(RemoteSer2Net, AReadTimingOutAroundArrivingBytesLosesAndDoublesNothing) {
    RemoteFixture remote;
    ASSERT_TRUE(remote.Start());
    Probe transport;
    ASSERT_EQ(ConnectTo(transport, remote.Url()), SCF_SUCCESS) << platform::GetLastError();
    const std::string sent = scftest::Pattern(400, 7);
    std::thread farEnd([&] {
        // 400 bytes in steps of 3 make 134 writes; the last starts at index 399, where substr
        // gives the single byte left.
        for (std::size_t index = 0; index < sent.size(); index += 3) {
            remote.Pty().WriteAll(sent.substr(index, 3));
            // The pause varies from 1.5 to 4.3 ms, in the order 1500, 3600, 2200, 4300, 2900
            // microseconds, so arrivals drift against the 1 to 3 ms read waits and fall before, at
            // and after their ends. All pauses together take about 0.4 s, far below the 5 s
            // deadline.
            std::this_thread::sleep_for(std::chrono::microseconds(1500 + 700 * (index % 5)));
        }
    });
    // Reads of 1 to 3 ms keep timing out between the far end's bytes.
    std::string got;
    // Seven is no multiple of the three bytes written at a time, so a full buffer can end in the
    // middle of a write and the rest must wait for the next read.
    char buffer[7];
    const auto deadline = Clock::now() + 5s;
    // `wait` goes 1, 2, 3 and back to 1.
    for (unsigned long wait = 1; got.size() < sent.size() && Clock::now() < deadline; wait = wait % 3 + 1) {
        const int read = transport.ReadData(buffer, sizeof buffer, wait);
        if (read > 0) got.append(buffer, static_cast<std::size_t>(read));
        ASSERT_NE(read, SCF_ERR_NOTCONNECTED);
    }
    farEnd.join();
    // Fetches what is still missing if the deadline ended the loop. When all 400 bytes are in, the
    // count is 0 and ReadAll returns without reading.
    got += ReadAll(transport, sent.size() - got.size(), 300ms);
    EXPECT_EQ(got, sent);
}

TEST(RemoteSer2Net, TheServerKilledMidTransferIsALostDeviceAndPrefixesHold) {
    RemoteFixture remote;
    ASSERT_TRUE(remote.Start());
    Probe transport;
    ASSERT_EQ(ConnectTo(transport, remote.Url()), SCF_SUCCESS) << platform::GetLastError();
    // 1 << 20 is a multiple of both the 64 bytes sent at a time and the 256 written at the far
    // end, so neither loop steps past its string. The two directions use different patterns, so
    // that bytes ending up in the wrong one are noticed.
    const std::string toFar = scftest::Pattern(1 << 20, 11);
    const std::string toClient = scftest::Pattern(1 << 20, 13);
    // The flag is atomic because two threads use it at once. farGot and farWrote are plain and
    // belong to farEnd while it runs; the main thread may read them only after the join.
    std::atomic<bool> stop{false};
    std::string farGot;
    std::size_t farWrote = 0;
    std::thread farEnd([&] {
        char chunk[4096];
        while (!stop) {
            if (farWrote < toClient.size() && remote.Pty().WriteAll(toClient.data() + farWrote, 256, 5ms)) {
                farWrote += 256;
            }
            farGot.append(chunk, remote.Pty().ReadSome(chunk, sizeof chunk, 1ms));
        }
    });
    std::thread sender([&] {
        for (std::size_t index = 0; index < toFar.size(); index += 64) {
            // Stops at the first send that is not taken whole. Going on would leave a gap in the
            // stream, and the prefix check on farGot could not hold.
            if (transport.SendPacket(toFar.data() + index, 64, 1000) != 64) break;
        }
    });
    std::string clientGot;
    char buffer[4096];
    int read = 0;
    // Lets data flow for 300 ms first, since the test later demands that both sides received
    // something before the server died.
    const auto killAt = Clock::now() + 300ms;
    // A guard against hanging: if the loss is never reported, `read` keeps another value and the
    // check after the loop fails.
    const auto deadline = Clock::now() + 10s;
    bool killed = false;
    while (Clock::now() < deadline) {
        if (!killed && Clock::now() >= killAt) {
            remote.Server().Kill();
            killed = true;
        }
        read = transport.ReadData(buffer, sizeof buffer, 50);
        if (read == SCF_ERR_NOTCONNECTED) break;
        if (read > 0) clientGot.append(buffer, static_cast<std::size_t>(read));
    }
    // The sender is joined first, while farEnd still empties the pseudo-terminal. farEnd runs
    // until `stop` is set, so setting it has to come before its join.
    sender.join();
    stop = true;
    farEnd.join();
    EXPECT_EQ(read, SCF_ERR_NOTCONNECTED);
    // The sending and the receiving thread can both run into the dead connection, yet the loss
    // must be counted once.
    EXPECT_EQ(transport.GetPassiveDisconnectCount(), 1u);
    EXPECT_GT(farGot.size(), 0u);
    EXPECT_GT(clientGot.size(), 0u);
    // A kill may lose bytes on their way, so less than everything is fine. What did arrive must be
    // an unbroken beginning of what was sent, with nothing missing, doubled or changed inside.
    EXPECT_EQ(farGot, toFar.substr(0, farGot.size())) << "the far end got bytes that were not sent so";
    EXPECT_EQ(clientGot, toClient.substr(0, clientGot.size()))
        << "ReadData gave bytes the far end did not write so";
    EXPECT_LE(clientGot.size(), farWrote);
}

TEST(RemoteSer2Net, ConnectingAgainAfterTheServerRestartedWorks) {
    RemoteFixture remote;
    ASSERT_TRUE(remote.Start());
    Probe transport;
    ASSERT_EQ(ConnectTo(transport, remote.Url()), SCF_SUCCESS) << platform::GetLastError();
    remote.Server().Stop();
    char buffer[16];
    int read = SCF_ERR_NODATA;
    // Gives the client up to 20 reads of 50 ms, about a second, to notice that the server is gone.
    for (int attempt = 0; attempt < 20 && read != SCF_ERR_NOTCONNECTED; ++attempt) {
        read = transport.ReadData(buffer, sizeof buffer, 50);
    }
    EXPECT_EQ(read, SCF_ERR_NOTCONNECTED);
    // Ser2NetServer picks its port when it is built and keeps it and its configuration over a
    // stop, so it listens at the same address again.
    ASSERT_TRUE(remote.Start());
    // The same transport object connects again with no Disconnect in between: a loss it noticed
    // itself must leave it ready for a new connection.
    ASSERT_EQ(ConnectTo(transport, remote.Url()), SCF_SUCCESS) << platform::GetLastError();
    EXPECT_EQ(transport.SendPacket("ok", 2, 1000), 2);
    EXPECT_EQ(remote.Pty().ReadExactly(2), "ok");
    ASSERT_TRUE(remote.Pty().WriteAll("back"));
    EXPECT_EQ(ReadAll(transport, 4), "back");
}

// Bound to 127.0.0.1 and listening, but never accepting or answering.
class SilentListener {
public:
    // Port 0 makes the kernel choose a free one at bind, and getsockname reads it back, which is
    // why it comes after bind. With listen alone the kernel completes the TCP handshake, so a
    // client does connect here and then waits in vain for Telnet answers.
    SilentListener() {
        m_Fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int fd = m_Fd.Get();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_Port = ntohs(address.sin_port);
    }
    int Port() const { return m_Port; }
    // Closing it leaves a port where nothing listens.
    void Close() { m_Fd.Reset(); }

private:
    platform::posix::UniqueFd m_Fd;
    int m_Port = 0;
};

// Connecting returns SCF_ERR_OPEN for all rows, so m_Error, the expected last error, is what tells
// the causes apart.
struct OpenFailure {
    const char* m_Name;
    std::string m_Port;  // "@closed", "@silent" and "@plain" stand for the fixture's listeners
    platform::DWORD m_Error;
};

void PrintTo(const OpenFailure& test, std::ostream* out) { *out << test.m_Name; }

// A port held by one client of a ser2net, a ser2net of plain Telnet, a
// listener that never answers, and a port where nothing listens.
class RemoteSer2NetOpen : public ::testing::TestWithParam<OpenFailure> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Remote.Start());
        // ser2net serves one client at a time, so the holder must be connected before the test
        // body tries the "@held" row.
        ASSERT_EQ(ConnectTo(m_Holder, m_Remote.Url()), SCF_SUCCESS) << platform::GetLastError();
        ASSERT_TRUE(m_PlainTelnet.Start());
        // m_Port is not reset by closing, so Port() still gives the number that is now free.
        m_Closed.Close();
    }

    // The port numbers are not known until the fixture exists, so the table holds marks that are
    // turned into URLs here. Text that is no mark is passed on unchanged.
    std::string Port(const std::string& port) const {
        if (port == "@closed") return "rfc2217://127.0.0.1:" + std::to_string(m_Closed.Port());
        // 0.3 s instead of the default of 5 s, which would break the test's limit of 2 s. The
        // plain Telnet row sets 1 s for the same reason.
        if (port == "@silent")
            return "rfc2217://127.0.0.1:" + std::to_string(m_Silent.Port()) + "?timeout=0.3";
        if (port == "@plain") return m_PlainTelnet.Url("?timeout=1");
        if (port == "@held") return m_Remote.Url();
        return port;
    }

    // The order of the members matters: m_PlainTelnet is built from the slave path of m_PlainPty,
    // and m_Holder goes before the server it is connected to.
    RemoteFixture m_Remote;
    Probe m_Holder;
    scftest::PtyPair m_PlainPty;
    scftest::Ser2NetServer m_PlainTelnet{m_PlainPty.SlavePath(), false};
    SilentListener m_Silent;
    SilentListener m_Closed;
};

TEST_P(RemoteSer2NetOpen, EachFailureGivesOpenWithItsCause) {
    const std::string port = Port(GetParam().m_Port);
    Probe transport;
    const auto start = Clock::now();
    EXPECT_EQ(ConnectTo(transport, port), SCF_ERR_OPEN) << port;
    // Read right after the attempt, before the holder's call below could replace the last error.
    EXPECT_EQ(platform::GetLastError(), GetParam().m_Error) << port;
    EXPECT_LT(Clock::now() - start, 2s) << port;
    EXPECT_FALSE(transport.isConnected()) << port;
    // The refusal must not cost the first client its connection, so the holder sends once more and
    // the bytes must reach the device.
    EXPECT_EQ(m_Holder.SendPacket("still", 5, 1000), 5) << "the refused client disturbed the one served";
    EXPECT_EQ(m_Remote.Pty().ReadExactly(5), "still");
}

// The last row fails on its text alone: a URL without a port does not parse, which is reported as
// an invalid name and not as a network error.
INSTANTIATE_TEST_SUITE_P(
    Failures, RemoteSer2NetOpen,
    ::testing::Values(OpenFailure{"nothing listens", "@closed", platform::ERROR_CONNECTION_REFUSED},
                      OpenFailure{"the server never answers", "@silent", platform::ERROR_SEM_TIMEOUT},
                      // A label longer than 63 bytes: refused by the resolver without asking any server.
                      OpenFailure{"a host name no resolver takes",
                                  "rfc2217://" + std::string(64, 'a') + ".invalid:4000",
                                  platform::ERROR_BAD_NETPATH},
                      OpenFailure{"plain Telnet", "@plain", platform::ERROR_NOT_SUPPORTED},
                      OpenFailure{"held by another client", "@held", platform::ERROR_ACCESS_DENIED},
                      OpenFailure{"no port number", "rfc2217://127.0.0.1", platform::ERROR_INVALID_NAME}),
    scftest::CaseName());

}  // namespace
