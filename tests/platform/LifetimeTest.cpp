// A device that goes away under its user (the peer hangs up) and a handle
// closed while operations are pending on it.
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "DeviceTestSupport.h"
#include "NamedCases.h"
#include "PlatformConstants.h"

namespace scftest {
namespace {

using platform::BOOL;
using platform::COMSTAT;
using platform::DCB;
using platform::DWORD;
using platform::HANDLE;
using platform::OVERLAPPED;
using Clock = std::chrono::steady_clock;

// Checks what a caller sees when the pseudo-terminal's master side closes and when the device
// handle itself is closed. The parameterized test makes one call on a device whose peer has gone
// and expects the same error twice. The LifetimeTest cases mostly start overlapped operations
// first, then compare the event, the status in the record and the error from GetOverlappedResult.
// A test that closes m_Device puts INVALID_HANDLE_VALUE or a reopened handle in its place, so that
// the fixture is not left with a closed one.
struct LostDeviceCase {
    const char* m_Name;
    std::function<BOOL(HANDLE)> m_Call;
};

void PrintTo(const LostDeviceCase& test, std::ostream* out) { *out << test.m_Name; }

class LostDeviceTest : public DeviceTest, public ::testing::WithParamInterface<LostDeviceCase> {};

// Each call meets the hang-up first, so each must notice it by itself.
TEST_P(LostDeviceTest, CallFailsWithBrokenPipe) {
    m_Pty.CloseMaster();
    // Cleared first, so that the broken-pipe code must come from the call under test.
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetParam().m_Call(m_Device));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
    // And keeps failing the same way.
    EXPECT_FALSE(GetParam().m_Call(m_Device));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
}

// The buffer and the record have static storage because an overlapped call may use them after the
// lambda that started it has returned.
char g_Byte = 0;
OVERLAPPED g_Record{};

INSTANTIATE_TEST_SUITE_P(
    Calls, LostDeviceTest,
    ::testing::Values(
        LostDeviceCase{"ClearCommError",
                       [](HANDLE device) {
                           COMSTAT status{};
                           return platform::ClearCommError(device, nullptr, &status);
                       }},
        LostDeviceCase{"PurgeAbortOnly",
                       [](HANDLE device) { return platform::PurgeComm(device, PURGE_RXABORT); }},
        LostDeviceCase{
            "PurgeClear",
            [](HANDLE device) { return platform::PurgeComm(device, PURGE_RXABORT | PURGE_RXCLEAR); }},
        LostDeviceCase{
            "ReadFile",
            [](HANDLE device) { return platform::ReadFile(device, &g_Byte, 1, nullptr, &g_Record); }},
        LostDeviceCase{"WriteFile",
                       [](HANDLE device) { return platform::WriteFile(device, "x", 1, nullptr, &g_Record); }},
        LostDeviceCase{"GetCommState",
                       [](HANDLE device) {
                           DCB dcb{};
                           return platform::GetCommState(device, &dcb);
                       }}),
    CaseName());

using LifetimeTest = DeviceTest;

TEST_F(LifetimeTest, PendingReadEndsFailedWhenThePeerHangsUp) {
    Record record(m_Device);
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    // Starts as a failure, so the check below needs the thread to have stored a real result.
    DWORD waited = WAIT_FAILED;
    std::thread waiter([&] { waited = platform::WaitForSingleObject(record.Event(), 5000); });
    // Lets the waiter enter its wait, so that the hang-up has to wake it rather than be found on
    // entry.
    std::this_thread::sleep_for(Milliseconds(50));
    m_Pty.CloseMaster();
    waiter.join();
    // The event signals that the read has ended, not that it succeeded; the failure shows only in
    // the result call and in Internal.
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    DWORD transferred = 0;
    EXPECT_FALSE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, FALSE));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(record.m_Overlapped.Internal, ERROR_BROKEN_PIPE);
}

TEST_F(LifetimeTest, PendingWriteEndsFailedWhenThePeerHangsUp) {
    // 1 << 20 is 1,048,576 bytes, more than the terminal queues while nobody reads the master, so
    // the write stays pending with a part taken.
    std::string fill(1 << 20, 'h');
    Record record(m_Device);
    EXPECT_FALSE(
        platform::WriteFile(m_Device, fill.data(), static_cast<DWORD>(fill.size()), nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    m_Pty.CloseMaster();
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 5000), WAIT_OBJECT_0);
    DWORD transferred = 0;
    EXPECT_FALSE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, TRUE));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
    // A failed write still reports the bytes the line took before the hang-up.
    EXPECT_GT(transferred, 0u);
}

TEST_F(LifetimeTest, CloseEndsPendingOperationsWithoutWaitingForOutput) {
    Record read(m_Device);
    Record write(m_Device);
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, read.Get()));
    std::string fill(1 << 20, 'c');
    EXPECT_FALSE(
        platform::WriteFile(m_Device, fill.data(), static_cast<DWORD>(fill.size()), nullptr, write.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);

    const auto start = Clock::now();
    ASSERT_TRUE(platform::CloseHandle(m_Device));
    // The peer never reads, so a close that waited for the megabyte to drain would not return in
    // time.
    EXPECT_LT(MillisecondsSince(start), 1000);
    // Keeps the old value to show that it is refused later, while the member no longer refers to
    // it.
    const HANDLE closed = m_Device;
    m_Device = INVALID_HANDLE_VALUE;

    for (Record* record : {&read, &write}) {
        // The zero timeout demands that both operations had already ended when CloseHandle
        // returned.
        EXPECT_EQ(platform::WaitForSingleObject(record->Event(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(record->m_Overlapped.Internal, ERROR_OPERATION_ABORTED);
    }
    DWORD transferred = 0;
    // The record still holds the aborted status, but the handle is checked too, so the error is
    // the invalid handle and not the abort.
    EXPECT_FALSE(platform::GetOverlappedResult(closed, read.Get(), &transferred, FALSE));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(platform::CloseHandle(closed));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);

    // The lock went with the handle.
    m_Device = OpenDevice(m_Pty.SlavePath());
    EXPECT_NE(m_Device, INVALID_HANDLE_VALUE) << "error " << platform::GetLastError();
}

TEST_F(LifetimeTest, BytesWrittenJustBeforeCloseReachThePeer) {
    // Repeated because losing the bytes would be a matter of timing. The peer reads only after the
    // slave has been reopened, so neither the close nor the next open may discard them.
    for (int round = 0; round < 50; ++round) {
        DWORD written = 0;
        ASSERT_TRUE(platform::WriteFile(m_Device, "bye", 3, &written, nullptr));
        ASSERT_TRUE(platform::CloseHandle(m_Device));
        m_Device = OpenDevice(m_Pty.SlavePath());
        ASSERT_NE(m_Device, INVALID_HANDLE_VALUE);
        ASSERT_EQ(m_Pty.ReadExactly(3), "bye") << round;
    }
}

TEST_F(LifetimeTest, CloseFromAnotherThreadWakesTheWaiter) {
    Record record(m_Device);
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    std::thread closer([this] {
        std::this_thread::sleep_for(Milliseconds(50));
        platform::CloseHandle(m_Device);
    });
    // Without a time limit, this returns only if the close signals the record's event.
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), INFINITE), WAIT_OBJECT_0);
    closer.join();
    // Set after the join, because the closing thread reads this member.
    m_Device = INVALID_HANDLE_VALUE;
    EXPECT_EQ(record.m_Overlapped.Internal, ERROR_OPERATION_ABORTED);
}

}  // namespace
}  // namespace scftest
