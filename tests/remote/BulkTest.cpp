// Every byte value both ways through ser2net, byte-exact. The size comes from
// SERIALSCF_REMOTE_BYTES: 1 MiB each way by default, less under sanitizers;
// SERIALSCF_REMOTE_TLS=1 goes through ser2net's TLS layer (rfc2217+tls://).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "RemoteSupport.h"
#include "SerialDevice.h"
#include "TlsSupport.h"

using namespace std::chrono_literals;

TEST(RemoteBulk, EveryByteValuePassesBothWaysByteExact) {
    const std::size_t size = scftest::EnvNumber("SERIALSCF_REMOTE_BYTES", 1 << 20);
    const bool tls = scftest::EnvNumber("SERIALSCF_REMOTE_TLS", 0) != 0;
    scftest::RemoteFixture remote(tls ? scftest::ServerSsl("localhost") : "");
    ASSERT_TRUE(remote.Start());
    scftest::Probe transport;
    const std::string port = tls ? remote.TlsUrl("localhost", scftest::TlsOptions("ca.pem")) : remote.Url();
    ASSERT_EQ(scftest::ConnectTo(transport, port), SCF_SUCCESS) << platform::GetLastError();
    const std::string toFar = scftest::Pattern(size, 3);
    const std::string toClient = scftest::Pattern(size, 5);

    std::string farGot;
    std::atomic<bool> farDone{false};
    std::thread farEnd([&] {
        std::size_t wrote = 0;
        char chunk[4096];
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while ((farGot.size() < size || wrote < size) && std::chrono::steady_clock::now() < deadline) {
            if (wrote < size) {
                const std::size_t step = std::min<std::size_t>(1024, size - wrote);
                if (remote.Pty().WriteAll(toClient.data() + wrote, step, 10ms)) wrote += step;
            }
            farGot.append(chunk, remote.Pty().ReadSome(chunk, sizeof chunk, 1ms));
        }
        farDone = true;
    });
    std::thread sender([&] {
        for (std::size_t index = 0; index < size; index += 4096) {
            const auto length = static_cast<unsigned long>(std::min<std::size_t>(4096, size - index));
            ASSERT_EQ(transport.SendPacket(toFar.data() + index, length, 5000), static_cast<int>(length));
        }
    });
    std::string clientGot;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Reading on until the far end has everything too, as a host's receive
    // loop does: bytes the line queued while the socket was full move on
    // when the port is used.
    while ((clientGot.size() < size || !farDone) && std::chrono::steady_clock::now() < deadline) {
        const int read = transport.ReadData(buffer, sizeof buffer, 100);
        ASSERT_NE(read, SCF_ERR_NOTCONNECTED);
        if (read > 0) clientGot.append(buffer, static_cast<std::size_t>(read));
    }
    sender.join();
    farEnd.join();
    EXPECT_TRUE(clientGot == toClient) << "client got " << clientGot.size() << " of " << size;
    EXPECT_TRUE(farGot == toFar) << "far end got " << farGot.size() << " of " << size;
}
