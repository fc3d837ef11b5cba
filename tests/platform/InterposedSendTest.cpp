// A remote port's socket that takes one byte of an escaped 0xFF, or half a
// TLS record and then nothing for a while: this program defines send()
// itself and hands each call on to the real one (dlsym(RTLD_NEXT)) unless
// the test arms a cut. glibc only.
#include <dlfcn.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "FakeServer.h"
#include "PlatformConstants.h"
#include "RemoteFixture.h"
#include "SerialDevice.h"
#include "SlowPath.h"
#include "TlsSupport.h"

namespace {

// Armed by the test: the next send of exactly one escaped 0xFF takes its first byte only.
std::atomic<bool> g_CutEscapedPair{false};
std::atomic<int> g_Cuts{0};
// Armed by the test: the next send of more than a few bytes takes half of
// them, and every send after it takes nothing (EAGAIN) until the test says
// the socket drained.
std::atomic<bool> g_CutRecord{false};
std::atomic<bool> g_Full{false};

}  // namespace

#ifdef __GLIBC__
extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const auto real = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "send"));
    const unsigned char pair[2] = {0xFF, 0xFF};
    if (size == 2 && std::memcmp(data, pair, 2) == 0 && g_CutEscapedPair.exchange(false)) {
        ++g_Cuts;
        return real(fd, data, 1, flags);
    }
    if (g_Full) {
        errno = EAGAIN;
        return -1;
    }
    if (size > 64 && g_CutRecord.exchange(false)) {
        g_Full = true;
        return real(fd, data, size / 2, flags);
    }
    return real(fd, data, size, flags);
}
#endif

namespace {

using platform::BOOL;
using platform::DWORD;
using platform::HANDLE;
using platform::OVERLAPPED;

bool WriteAll(HANDLE device, const std::string& bytes) {
    DWORD written = 0;
    OVERLAPPED record{};
    BOOL done =
        platform::WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &record);
    if (!done && platform::GetLastError() == ERROR_IO_PENDING)
        done = platform::GetOverlappedResult(device, &record, &written, TRUE);
    return done && written == bytes.size();
}

TEST(InterposedSendTest, AnEscaped0xFFCutByTheSocketStillLeavesWhole) {
#ifndef __GLIBC__
    GTEST_SKIP() << "send() is replaced by symbol interposition, which this test does only on glibc";
#endif
    scftest::FakeServer server(scftest::FakeServer::Behaviour{});
    const std::string url = server.Url();
    const HANDLE device = platform::CreateFileA(url.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    g_Cuts = 0;
    g_CutEscapedPair = true;
    EXPECT_TRUE(WriteAll(device, "\xFF"));
    g_CutEscapedPair = false;
    EXPECT_TRUE(WriteAll(device, "a"));
    ASSERT_EQ(g_Cuts.load(), 1) << "the 0xFF did not leave as one send of its pair";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (server.Data().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server.Data(),
              "\xFF"
              "a")
        << "the wire lost the second half of the pair";
    platform::CloseHandle(device);
}

// A record the full socket took half of waits in the TLS stream, not in our
// queue: it goes once the socket drains, though the host writes nothing more.
TEST(InterposedSendTest, AHalfSentRecordGoesOnceTheSocketDrainsWithNoLaterWrite) {
#ifndef __GLIBC__
    GTEST_SKIP() << "send() is replaced by symbol interposition, which this test does only on glibc";
#endif
    scftest::RemoteFixture remote(scftest::ServerSsl("localhost"));
    ASSERT_TRUE(remote.Start());
    scftest::FarEnd farEnd(remote.Pty());
    const std::string url = remote.TlsUrl("localhost", scftest::TlsOptions("ca.pem"));
    const HANDLE device = platform::CreateFileA(url.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    const std::string bytes = scftest::Pattern(2000, 5);
    g_CutRecord = true;
    EXPECT_TRUE(WriteAll(device, bytes)) << "the write was not taken whole";
    EXPECT_FALSE(g_CutRecord) << "no send was cut";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_Full = false;
    EXPECT_EQ(farEnd.WaitFor(bytes.size(), std::chrono::seconds(3)), bytes)
        << "the rest of the record did not go by itself";
    platform::CloseHandle(device);
}

}  // namespace
