// How a remote port's opening exchange leaves: every send() of this program
// is seen (symbol interposition, glibc only), and those to the server are
// kept, each one a TCP segment with TCP_NODELAY. A request the server answers
// as a whole must not be cut into segments: a server with Nagle's algorithm
// on then holds its later answers for the client's delayed acknowledgement.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "PlatformConstants.h"
#include "SerialDevice.h"

namespace {

std::atomic<int> g_ServerPort{-1};
std::mutex g_SendsMutex;
std::vector<std::string> g_Sends;  // to the server, one entry a send

bool ToServer(int fd) {
    sockaddr_in6 peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    return ntohs(peer.sin6_port) == g_ServerPort.load();  // at the same place in both families
}

}  // namespace

#ifdef __GLIBC__
extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const auto real = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "send"));
    const ssize_t sent = real(fd, data, size, flags);
    if (sent > 0 && g_ServerPort.load() >= 0 && ToServer(fd)) {
        std::lock_guard<std::mutex> lock(g_SendsMutex);
        g_Sends.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(sent));
    }
    return sent;
}
#endif

namespace {

// The send that carries `command`, or none.
const std::string* SendWith(const std::vector<std::string>& sends, const std::string& command) {
    for (const std::string& sent : sends) {
        if (sent.find(command) != std::string::npos) return &sent;
    }
    return nullptr;
}

TEST(InterposedSegmentsTest, TheOpeningNegotiationAndTheLineSettingsEachLeaveInOneSend) {
#ifndef __GLIBC__
    GTEST_SKIP() << "send() is replaced by symbol interposition, which this test does only on glibc";
#endif
    scftest::FakeServer server(scftest::FakeServer::Behaviour{});
    g_ServerPort = server.Port();
    const platform::HANDLE device =
        platform::CreateFileA(server.Url().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    std::vector<std::string> sends;
    {
        std::lock_guard<std::mutex> lock(g_SendsMutex);
        sends = g_Sends;
    }
    g_ServerPort = -1;
    platform::CloseHandle(device);

    const struct {
        const char* m_Name;
        std::string m_First;
        std::string m_Last;
    } exchanges[] = {
        // WILL BINARY ... WILL COM-PORT-OPTION
        {"the opening negotiation", std::string("\xFF\xFB\x00", 3), std::string("\xFF\xFB\x2C", 3)},
        // SET-BAUDRATE ... SET-STOPSIZE
        {"the line settings", std::string("\xFF\xFA\x2C\x01", 4), std::string("\xFF\xFA\x2C\x04", 4)},
    };
    for (const auto& exchange : exchanges) {
        const std::string* first = SendWith(sends, exchange.m_First);
        ASSERT_NE(first, nullptr) << exchange.m_Name << " was not sent";
        EXPECT_EQ(first, SendWith(sends, exchange.m_Last))
            << exchange.m_Name << " left in more than one send";
    }
    // Those two and the answers to the server's own requests.
    EXPECT_LE(sends.size(), 3u) << "the open took " << sends.size() << " sends";
}

}  // namespace
