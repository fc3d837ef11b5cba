// The remote line where threads meet: a purge that drops only what came before
// the server's answer, and settings, purges and reads that do not hold each
// other up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>  // SIOCOUTQ
#endif

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "FakeServer.h"
#include "OpenRemotePort.h"
#include "PlatformConstants.h"
#include "SerialDevice.h"

namespace {

using platform::BOOL;
using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::DCB;
using platform::DWORD;
using platform::HANDLE;
using platform::OVERLAPPED;
using scftest::FakeServer;
using Behaviour = scftest::FakeServer::Behaviour;
using Clock = std::chrono::steady_clock;

// A read then ends at its first byte, or after `constant` ms with none.
void SetReadTimeout(HANDLE device, DWORD constant) {
    // Interval and multiplier at MAXDWORD with a constant above 0 and below MAXDWORD select the
    // Win32 special case that ends a read at its first byte. The two zeros leave writes without a
    // timeout.
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, constant, 0, 0};
    // A failed ASSERT leaves only this helper; the caller goes on, with the failure recorded.
    ASSERT_TRUE(platform::SetCommTimeouts(device, &timeouts));
}

// A read of up to `size` bytes that ends at its first byte, kept pending on
// its own event until the test collects it.
struct PendingRead {
    // A constructor cannot use ASSERT macros, since they return a value-less `return`, so the
    // outcome goes into m_Started and each test asserts it before relying on the read.
    explicit PendingRead(HANDLE device) : m_Device(device) {
        // Manual reset: once the read ends the event stays signalled, so a wait that starts late
        // still returns.
        m_Record.hEvent = platform::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The 3000 ms limit is what the tests measure against: a read nobody wakes still ends, but
        // far later than the times they allow.
        COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 3000, 0, 0};
        platform::SetCommTimeouts(device, &timeouts);
        // Only a read left pending counts as started. One that completes at once, or fails with
        // another error, leaves m_Started false.
        m_Started = !platform::ReadFile(device, m_Buffer, sizeof m_Buffer, nullptr, &m_Record) &&
                    platform::GetLastError() == ERROR_IO_PENDING;
    }
    // The pending read writes into m_Record and m_Buffer, so it must be over before they go.
    // Cancelling only asks for that; the waiting GetOverlappedResult makes sure of it, and only
    // then may the event be closed.
    ~PendingRead() {
        if (m_Record.Internal == platform::STATUS_PENDING) {
            platform::CancelIoEx(m_Device, &m_Record);
            DWORD ignored = 0;
            platform::GetOverlappedResult(m_Device, &m_Record, &ignored, TRUE);
        }
        platform::CloseHandle(m_Record.hEvent);
    }
    // A copy would have its own record and buffer while the read went on filling the first ones,
    // and both would close the same event.
    PendingRead(const PendingRead&) = delete;
    PendingRead& operator=(const PendingRead&) = delete;

    // Borrowed: the test opens and closes the device, and must not close it while this read is
    // pending.
    HANDLE m_Device;
    OVERLAPPED m_Record{};
    char m_Buffer[64] = {};
    bool m_Started = false;
};

// Gives the bytes read, an empty string if the time ran out with none, or "error N", so that a
// failure shows up in the caller's comparison. It replaces the device's timeouts and leaves them
// replaced.
std::string ReadWithin(HANDLE device, DWORD milliseconds) {
    SetReadTimeout(device, milliseconds);
    char buffer[64];
    DWORD read = 0;
    OVERLAPPED record{};
    BOOL done = platform::ReadFile(device, buffer, sizeof buffer, &read, &record);
    if (!done && platform::GetLastError() == ERROR_IO_PENDING)
        done = platform::GetOverlappedResult(device, &record, &read, TRUE);
    return done ? std::string(buffer, read) : "error " + std::to_string(platform::GetLastError());
}

// The server sends "stale" in a segment ahead of its purge answer and "new" after the answer. The
// purge must drop the first and keep the second, though both may have arrived by the time it
// returns.
TEST(RemoteLine, AReceivePurgeDropsWhatCameBeforeTheAnswerInAnEarlierSegment) {
    Behaviour behaviour;
    behaviour.m_SegmentBeforePurgeAnswer = "stale";
    behaviour.m_AfterPurgeAnswer = "new";
    FakeServer server(behaviour);
    const HANDLE device = scftest::OpenRemotePort(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    ASSERT_TRUE(platform::PurgeComm(device, PURGE_RXCLEAR)) << platform::GetLastError();
    // A read ends at its first byte, so "new" could come in pieces. The second, shorter read picks
    // up a remainder and adds nothing if the first got it all.
    std::string got = ReadWithin(device, 500);
    got += ReadWithin(device, 100);
    EXPECT_EQ(got, "new");
    platform::CloseHandle(device);
}

// Either thread may take the answer's segment off the socket; when the purge
// takes it, the new bytes are queued and the read must be woken for them.
TEST(RemoteLine, APurgeAnswerWithNewBytesInOneSegmentWakesAWaitingRead) {
    Behaviour behaviour;
    behaviour.m_AfterPurgeAnswer = "new";
    FakeServer server(behaviour, false, std::chrono::seconds(60));
    const HANDLE device = scftest::OpenRemotePort(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    // Scheduling decides which thread takes the segment, so several rounds give both outcomes a
    // chance.
    for (int round = 0; round < 10; ++round) {
        PendingRead read(device);
        ASSERT_TRUE(read.m_Started) << platform::GetLastError();
        DWORD got = 0;
        BOOL done = FALSE;
        Clock::time_point ended;
        // The waiter writes done, got and ended, and the test looks at them only after the join,
        // so they need no lock.
        std::thread waiter([&] {
            done = platform::GetOverlappedResult(device, &read.m_Record, &got, TRUE);
            ended = Clock::now();
        });
        // Time for the waiter to block, so that the purge meets a read that is really waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = Clock::now();
        EXPECT_TRUE(platform::PurgeComm(device, PURGE_RXCLEAR)) << platform::GetLastError();
        waiter.join();
        EXPECT_TRUE(done);
        EXPECT_EQ(std::string(read.m_Buffer, got), "new") << "round " << round;
        // The read began about 20 ms before `start`, so one left to its 3000 ms timeout would end
        // some 2980 ms after it. Half the timeout tells the two apart with room for a slow
        // machine.
        EXPECT_LT(ended - start, std::chrono::milliseconds(1500))
            << "round " << round << ": the read waited for its own timeout";
    }
    platform::CloseHandle(device);
}

// A read is kept waiting on one thread while this one changes settings and purges in turn. Each of
// these exchanges needs an answer from the server, and must get it without waiting for the read to
// end.
TEST(RemoteLine, SettingsAndPurgesAreNotHeldUpByAWaitingRead) {
    FakeServer server(Behaviour{});
    const HANDLE device = scftest::OpenRemotePort(server.Url("?timeout=3"));
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    PendingRead read(device);
    ASSERT_TRUE(read.m_Started) << platform::GetLastError();
    std::thread waiter([&] {
        DWORD got = 0;
        platform::GetOverlappedResult(device, &read.m_Record, &got, TRUE);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DCB dcb{};
    ASSERT_TRUE(platform::GetCommState(device, &dcb));
    // The braces matter: a duration declared without them holds an indeterminate value.
    Clock::duration slowest{};
    for (int round = 0; round < 20; ++round) {
        const auto start = Clock::now();
        if (round % 2 == 0) {
            // Even rounds alternate between the speeds, 19200 in rounds 0 and 4, 9600 in rounds 2
            // and 6, so successive settings always differ.
            dcb.BaudRate = round % 4 == 0 ? 19200 : 9600;
            EXPECT_TRUE(platform::SetCommState(device, &dcb))
                << "round " << round << ": " << platform::GetLastError();
        } else {
            EXPECT_TRUE(platform::PurgeComm(device, PURGE_RXCLEAR))
                << "round " << round << ": " << platform::GetLastError();
        }
        slowest = std::max(slowest, Clock::now() - start);
    }
    // The cancel must come before the join, or the waiter would sit out the rest of the read's
    // timeout.
    platform::CancelIoEx(device, &read.m_Record);
    waiter.join();
    // The slowest round is judged, not the average, so one exchange that waited for the 3000 ms
    // read is enough to fail.
    EXPECT_LT(slowest, std::chrono::milliseconds(500))
        << "an exchange waited for the read to give up its answer";
    // The waiter has collected the read by now, so PendingRead's destructor, which runs after this
    // close, has nothing left to cancel on the device.
    platform::CloseHandle(device);
}

// The line's socket, found among this process's descriptors by its peer.
int SocketTo(int port) {
    // Starts past the standard streams. getpeername fails for files and unconnected sockets, and
    // an accepted socket has the client's port as its peer, so a server's end in this process does
    // not match.
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

// The server stops reading and a write larger than the buffers can hold times out part way. What
// was reported written must then equal what the server holds plus what the port counts as unsent,
// and the port's own share must stay within 65536 bytes.
TEST(RemoteLine, OurOutputQueueKeepsItsBoundAndIsCountedAsUnsent) {
#ifndef SIOCOUTQ
    GTEST_SKIP() << "no SIOCOUTQ here to count what the socket holds unsent";
#else
    if (SCF_GENERIC_POSIX) GTEST_SKIP() << "the generic layer cannot count what its socket holds unsent";
    FakeServer server(Behaviour{});
    const HANDLE device = scftest::OpenRemotePort(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    const int socket = SocketTo(server.Port());
    ASSERT_GE(socket, 0) << "the line's socket was not found";
    // Small kernel buffers, so that our own queue is what fills.
    const int small = 4096;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    server.StopReading();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    // Only the write constant is set: the write gives up after 1000 ms and reports how much it
    // took.
    COMMTIMEOUTS timeouts{0, 0, 0, 0, 1000};
    ASSERT_TRUE(platform::SetCommTimeouts(device, &timeouts));
    // 0xFF is Telnet's IAC and travels doubled, so these 128 KiB would be 256 KiB on the wire.
    const std::string data(std::size_t{128} * 1024, '\xFF');
    DWORD written = 0;
    OVERLAPPED record{};
    BOOL done = platform::WriteFile(device, data.data(), static_cast<DWORD>(data.size()), &written, &record);
    if (!done && platform::GetLastError() == ERROR_IO_PENDING)
        done = platform::GetOverlappedResult(device, &record, &written, TRUE);
    ASSERT_TRUE(done) << platform::GetLastError();
    // A write that took everything would never have met a full queue, and the checks below would
    // prove nothing.
    ASSERT_LT(written, data.size()) << "the server took everything; nothing was left to queue";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    COMSTAT status{};
    ASSERT_TRUE(platform::ClearCommError(device, nullptr, &status));
    int inSocket = 0;
    // SIOCOUTQ gives what the kernel still holds for this socket; taking it from cbOutQue leaves
    // the library's own queue.
    ASSERT_EQ(::ioctl(socket, SIOCOUTQ, &inSocket), 0);
    const int atServer = server.Unread();
    // Every escaped byte reported written is at the server, in our socket or in our queue.
    const long ours = static_cast<long>(status.cbOutQue) - inSocket;
    const std::string counts = "written " + std::to_string(written) + ", unsent " +
                               std::to_string(status.cbOutQue) + ", in our socket " +
                               std::to_string(inSocket) + ", at the server " + std::to_string(atServer);
    // Two wire bytes for each data byte: with 50000 written, cbOutQue and the server's unread
    // bytes must add up to 100000.
    EXPECT_EQ(2L * written, static_cast<long>(status.cbOutQue) + atServer)
        << "unsent bytes went uncounted: " << counts;
    EXPECT_GT(ours, 0) << "our queue held nothing: " << counts;
    EXPECT_LE(ours, 65536) << "our queue outgrew its bound: " << counts;
    // The close waits for what is ours to reach the server.
    server.ResumeReading();
    platform::CloseHandle(device);
#endif
}

}  // namespace
