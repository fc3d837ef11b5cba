// The socket calls of remote lines, over a real connection on 127.0.0.1: the
// descriptor's flags, keep-alive, and a send to a closed peer that must give
// EPIPE without touching the host's SIGPIPE.
#include "StreamSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "UniqueFd.h"

namespace scftest {
namespace {

using platform::posix::UniqueFd;

// A connected pair: ours from OpenStreamSocket, the server's end accepted.
class StreamSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(listener.Valid()) << "socket: errno " << errno;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length), 0) << errno;
        ASSERT_EQ(::listen(listener.Get(), 1), 0) << errno;
        ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0) << errno;

        m_Ours.Reset(platform::posix::OpenStreamSocket(AF_INET, SOCK_STREAM, 0));
        ASSERT_TRUE(m_Ours.Valid()) << "OpenStreamSocket: errno " << errno;
        const int connected = ::connect(m_Ours.Get(), reinterpret_cast<sockaddr*>(&address), length);
        ASSERT_TRUE(connected == 0 || errno == EINPROGRESS) << "connect: errno " << errno;
        pollfd probe{m_Ours.Get(), POLLOUT, 0};
        ASSERT_EQ(::poll(&probe, 1, 5000), 1);
        m_Theirs.Reset(::accept(listener.Get(), nullptr, nullptr));
        ASSERT_TRUE(m_Theirs.Valid()) << "accept: errno " << errno;
    }

    UniqueFd m_Ours;
    UniqueFd m_Theirs;
};

TEST_F(StreamSocketTest, OpensNonBlockingAndCloseOnExec) {
    EXPECT_NE(::fcntl(m_Ours.Get(), F_GETFD) & FD_CLOEXEC, 0);
    // Fatal, since the read below would wait for ever on a blocking socket.
    ASSERT_NE(::fcntl(m_Ours.Get(), F_GETFL) & O_NONBLOCK, 0);
    // Non-blocking in fact: nothing to read gives EAGAIN, not a wait.
    char byte = 0;
    EXPECT_EQ(::recv(m_Ours.Get(), &byte, 1, 0), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
}

TEST_F(StreamSocketTest, KeepsTheLineAlive) {
    ASSERT_EQ(platform::posix::KeepLineAlive(m_Ours.Get()), 0);
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(::getsockopt(m_Ours.Get(), SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
    EXPECT_NE(value, 0);
#ifdef TCP_KEEPIDLE
    ASSERT_EQ(::getsockopt(m_Ours.Get(), IPPROTO_TCP, TCP_KEEPIDLE, &value, &length), 0);
    EXPECT_EQ(value, platform::posix::kKeepIdleSeconds);
#endif
}

// A server that holds its window shut answers each probe: no segment waits
// for its answer, however long the window stays shut.
TEST_F(StreamSocketTest, AShutWindowWhoseProbesAreAnsweredIsNotAwaited) {
    ASSERT_EQ(platform::posix::KeepLineAlive(m_Ours.Get()), 0);
    const std::string chunk(65536, 'x');
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int awaited = 0;
    int looks = 0;
    while (std::chrono::steady_clock::now() < until) {
        while (platform::posix::SendWithoutSignal(m_Ours.Get(), chunk.data(), chunk.size()) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN) << "the connection ended while its window was shut";
        awaited += platform::posix::AwaitsAnswer(m_Ours.Get()) ? 1 : 0;
        ++looks;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(awaited, 0) << "of " << looks << " looks saw a segment waiting";
}

TEST_F(StreamSocketTest, ASendToAClosedPeerGivesEpipeAndLeavesSigpipeAlone) {
    // At its default, a raised SIGPIPE would end this test program.
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
    ASSERT_EQ(before.sa_handler, SIG_DFL) << "the test needs SIGPIPE at its default";
    m_Theirs.Reset();
    // The first send may still be taken; the peer's reset then ends the connection.
    const char data[] = "after the close";
    int error = 0;
    for (int attempt = 0; attempt < 200 && error == 0; ++attempt) {
        if (platform::posix::SendWithoutSignal(m_Ours.Get(), data, sizeof data) < 0 && errno != EAGAIN)
            error = errno;
        pollfd probe{m_Ours.Get(), POLLIN, 0};
        ::poll(&probe, 1, 10);
    }
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << "errno " << error;
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace scftest
