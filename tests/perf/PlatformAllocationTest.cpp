// The data path makes no heap allocation once a device is open, counted by
// the operator new that AllocationCounter.cpp puts in this binary.
#include "AllocationCounter.h"
#include "DeviceTestSupport.h"
#include "PlatformConstants.h"

namespace scftest {
namespace {

using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::DWORD;

using PlatformAllocation = DeviceTest;

// Sends one byte out through the device and back from the pseudo-terminal's other end, ten
// thousand times, and checks that the allocation counter has not moved. A trip goes through
// status, timeouts, purge, overlapped write, then overlapped read, with both records made once
// outside it so that their events are not counted. One trip runs before the counter is first read,
// so anything set up on first use stays out of the difference.
TEST_F(PlatformAllocation, SteadyStateSendsAndReadsAllocateNothing) {
    Record read(m_Device);
    Record write(m_Device);
    COMMTIMEOUTS timeouts{1000, 1000, 1000, 1000, 5000};
    ASSERT_TRUE(platform::SetCommTimeouts(m_Device, &timeouts));

    auto roundTrip = [&](char value) {
        COMSTAT status{};
        platform::ClearCommError(m_Device, nullptr, &status);
        platform::GetCommTimeouts(m_Device, &timeouts);
        platform::SetCommTimeouts(m_Device, &timeouts);
        platform::PurgeComm(m_Device, PURGE_TXABORT | PURGE_TXCLEAR);
        DWORD written = 0;
        if (!platform::WriteFile(m_Device, &value, 1, &written, write.Get()) &&
            platform::GetLastError() == ERROR_IO_PENDING &&
            platform::WaitForSingleObject(write.Event(), 1000) == WAIT_OBJECT_0) {
            platform::GetOverlappedResult(m_Device, write.Get(), &written, FALSE);
        }
        char echoed = 0;
        if (written != 1 || m_Pty.ReadSome(&echoed, 1, Milliseconds(1000)) != 1) return false;

        // The peer answers only once the read is pending, so both paths run.
        platform::ClearCommError(m_Device, nullptr, &status);
        // Bytes left over from an earlier trip would let the read finish at once, and the trip
        // would return false.
        platform::PurgeComm(m_Device, PURGE_RXABORT | PURGE_RXCLEAR);
        char received = 0;
        DWORD got = 0;
        if (platform::ReadFile(m_Device, &received, 1, &got, read.Get())) return false;
        if (!m_Pty.WriteAll(&echoed, 1)) return false;
        if (platform::WaitForSingleObject(read.Event(), 1000) != WAIT_OBJECT_0) return false;
        return platform::GetOverlappedResult(m_Device, read.Get(), &got, FALSE) && got == 1 &&
               received == value;
    };

    ASSERT_TRUE(roundTrip('w'));
    const long before = AllocationCount();
    // The cast wraps, so the bytes sent run through all 256 values: i = 256 sends 0 again.
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(roundTrip(static_cast<char>(i))) << i;
    EXPECT_EQ(AllocationCount() - before, 0);
}

}  // namespace
}  // namespace scftest
