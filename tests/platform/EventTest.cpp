// Events on their own, as the framework uses them across threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "PlatformConstants.h"

namespace scftest {
namespace {

using platform::BOOL;
using platform::DWORD;
using platform::HANDLE;
using platform::OVERLAPPED;
using Clock = std::chrono::steady_clock;

// Checks the event calls without any overlapped I/O: how manual and auto reset differ, how waits
// end, and which handles are refused. The fixture keeps the handles it creates and closes them
// after the test, so a test that closes an event itself creates it directly instead. Tests with
// threads sleep briefly before signaling, to give the waiters time to block first.
class EventTest : public ::testing::Test {
protected:
    HANDLE Create(BOOL manualReset, BOOL initialState) {
        const HANDLE event = platform::CreateEventA(nullptr, manualReset, initialState, nullptr);
        // ASSERT_NE cannot be used here, because it returns without a value and this method
        // returns a handle.
        EXPECT_NE(event, nullptr);
        m_Events.push_back(event);
        return event;
    }
    void TearDown() override {
        for (HANDLE event : m_Events) platform::CloseHandle(event);
    }
    std::vector<HANDLE> m_Events;
};

TEST_F(EventTest, ManualResetStaysSignaledUntilReset) {
    const HANDLE event = Create(TRUE, FALSE);
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(platform::SetEvent(event));
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(platform::ResetEvent(event));
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(platform::WaitForSingleObject(Create(TRUE, TRUE), 0), WAIT_OBJECT_0);
}

TEST_F(EventTest, AutoResetLetsOneWaitThrough) {
    const HANDLE event = Create(FALSE, TRUE);
    // This wait uses up the initial signal, so the threads below start from an unsignaled event.
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (platform::WaitForSingleObject(event, 3000) == WAIT_OBJECT_0) ++released;
        });
    }
    std::this_thread::sleep_for(Milliseconds(50));
    ASSERT_TRUE(platform::SetEvent(event));
    // Leaves time for a second waiter to be let through by mistake; checking at once could miss
    // it.
    std::this_thread::sleep_for(Milliseconds(100));
    EXPECT_EQ(released.load(), 1);
    ASSERT_TRUE(platform::SetEvent(event));
    // The waits are limited to 3000 ms, so if the second signal were lost the joins would still
    // return and the count would stay at 1.
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(EventTest, SetFromAnotherThreadWakesEveryWaiter) {
    const HANDLE event = Create(TRUE, FALSE);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (platform::WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++released;
        });
    }
    std::this_thread::sleep_for(Milliseconds(50));
    EXPECT_EQ(released.load(), 0);
    ASSERT_TRUE(platform::SetEvent(event));
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 4);
}

TEST_F(EventTest, WaitRunsOutAfterItsTime) {
    const HANDLE event = Create(TRUE, FALSE);
    const auto start = Clock::now();
    EXPECT_EQ(platform::WaitForSingleObject(event, 100), WAIT_TIMEOUT);
    // MillisecondsSince rounds down, so a wait of 99.9 ms reads as 99; the 5 ms of slack absorbs
    // this and small clock differences.
    EXPECT_GE(MillisecondsSince(start), 95);
}

TEST_F(EventTest, CloseWakesAWaiterWithFailure) {
    const HANDLE event = platform::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // Starts as a success value, so WAIT_FAILED can only have come from the wait. The join orders
    // the thread's write before the read below, so no atomic is needed.
    DWORD result = WAIT_OBJECT_0;
    std::thread waiter([&] { result = platform::WaitForSingleObject(event, INFINITE); });
    std::this_thread::sleep_for(Milliseconds(50));
    ASSERT_TRUE(platform::CloseHandle(event));
    waiter.join();
    EXPECT_EQ(result, WAIT_FAILED);
}

TEST_F(EventTest, ForeignAndClosedHandlesAreRefused) {
    const HANDLE closed = platform::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(platform::CloseHandle(closed));
    int local = 0;
    PtyPair pty;
    const HANDLE device = OpenDevice(pty.SlavePath());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    // An open device is a live handle of the wrong kind here, just as a live event is in the
    // ReadFile loop below. The address of a local stands for a pointer that the platform never
    // handed out.
    for (HANDLE bad : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, HANDLE{&local}, closed, device}) {
        // Clears the code left by the previous round, which would otherwise satisfy the check even
        // if this call set none.
        platform::SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(platform::WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(platform::SetEvent(bad));
        EXPECT_FALSE(platform::ResetEvent(bad));
    }
    for (HANDLE bad : {HANDLE{nullptr}, HANDLE{&local}, closed, Create(TRUE, FALSE)}) {
        char byte = 0;
        OVERLAPPED record{};
        platform::SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(platform::ReadFile(bad, &byte, 1, nullptr, &record));
        EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Closing twice must fail cleanly, so the handle's value has to be recognized as no longer
    // open.
    EXPECT_FALSE(platform::CloseHandle(closed));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(platform::CloseHandle(HANDLE{&local}));
    platform::CloseHandle(device);
}

TEST_F(EventTest, NamedEventsAreNotSupported) {
    // The failure value of CreateEventA is null, not INVALID_HANDLE_VALUE as for CreateFileA.
    EXPECT_EQ(platform::CreateEventA(nullptr, TRUE, FALSE, "Global\\scf"), nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace scftest
