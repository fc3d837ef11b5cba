// Transfers the C library cuts, refuses or holds: a remote port's socket that
// takes one byte of an escaped 0xFF, or half a TLS record and then nothing for
// a while; a terminal that refuses a write with an error that is no loss; and
// a terminal read that takes its time while the handle is closed. This program
// defines send(), write() and read() itself and hands each call on to the real
// one (dlsym(RTLD_NEXT)) unless the test arms the fault. glibc only.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "DeviceTestSupport.h"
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
// Armed by the test: every write of exactly this many bytes to a descriptor
// other than the standard ones fails with EINVAL.
constexpr size_t kRefusedWrite = 3;
std::atomic<bool> g_RefuseWrites{false};
// Armed by the test: the next read of a descriptor other than the standard
// ones finds nothing, but only after a pause, with g_InHeldRead raised.
std::atomic<bool> g_HoldRead{false};
std::atomic<bool> g_InHeldRead{false};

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

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    if (fd > STDERR_FILENO && size == kRefusedWrite && g_RefuseWrites) {
        errno = EINVAL;
        return -1;
    }
    return real(fd, data, size);
}

extern "C" ssize_t read(int fd, void* data, size_t size) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    if (fd > STDERR_FILENO && g_HoldRead.exchange(false)) {
        g_InHeldRead = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        errno = EAGAIN;
        return -1;
    }
    return real(fd, data, size);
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

namespace {

// A transfer that fails at once, with an error that is no loss, gives back
// the operation record it claimed: many of them leave later transfers one.
TEST(InterposedWriteTest, FailedFirstTransfersLeaveTheOperationRecordsFree) {
#ifndef __GLIBC__
    GTEST_SKIP() << "write() is replaced by symbol interposition, which this test does only on glibc";
#endif
    scftest::PtyPair pty;
    const HANDLE device = scftest::OpenDevice(pty.SlavePath());
    ASSERT_NE(device, platform::INVALID_HANDLE_VALUE);
    scftest::Record record(device);
    g_RefuseWrites = true;
    DWORD refused = 0;
    for (int i = 0; i < 100; ++i) {
        const bool failed = !platform::WriteFile(device, "abc", kRefusedWrite, nullptr, record.Get()) &&
                            platform::GetLastError() == ERROR_INVALID_PARAMETER;
        if (failed) ++refused;
    }
    g_RefuseWrites = false;
    EXPECT_EQ(refused, 100u);
    // Nothing has arrived, and a read with no timeouts waits for its byte.
    platform::COMMTIMEOUTS timeouts{0, 0, 0, 0, 0};
    ASSERT_TRUE(platform::SetCommTimeouts(device, &timeouts));
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(device, &byte, 1, nullptr, record.Get()));
    EXPECT_EQ(platform::GetLastError(), ERROR_IO_PENDING) << "no operation record was left";
    platform::CancelIoEx(device, record.Get());
    DWORD got = 0;
    platform::GetOverlappedResult(device, record.Get(), &got, TRUE);
    platform::CloseHandle(device);
}

// A read claims its operation record, tries the line, and only then
// publishes the operation as pending. A close whose sweep of pending
// operations falls in between finds nothing to end; a waiter on another
// thread that took the handle before the close and found the operation
// after the sweep would keep the close waiting for good. The read therefore
// checks for a close once published and ends itself before it returns. Here
// the line's read holds the reader in between while the handle is closed.
TEST(InterposedReadTest, AReadPublishedWhileTheHandleClosesIsEndedByTheClose) {
#ifndef __GLIBC__
    GTEST_SKIP() << "read() is replaced by symbol interposition, which this test does only on glibc";
#endif
    scftest::PtyPair pty;
    const HANDLE device = scftest::OpenDevice(pty.SlavePath());
    ASSERT_NE(device, platform::INVALID_HANDLE_VALUE);
    platform::COMMTIMEOUTS timeouts{0, 0, 0, 0, 0};
    ASSERT_TRUE(platform::SetCommTimeouts(device, &timeouts));
    scftest::Record record;  // no device: the handle is gone by the time it goes
    char byte = 0;
    g_InHeldRead = false;
    g_HoldRead = true;
    std::atomic<DWORD> readError{0};
    std::atomic<platform::ULONG_PTR> statusOnReturn{0};
    std::thread reader([&] {
        if (!platform::ReadFile(device, &byte, 1, nullptr, record.Get()))
            readError = platform::GetLastError();
        statusOnReturn = record.m_Overlapped.Internal;
    });
    while (!g_InHeldRead) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(platform::CloseHandle(device));
    reader.join();
    g_HoldRead = false;
    EXPECT_EQ(readError, ERROR_IO_PENDING) << "the read was not published";
    EXPECT_EQ(statusOnReturn, ERROR_OPERATION_ABORTED) << "the read returned still pending under the close";
    EXPECT_EQ(record.m_Overlapped.Internal, ERROR_OPERATION_ABORTED) << "the close left the read pending";
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 0), platform::WAIT_OBJECT_0);
}

}  // namespace
