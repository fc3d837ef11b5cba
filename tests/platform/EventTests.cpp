// Events on their own, as the framework uses them across threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"

namespace scftest {
namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

// Exercises events alone and between threads: manual and automatic reset, timeouts, closing under
// a waiter, and handles that are refused. Create records each event it makes, and TearDown closes
// them once the test body has ended, so waiting threads have to be joined before that. Tests that
// close an event themselves call CreateEventA directly, since a recorded handle would be closed a
// second time in TearDown.
class EventTest : public ::testing::Test {
protected:
    HANDLE Create(BOOL manualReset, BOOL initialState) {
        const HANDLE event = CreateEventA(nullptr, manualReset, initialState, nullptr);
        EXPECT_NE(event, nullptr);
        m_events.push_back(event);
        return event;
    }
    void TearDown() override {
        for (HANDLE event : m_events) CloseHandle(event);
    }
    std::vector<HANDLE> m_events;
};

TEST_F(EventTest, ManualResetStaysSignaledUntilReset) {
    const HANDLE event = Create(TRUE, FALSE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(Create(TRUE, TRUE), 0), WAIT_OBJECT_0);
}

TEST_F(EventTest, AutoResetLetsOneWaitThrough) {
    const HANDLE event = Create(FALSE, TRUE);
    // The first wait consumes the initial signal, so an immediate second wait finds none.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            // The limit lets join return even if a signal is lost; the final count then stays
            // below 2.
            if (WaitForSingleObject(event, 3000) == WAIT_OBJECT_0) ++released;
        });
    }
    std::this_thread::sleep_for(Milliseconds(50));
    ASSERT_TRUE(SetEvent(event));
    // Gives a wrongly released second waiter time to count itself; checked at once, the 1 could be
    // read too early.
    std::this_thread::sleep_for(Milliseconds(100));
    EXPECT_EQ(released.load(), 1);
    ASSERT_TRUE(SetEvent(event));
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(EventTest, SetFromAnotherThreadWakesEveryWaiter) {
    const HANDLE event = Create(TRUE, FALSE);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            // One SetEvent has to release all four threads. A thread that reaches its wait late
            // still passes, because a manual-reset event stays signaled.
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++released;
        });
    }
    std::this_thread::sleep_for(Milliseconds(50));
    EXPECT_EQ(released.load(), 0);
    ASSERT_TRUE(SetEvent(event));
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 4);
}

TEST_F(EventTest, WaitRunsOutAfterItsTime) {
    const HANDLE event = Create(TRUE, FALSE);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
    // The bound lies 5 ms under the requested 100, so a wait measured slightly short still passes.
    EXPECT_GE(MillisecondsSince(start), 95);
}

TEST_F(EventTest, CloseWakesAWaiterWithFailure) {
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // Starts as the success value, so the last check passes only if the thread stored WAIT_FAILED.
    // The join makes reading this plain variable free of a race.
    DWORD result = WAIT_OBJECT_0;
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    std::this_thread::sleep_for(Milliseconds(50));
    ASSERT_TRUE(CloseHandle(event));
    waiter.join();
    EXPECT_EQ(result, WAIT_FAILED);
}

TEST_F(EventTest, ForeignAndClosedHandlesAreRefused) {
    const HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    int local = 0;
    PtyPair pty;
    const HANDLE device = OpenDevice(pty.SlavePath());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    for (HANDLE bad : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, HANDLE{&local}, closed, device}) {
        // Cleared each round, so that the code checked below cannot be left over from the previous
        // handle.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(SetEvent(bad));
        EXPECT_FALSE(ResetEvent(bad));
    }
    // The device is left out because it can be read; a live event takes its place, valid for
    // waiting but not for ReadFile.
    for (HANDLE bad : {HANDLE{nullptr}, HANDLE{&local}, closed, Create(TRUE, FALSE)}) {
        char byte = 0;
        OVERLAPPED record{};
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ReadFile(bad, &byte, 1, nullptr, &record));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(HANDLE{&local}));
    CloseHandle(device);
}

TEST_F(EventTest, NamedEventsAreNotSupported) {
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\scf"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace scftest
