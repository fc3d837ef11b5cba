// Every byte a SendPacket reported sent reaches the far end of a remote port
// behind ser2net, however soon the host closes and however long it then
// leaves the port alone, in clear and over TLS. The path to the server is
// slow and its buffers small, so that TCP's and our own queue hold bytes when
// the host is done. On loopback the kernel gives a socket megabytes of send
// buffer, so this program defines connect() itself and gives each socket 16
// KiB first, as a host on a real network sees. glibc only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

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
#include "TlsSupport.h"
#include "UniqueFd.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef __GLIBC__
extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr* address,
                                                              socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
    const int small = 16384;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    return real(fd, address, length);
}
#endif

namespace {

constexpr std::size_t kSent = 256 * 1024;

using platform::posix::UniqueFd;

// A TCP relay on 127.0.0.1 in front of the server, with a receive buffer of
// 4 KiB, that passes the client's bytes on at about 100 KB/s until told to
// hurry; each side's close is passed on as a shutdown of the other.
class SlowRelay {
public:
    explicit SlowRelay(int serverPort) : m_ServerPort(serverPort) {
        m_Listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 4096;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!m_Listener.Valid() ||
            ::setsockopt(m_Listener.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
            ::bind(m_Listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_Listener.Get(), 1) != 0 ||
            ::getsockname(m_Listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the relay cannot listen");
        }
        m_Port = ntohs(address.sin_port);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~SlowRelay() {
        m_Stop = true;
        m_Thread.join();
    }
    SlowRelay(const SlowRelay&) = delete;
    SlowRelay& operator=(const SlowRelay&) = delete;

    int Port() const { return m_Port; }
    void Hurry() { m_Hurry = true; }

private:
    void Serve() {
        pollfd listening{m_Listener.Get(), POLLIN, 0};
        while (!m_Stop && ::poll(&listening, 1, 20) != 1) {
        }
        if (m_Stop) return;
        UniqueFd client(::accept4(m_Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(m_ServerPort));
        if (!client.Valid() || !server.Valid() ||
            ::connect(server.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        bool fromClient = true;
        bool fromServer = true;
        while (!m_Stop && (fromClient || fromServer)) {
            pollfd ends[2] = {{client.Get(), static_cast<short>(fromClient ? POLLIN : 0), 0},
                              {server.Get(), static_cast<short>(fromServer ? POLLIN : 0), 0}};
            if (::poll(ends, 2, 20) <= 0) continue;
            if (ends[0].revents != 0) fromClient = Pass(client.Get(), server.Get(), !m_Hurry);
            if (ends[1].revents != 0) fromServer = Pass(server.Get(), client.Get(), false);
        }
    }

    // One read passed on; false at the end of `from`, which `to` then learns.
    static bool Pass(int from, int to, bool slowly) {
        char chunk[1024];
        const ssize_t got = ::recv(from, chunk, sizeof chunk, 0);
        if (got <= 0) {
            ::shutdown(to, SHUT_WR);
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t sent = ::send(to, chunk + done, static_cast<std::size_t>(got - done), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            done += sent;
        }
        if (slowly) std::this_thread::sleep_for(10ms);
        return true;
    }

    const int m_ServerPort;
    UniqueFd m_Listener;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Hurry{false};
    std::thread m_Thread;
};

// The device at the far end: takes what the pty gives, counting it, and
// answers now and then, which the host never reads: a socket closed with
// unread input resets the connection.
class FarEnd {
public:
    explicit FarEnd(scftest::PtyPair& pty)
        : m_Thread([this, &pty] {
              char chunk[4096];
              std::size_t answered = 0;
              while (!m_Stop) {
                  const std::size_t got = pty.ReadSome(chunk, sizeof chunk, 5ms);
                  std::lock_guard<std::mutex> lock(m_Mutex);
                  m_Got.append(chunk, got);
                  if (m_Got.size() - answered >= 16384) {
                      answered = m_Got.size();
                      pty.WriteAll("ok\r\n");
                  }
              }
          }) {}
    ~FarEnd() { Stop(); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    // What came, once `count` bytes did or `timeout` passed.
    std::string WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && Got().size() < count) std::this_thread::sleep_for(5ms);
        return Got();
    }
    std::string Got() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Got;
    }
    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }

private:
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::string m_Got;
    std::thread m_Thread;
};

enum class Ending : std::uint8_t { Disconnect, ReleaseOnly, IdleThenDisconnect };

struct CloseCase {
    const char* m_Name;
    bool m_Tls;
    Ending m_Ending;
};

std::ostream& operator<<(std::ostream& out, const CloseCase& close) { return out << close.m_Name; }

class RemoteNothingLost : public testing::TestWithParam<CloseCase> {};

TEST_P(RemoteNothingLost, EveryByteReportedSentArrives) {
#ifndef __GLIBC__
    GTEST_SKIP()
        << "the sockets' buffers are made small by symbol interposition, which this test does only on glibc";
#endif
    const CloseCase& close = GetParam();
    scftest::RemoteFixture remote(close.m_Tls ? scftest::ServerSsl("localhost") : "");
    ASSERT_TRUE(remote.Start());
    FarEnd farEnd(remote.Pty());
    SlowRelay relay(remote.Server().Port());
    const std::string port = std::string(close.m_Tls ? "rfc2217+tls://localhost:" : "rfc2217://127.0.0.1:") +
                             std::to_string(relay.Port()) +
                             (close.m_Tls ? scftest::TlsOptions("ca.pem") : "");
    const std::string sent = scftest::Pattern(kSent, 11);
    {
        scftest::LoadedPlugin plugin(SERIALSCF_PLUGIN_PATH);
        SCF* transport = plugin.Get();
        ASSERT_EQ(scftest::ConnectTo(*transport, port), SCF_SUCCESS) << platform::GetLastError();
        for (std::size_t index = 0; index < sent.size(); index += 4096) {
            ASSERT_EQ(transport->SendPacket(sent.data() + index, 4096, 5000), 4096) << "at " << index;
        }
        if (close.m_Ending == Ending::IdleThenDisconnect) {
            // Nothing more is asked of the port, yet what it took goes on.
            relay.Hurry();
            EXPECT_EQ(farEnd.WaitFor(kSent, 5s).size(), kSent) << "the bytes did not move by themselves";
        }
        if (close.m_Ending != Ending::ReleaseOnly) transport->Disconnect();
        plugin.Release(transport);
    }
    relay.Hurry();
    const std::string got = farEnd.WaitFor(kSent, 10s);
    ASSERT_EQ(got.size(), kSent) << "bytes reported sent were lost";
    EXPECT_TRUE(got == sent) << "the bytes arrived damaged or out of order";
}

INSTANTIATE_TEST_SUITE_P(Closes, RemoteNothingLost,
                         testing::Values(CloseCase{"clear_disconnect", false, Ending::Disconnect},
                                         CloseCase{"clear_release_only", false, Ending::ReleaseOnly},
                                         CloseCase{"clear_idle_host", false, Ending::IdleThenDisconnect},
                                         CloseCase{"tls_disconnect", true, Ending::Disconnect},
                                         CloseCase{"tls_release_only", true, Ending::ReleaseOnly},
                                         CloseCase{"tls_idle_host", true, Ending::IdleThenDisconnect}),
                         scftest::CaseName());

}  // namespace
