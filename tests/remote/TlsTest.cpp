// Remote ports over TLS through the plug-in, against ser2net's own TLS layer
// on 127.0.0.1 serving a pseudo-terminal, and against a recording TLS server
// of the test's own. The certificates are made by the test (TlsSupport.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "LoadedPlugin.h"
#include "NamedCases.h"
#include "RemoteSupport.h"
#include "SerialDevice.h"
#include "TlsSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using scftest::ConnectTo;
using scftest::MutualSsl;
using scftest::Probe;
using scftest::RemoteFixture;
using scftest::ServerSsl;
using scftest::TlsCertificates;

// "@/" in a port string's options stands for the certificates' folder.
std::string WithFiles(std::string text) {
    // The trailing slash takes the place of the one in the marker, so "?ca=@/ca.pem" becomes
    // "?ca=", the folder, "/ca.pem".
    const std::string folder = TlsCertificates::Get().Folder() + "/";
    // The search resumes behind the inserted folder, so a folder path that itself contained the
    // marker would not be expanded again without end.
    for (std::size_t at = text.find("@/"); at != std::string::npos;
         at = text.find("@/", at + folder.size())) {
        text.replace(at, 2, folder);
    }
    return text;
}

// Gathers bytes over many reads until `count` have come, the timeout passes or the device is lost,
// and returns what it has in each case, so callers must compare the result. It can return more
// than `count`, as each read takes up to a whole buffer; a `count` of 0 returns at once.
std::string ReadAll(Probe& transport, std::size_t count, std::chrono::milliseconds timeout = 3000ms) {
    std::string got;
    char buffer[4096];
    const auto deadline = Clock::now() + timeout;
    while (got.size() < count && Clock::now() < deadline) {
        const int read = transport.ReadData(buffer, sizeof buffer, 100);
        // Only a lost device ends the loop early; a read that timed out is simply tried again
        // until the deadline.
        if (read == SCF_ERR_NOTCONNECTED) break;
        if (read > 0) got.append(buffer, static_cast<std::size_t>(read));
    }
    return got;
}

// One connection that must succeed: the host has to match the certificate the server shows, and
// the options have to name a ca that vouches for it.
struct Road {
    const char* m_Name;
    const char* m_Server;  // the certificate ser2net shows
    bool m_Mutual;         // ser2net demands a client certificate
    const char* m_Host;
    const char* m_Options;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// struct's raw bytes.
void PrintTo(const Road& test, std::ostream* out) { *out << test.m_Name; }

class RemoteTlsRoad : public ::testing::TestWithParam<Road> {};

// Takes one session from connect to release: line speed, a packet out, a packet in, disconnect.
// Both packets hold 0xFF, which is Telnet's IAC and has to be doubled on the wire and made single
// again at the other end.
TEST_P(RemoteTlsRoad, TheTypicalRoadThroughTheLoadedPlugin) {
    const Road& road = GetParam();
    // Counted before the server and the plug-in exist. The inner block destroys both before the
    // second count, so only a descriptor that outlived them makes a difference.
    const int descriptorsBefore = scftest::OpenDescriptors();
    {
        RemoteFixture remote(road.m_Mutual ? MutualSsl(road.m_Server) : ServerSsl(road.m_Server),
                             road.m_Mutual ? scftest::AuthDir() : "");
        ASSERT_TRUE(remote.Start());
        scftest::LoadedPlugin plugin(SERIALSCF_PLUGIN_PATH);
        SCF* transport = plugin.Get();
        const std::string port = remote.TlsUrl(road.m_Host, WithFiles(road.m_Options));
        ASSERT_EQ(ConnectTo(*transport, port, 57600), SCF_SUCCESS)
            << port << ": " << platform::GetLastError();
        // Checked without waiting: the rate must already be set on the far line when ConnectTo
        // returns.
        EXPECT_EQ(remote.Pty().PeerSpeed(), 57600u) << "the baud rate did not reach the far side";

        // The length is 7 bytes for "hello, ", one for 0xFF and 6 for " world", 14 in all.
        SCFPacket packet("hello, \xff world", 14);
        EXPECT_EQ(transport->SendPacket(&packet, 1000), 14);
        EXPECT_EQ(remote.Pty().ReadExactly(14), "hello, \xff world");
        // If the 0xFF arrived still doubled, the far side would hold 15 bytes; reading exactly 14
        // would leave one behind, which shows up here.
        EXPECT_EQ(remote.Pty().ReadFor(50ms), "") << "more than the packet went out";

        // The literal is split because a hex escape takes every hex digit that follows: "\xff45"
        // would be one escape, not 0xFF, '4' and '5'. These are 5 bytes.
        ASSERT_TRUE(
            remote.Pty().WriteAll("12\xff"
                                  "45"));
        char buffer[256];
        std::string received;
        // The 5 bytes may come in pieces, so up to 20 receives of 100 ms each, about two seconds,
        // add them up.
        for (int attempt = 0; attempt < 20 && received.size() < 5; ++attempt) {
            const int got = transport->ReceivePacket(buffer, sizeof buffer, 100);
            if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
        }
        EXPECT_EQ(received,
                  "12\xff"
                  "45");
        transport->Disconnect();
        EXPECT_FALSE(transport->isConnected());
        plugin.Release(transport);
    }
    EXPECT_EQ(scftest::OpenDescriptors(), descriptorsBefore) << "a descriptor was left open";
}

// The "localhost" certificate goes with the host name and the "ip" one with the address. The
// self-signed certificate is its own issuer, so it is given as ca itself.
INSTANTIATE_TEST_SUITE_P(
    Servers, RemoteTlsRoad,
    ::testing::Values(Road{"name from its CA", "localhost", false, "localhost", "?ca=@/ca.pem"},
                      Road{"address from its CA", "ip", false, "127.0.0.1", "?ca=@/ca.pem"},
                      Road{"self-signed, its own certificate as ca", "selfsigned", false, "127.0.0.1",
                           "?ca=@/selfsigned.pem"},
                      Road{"client certificate demanded and given", "localhost", true, "localhost",
                           "?ca=@/ca.pem&cert=@/client.pem&key=@/client.key"}),
    scftest::CaseName());

TEST(RemoteTls, ShortReadsTimingOutAroundArrivingRecordsLoseAndDoubleNothing) {
    RemoteFixture remote(ServerSsl("localhost"));
    ASSERT_TRUE(remote.Start());
    Probe transport;
    ASSERT_EQ(ConnectTo(transport, remote.TlsUrl("localhost", WithFiles("?ca=@/ca.pem"))), SCF_SUCCESS)
        << platform::GetLastError();
    // Nothing there: the read takes its time and gives nothing.
    char buffer[7];
    // An idle read must neither return early nor report a lost device; the bound of 190 ms leaves
    // 10 ms of slack below the 200 asked for.
    const auto start = Clock::now();
    const int idle = transport.ReadData(buffer, sizeof buffer, 200);
    EXPECT_LE(idle, 0);
    EXPECT_NE(idle, SCF_ERR_NOTCONNECTED);
    EXPECT_GE(Clock::now() - start, 190ms);

    // Records longer than a read, some arriving while reads of 1 to 3 ms time out.
    const std::string sent = scftest::Pattern(2000, 7);
    // Writes 40 pieces of 50 bytes with pauses running through 1.5, 2.2, 2.9, 3.6 and 4.3 ms, so
    // that arrivals drift against the read timeouts. With a 7-byte buffer, 50 bytes take at least
    // 8 reads, and what is left of a decrypted record has to be kept between them.
    std::thread farEnd([&] {
        for (std::size_t index = 0; index < sent.size(); index += 50) {
            remote.Pty().WriteAll(sent.substr(index, 50));
            std::this_thread::sleep_for(std::chrono::microseconds(1500 + 700 * (index % 5)));
        }
    });
    std::string got;
    const auto deadline = Clock::now() + 5s;
    // The wait runs 1, 2, 3, 1 and so on: 1 % 3 + 1 is 2, 2 % 3 + 1 is 3, 3 % 3 + 1 is 1.
    for (unsigned long wait = 1; got.size() < sent.size() && Clock::now() < deadline; wait = wait % 3 + 1) {
        const int read = transport.ReadData(buffer, sizeof buffer, wait);
        if (read > 0) got.append(buffer, static_cast<std::size_t>(read));
        ASSERT_NE(read, SCF_ERR_NOTCONNECTED);
    }
    farEnd.join();
    // Collects what was still on its way when the loop's deadline passed; with nothing outstanding
    // the count is 0 and no read is made.
    got += ReadAll(transport, sent.size() - got.size(), 300ms);
    EXPECT_EQ(got, sent);
}

// Runs traffic both ways at once from three threads, kills the server in the middle, and expects
// the reader to learn of it. Bytes in flight may be lost, but what did arrive must be an unbroken
// beginning of what was sent.
TEST(RemoteTls, TheServerKilledMidTransferIsALostDeviceAndPrefixesHold) {
    RemoteFixture remote(ServerSsl("localhost"));
    ASSERT_TRUE(remote.Start());
    Probe transport;
    ASSERT_EQ(ConnectTo(transport, remote.TlsUrl("localhost", WithFiles("?ca=@/ca.pem"))), SCF_SUCCESS)
        << platform::GetLastError();
    // A mebibyte each way. It divides evenly by the 256-byte writes and the 64-byte packets used
    // below, so no piece reaches past the end of its string.
    const std::string toFar = scftest::Pattern(1 << 20, 11);
    const std::string toClient = scftest::Pattern(1 << 20, 13);
    // Atomic because this thread sets it while the far end polls it. farGot and farWrote need no
    // lock: only the far end's thread touches them until it is joined.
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
            // A short or failed send ends the thread; this is how it stops once the server is
            // gone, and the join below depends on it.
            if (transport.SendPacket(toFar.data() + index, 64, 1000) != 64) break;
        }
    });
    std::string clientGot;
    char buffer[4096];
    int read = 0;
    // The 300 ms before the kill let data flow in both directions, so that the prefix checks at
    // the end have something to compare.
    const auto killAt = Clock::now() + 300ms;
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
    // The sender is joined first, while the far end still drains the pseudo-terminal; only then is
    // the far end told to stop.
    sender.join();
    stop = true;
    farEnd.join();
    EXPECT_EQ(read, SCF_ERR_NOTCONNECTED);
    // The sender and the reader can both run into the broken connection, yet it must count as one
    // loss.
    EXPECT_EQ(transport.GetPassiveDisconnectCount(), 1u);
    // An empty string is a prefix of anything, so without these two checks the comparisons below
    // could pass with nothing transferred.
    EXPECT_GT(farGot.size(), 0u);
    EXPECT_GT(clientGot.size(), 0u);
    EXPECT_EQ(farGot, toFar.substr(0, farGot.size())) << "the far end got bytes that were not sent so";
    EXPECT_EQ(clientGot, toClient.substr(0, clientGot.size()))
        << "ReadData gave bytes the far end did not write so";
}

// ser2net ends the session when its device hangs up: over TLS with a
// close_notify while TCP stays open. Either way it is a lost device at once,
// not a line that reads nothing for ever.
class RemoteFarHangUp : public ::testing::TestWithParam<bool> {};

TEST_P(RemoteFarHangUp, IsALostDeviceWithinASecond) {
    const bool tls = GetParam();
    RemoteFixture remote(tls ? ServerSsl("localhost") : "");
    ASSERT_TRUE(remote.Start());
    Probe transport;
    const std::string port = tls ? remote.TlsUrl("localhost", WithFiles("?ca=@/ca.pem")) : remote.Url();
    ASSERT_EQ(ConnectTo(transport, port), SCF_SUCCESS) << platform::GetLastError();
    // A send that arrives proves the session is relaying before the hang-up, so the loss seen
    // later cannot be a connection that never worked.
    ASSERT_EQ(transport.SendPacket("up", 2, 1000), 2);
    ASSERT_EQ(remote.Pty().ReadExactly(2), "up");
    remote.Pty().HangUp();
    const auto start = Clock::now();
    char buffer[16];
    int read = 0;
    // The body is empty because the condition does the reading. The 3 s limit is wider than the 1
    // s demanded below, so a late loss report fails on time alone, while one that never comes also
    // fails on the read result.
    while (Clock::now() - start < 3s &&
           (read = transport.ReadData(buffer, sizeof buffer, 50)) != SCF_ERR_NOTCONNECTED) {
    }
    EXPECT_EQ(read, SCF_ERR_NOTCONNECTED);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_LT(transport.SendPacket("gone", 4, 1000), 0) << "a send to a lost device succeeded";
    EXPECT_EQ(transport.GetPassiveDisconnectCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, RemoteFarHangUp, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names.
                             return std::string(info.param ? "over_TLS" : "in_clear");
                         });

// One connection that must fail, with the error that names its cause.
struct Refusal {
    const char* m_Name;
    const char* m_Server;  // the certificate ser2net shows; empty: clear Telnet
    bool m_Mutual;
    const char* m_Port;  // "HOST?OPTIONS" over TLS, or "clear" for rfc2217://
    platform::DWORD m_Error;
};

void PrintTo(const Refusal& test, std::ostream* out) { *out << test.m_Name; }

class RemoteTlsRefusal : public ::testing::TestWithParam<Refusal> {};

// Checks the refusal from both ends: the client must report the right cause, and the
// pseudo-terminal behind the server must show neither bytes nor a changed line speed.
TEST_P(RemoteTlsRefusal, GivesOpenWithItsCauseAndTheFarEndGetsNothing) {
    const Refusal& refusal = GetParam();
    const std::string ssl = *refusal.m_Server == '\0' ? ""
                            : refusal.m_Mutual        ? MutualSsl(refusal.m_Server)
                                                      : ServerSsl(refusal.m_Server);
    RemoteFixture remote(ssl, refusal.m_Mutual ? scftest::AuthDir() : "");
    ASSERT_TRUE(remote.Start());
    const std::string wanted = refusal.m_Port;
    // Without a '?' find returns npos, for which substr would throw; clamped to the length, it
    // gives empty options instead.
    const std::size_t query = std::min(wanted.find('?'), wanted.size());
    const std::string options = wanted.substr(query);
    // "localhost?ca=@/ca.pem" splits at 9 and gets "&timeout=2" appended; plain "localhost" has no
    // options and gets "?timeout=2".
    const std::string port =
        wanted == "clear" ? remote.Server().Url("?timeout=2")
                          : remote.TlsUrl(wanted.substr(0, query),
                                          WithFiles(options) + (options.empty() ? "?" : "&") + "timeout=2");
    // Taken before the attempt, so the comparison at the end shows whether the requested 57600
    // ever reached the line.
    const std::uint32_t speedBefore = remote.Pty().PeerSpeed();
    Probe transport;
    EXPECT_EQ(ConnectTo(transport, port, 57600), SCF_ERR_OPEN) << port;
    // Read straight after the connect, before another call can replace the thread's last error.
    EXPECT_EQ(platform::GetLastError(), refusal.m_Error) << port;
    EXPECT_FALSE(transport.isConnected());
    EXPECT_EQ(remote.Pty().ReadFor(100ms), "") << "the far pty received bytes";
    EXPECT_EQ(remote.Pty().PeerSpeed(), speedBefore) << "the far pty's line was set";
}

// Each row spoils one thing. "wrong name" and "wrong address" swap the certificates and hosts that
// connect in the table of roads, and keep the right ca, so only the name check can refuse them.
INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteTlsRefusal,
    ::testing::Values(
        Refusal{"untrusted CA", "stranger", false, "localhost?ca=@/ca.pem", platform::SEC_E_UNTRUSTED_ROOT},
        Refusal{"the system's trust without ca", "localhost", false, "localhost",
                platform::SEC_E_UNTRUSTED_ROOT},
        Refusal{"wrong name", "ip", false, "localhost?ca=@/ca.pem", platform::SEC_E_WRONG_PRINCIPAL},
        Refusal{"wrong address", "localhost", false, "127.0.0.1?ca=@/ca.pem",
                platform::SEC_E_WRONG_PRINCIPAL},
        Refusal{"expired", "expired", false, "localhost?ca=@/ca.pem", platform::SEC_E_CERT_EXPIRED},
        Refusal{"no client certificate where one is demanded", "localhost", true, "localhost?ca=@/ca.pem",
                platform::SEC_E_ILLEGAL_MESSAGE},
        Refusal{"a TLS client to a clear server", "", false, "localhost?ca=@/ca.pem",
                platform::SEC_E_ILLEGAL_MESSAGE},
        Refusal{"a clear client to a TLS server", "localhost", false, "clear", platform::ERROR_ACCESS_DENIED},
        Refusal{"missing ca", "localhost", false, "localhost?ca=@/missing.pem", platform::CRYPT_E_FILE_ERROR},
        Refusal{"missing key", "localhost", true, "localhost?ca=@/ca.pem&cert=@/client.pem&key=@/missing.key",
                platform::CRYPT_E_FILE_ERROR},
        Refusal{"malformed ca", "localhost", false, "localhost?ca=@/garbage.pem",
                platform::ERROR_INVALID_DATA},
        Refusal{"malformed cert", "localhost", true,
                "localhost?ca=@/ca.pem&cert=@/garbage.pem&key=@/client.key", platform::ERROR_INVALID_DATA},
        Refusal{"encrypted key", "localhost", true,
                "localhost?ca=@/ca.pem&cert=@/client.pem&key=@/encrypted.key", platform::ERROR_INVALID_DATA},
        Refusal{"key others can read", "localhost", true,
                "localhost?ca=@/ca.pem&cert=@/client.pem&key=@/open.key", platform::SEC_E_NO_CREDENTIALS},
        Refusal{"key of another certificate", "localhost", true,
                "localhost?ca=@/ca.pem&cert=@/client.pem&key=@/other-client.key",
                platform::SEC_E_NO_CREDENTIALS}),
    scftest::CaseName());

// The recorder answers no Telnet, so even an accepted client ends with a
// timeout; what matters is what reached it.
TEST(RemoteTls, NoTelnetByteReachesTheServerBeforeItIsVerified) {
    {
        // A recorder serves a single connection, so each half of the test starts its own.
        scftest::RecordingTlsServer refused("stranger");
        Probe transport;
        const std::string port =
            "rfc2217+tls://localhost:" + std::to_string(refused.Port()) + WithFiles("?ca=@/ca.pem&timeout=1");
        EXPECT_EQ(ConnectTo(transport, port), SCF_ERR_OPEN);
        EXPECT_EQ(platform::GetLastError(), platform::SEC_E_UNTRUSTED_ROOT);
        // Waits for the recorder's process to end, so the record is complete when it is read.
        const std::string record = refused.Record();
        // rfind with position 0 looks only at the start of the string, which makes this a "starts
        // with" test.
        EXPECT_EQ(record.rfind("handshake failed", 0), 0u) << record;
        EXPECT_EQ(record.substr(record.find('\n') + 1), "")
            << "application bytes after a failed verification";
    }
    {
        scftest::RecordingTlsServer accepted("localhost");
        Probe transport;
        // The handshake succeeds here and the Telnet negotiation then goes unanswered, so this
        // timeout is always waited out in full; half a second keeps the test short.
        const std::string port = "rfc2217+tls://localhost:" + std::to_string(accepted.Port()) +
                                 WithFiles("?ca=@/ca.pem&timeout=0.5");
        EXPECT_EQ(ConnectTo(transport, port), SCF_ERR_OPEN);
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_SEM_TIMEOUT);
        // The recorder writes its record when the connection ends, and Record() waits for that, so
        // the client's side is closed first.
        transport.Disconnect();
        const std::string record = accepted.Record();
        // "handshake ok" and its newline are 13 characters, so index 13 is the first application
        // byte, and the size must exceed 13 before it is read.
        ASSERT_EQ(record.rfind("handshake ok\n", 0), 0u) << record;
        // The session's first bytes are its option negotiation, which opens with IAC.
        ASSERT_GT(record.size(), 13u) << "the recorder saw no Telnet byte even once verified";
        // Plain char may be signed, in which case 0xFF would compare as -1; the cast makes it 255.
        EXPECT_EQ(static_cast<unsigned char>(record[13]), 0xFFu);
    }
}

// The certificate, host and ca are the ones that connect elsewhere, which leaves the protocol
// version as the only reason to refuse.
TEST(RemoteTls, AServerOfferingOnlyTls11IsAnAlgorithmMismatch) {
    scftest::RecordingTlsServer old("localhost", true);
    Probe transport;
    const std::string port =
        "rfc2217+tls://localhost:" + std::to_string(old.Port()) + WithFiles("?ca=@/ca.pem&timeout=1");
    EXPECT_EQ(ConnectTo(transport, port), SCF_ERR_OPEN);
    EXPECT_EQ(platform::GetLastError(), platform::SEC_E_ALGORITHM_MISMATCH);
    const std::string record = old.Record();
    EXPECT_EQ(record.rfind("handshake failed", 0), 0u) << record;
    // The outcome line must be all there is: no application byte may follow a failed handshake.
    EXPECT_EQ(record.substr(record.find('\n') + 1), "");
}

}  // namespace
