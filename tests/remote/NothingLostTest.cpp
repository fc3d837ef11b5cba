// Every byte a SendPacket reported sent reaches the far end of a remote port
// behind ser2net, however soon the host closes and however long it then
// leaves the port alone, in clear and over TLS. The path to the server is
// slow and its buffers small, so that TCP's and our own queue hold bytes when
// the host is done. On loopback the kernel gives a socket megabytes of send
// buffer, so this program defines connect() itself and gives each socket 16
// KiB first, as a host on a real network sees. glibc only.
#include <dlfcn.h>
#include <gtest/gtest.h>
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
#include "SlowPath.h"
#include "TlsSupport.h"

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

constexpr std::size_t kSent = std::size_t{256} * 1024;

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
    scftest::FarEnd farEnd(remote.Pty());
    scftest::SlowRelay relay(remote.Server().Port());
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
