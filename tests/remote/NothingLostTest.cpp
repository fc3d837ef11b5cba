// Every byte a SendPacket reported sent reaches the far end of a remote port
// behind ser2net, however soon the host closes and however long it then
// leaves the port alone, and when the host's process ends with the port still
// open, in clear and over TLS. The path to the server is
// slow and its buffers small, so that TCP's and our own queue hold bytes when
// the host is done. On loopback the kernel gives a socket megabytes of send
// buffer, so this program defines connect() itself and gives each socket 16
// KiB first, as a host on a real network sees. glibc only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoadedPlugin.h"
#include "NamedCases.h"
#include "RemoteSupport.h"
#include "SerialDevice.h"
#include "SlowPath.h"
#include "TlsSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

extern char** environ;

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

// The exit status of a program run to its end, -1 when it had to be killed.
int RunToEnd(const std::vector<std::string>& args, std::chrono::seconds limit) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    const Clock::time_point deadline = Clock::now() + limit;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ExitCase {
    const char* m_Name;
    bool m_Tls;
    const char* m_Ending;  // ExitAtOnceHost.cpp's ENDING
};

std::ostream& operator<<(std::ostream& out, const ExitCase& exitCase) { return out << exitCase.m_Name; }

class RemoteExitAtOnce : public testing::TestWithParam<ExitCase> {};

// A host of its own (ExitAtOnceHost.cpp) sends and ends its process at once,
// the port still open; in the fork case a child's exit comes between its sends.
TEST_P(RemoteExitAtOnce, EveryByteReportedSentArrives) {
    const ExitCase& exitCase = GetParam();
    scftest::RemoteFixture remote(exitCase.m_Tls ? scftest::ServerSsl("localhost") : "");
    ASSERT_TRUE(remote.Start());
    scftest::FarEnd farEnd(remote.Pty());
    scftest::SlowRelay relay(remote.Server().Port());
    const std::string port =
        std::string(exitCase.m_Tls ? "rfc2217+tls://localhost:" : "rfc2217://127.0.0.1:") +
        std::to_string(relay.Port()) + (exitCase.m_Tls ? scftest::TlsOptions("ca.pem") : "");
    ASSERT_EQ(RunToEnd({SERIALSCF_EXIT_HOST_PATH, SERIALSCF_PLUGIN_PATH, port, exitCase.m_Ending}, 60s), 0)
        << "the host failed, or did not end";
    relay.Hurry();
    const std::string got = farEnd.WaitFor(kSent, 10s);
    ASSERT_EQ(got.size(), kSent) << "bytes reported sent were lost";
    // The host's pattern (ExitAtOnceHost.cpp).
    EXPECT_TRUE(got == scftest::Pattern(kSent, 17)) << "the bytes arrived damaged or out of order";
}

INSTANTIATE_TEST_SUITE_P(Exits, RemoteExitAtOnce,
                         testing::Values(ExitCase{"clear_return_from_main", false, "return"},
                                         ExitCase{"tls_return_from_main", true, "return"},
                                         ExitCase{"clear_exit_from_another_thread", false, "other_thread"},
                                         ExitCase{"tls_exit_from_another_thread", true, "other_thread"},
                                         ExitCase{"clear_exit_during_disconnect", false, "disconnect"},
                                         ExitCase{"clear_fork_child_exits", false, "fork_child"}),
                         scftest::CaseName());

}  // namespace
