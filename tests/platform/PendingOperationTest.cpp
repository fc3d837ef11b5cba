// How a pending operation is driven: without spinning, by polling alone, with
// the interval timer on the read's own bytes, and to an end when the handle is
// closed under its waiter or the device goes during the wait.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "DeviceTestSupport.h"
#include "PlatformConstants.h"

namespace scftest {
namespace {

using platform::BOOL;
using platform::COMSTAT;
using platform::DWORD;
using platform::HANDLE;
using Clock = std::chrono::steady_clock;

// Starts reads and writes that cannot finish at once, then brings them to an end through a blocked
// waiter, repeated polling, an interval timeout, a lost peer or a closed handle. The usual path is
// SetTimeouts, a call that fails with ERROR_IO_PENDING, some action by the peer or a second
// thread, and GetOverlappedResult to collect the outcome. Threads write their results into
// variables of the test, which are read after the join.
class PendingOperationTest : public DeviceTest {};

// Returns the processor time one thread has used, or -1 if its clock cannot be read. The thread
// must not have been joined yet. Fractions are cut off: 2 s and 345,678,901 ns give 2345.
long long ThreadCpuMilliseconds(pthread_t thread) {
    clockid_t clock{};
    timespec used{};
    if (::pthread_getcpuclockid(thread, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return -1;
    return static_cast<long long>(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

// The case needs the status query to take the byte before the waiter wakes
// for it; on a busy machine the waiter at times takes it first, and the round
// is then made again. Every round ends its read and its waiter, whatever
// fails, so that no thread outlives it.
TEST_F(PendingOperationTest, AWaitingReadDoesNotSpinOnBytesAStatusQueryQueuedForIt) {
    SetTimeouts(0, 0, 0);
    for (int round = 0; round < 10; ++round) {
        Record record(m_Device);
        char buffer[10] = {};
        ASSERT_FALSE(platform::ReadFile(m_Device, buffer, sizeof buffer, nullptr, record.Get()));
        ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
        DWORD got = 0;
        std::thread waiter(
            [&] { platform::GetOverlappedResult(m_Device, record.Get(), &got, platform::TRUE); });
        std::this_thread::sleep_for(Milliseconds(50));
        const bool written = m_Pty.WriteAll("q");
        const bool queued = written && WaitForInput(1);
        const long long before = ThreadCpuMilliseconds(waiter.native_handle());
        if (queued) std::this_thread::sleep_for(Milliseconds(500));
        const long long used = ThreadCpuMilliseconds(waiter.native_handle()) - before;
        platform::CancelIoEx(m_Device, record.Get());
        waiter.join();
        ASSERT_TRUE(written);
        ASSERT_EQ(got, 1u);
        ASSERT_EQ(buffer[0], 'q');
        if (!queued) continue;  // the waiter took the byte itself
        ASSERT_GE(before, 0) << "no CPU clock for the waiting thread";
        EXPECT_LT(used, 50) << "the waiting read spun";
        return;
    }
    FAIL() << "in 10 rounds the waiter always took the byte before the status query queued it";
}

TEST_F(PendingOperationTest, PollingWithoutWaitCompletesAReadAndAWrite) {
    SetTimeouts(0, 0, 0);
    Record reading(m_Device);
    char buffer[4] = {};
    ASSERT_FALSE(platform::ReadFile(m_Device, buffer, sizeof buffer, nullptr, reading.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(m_Pty.WriteAll("read"));
    DWORD got = 0;
    bool done = false;
    // No thread is waiting on the read, so these calls with FALSE have to carry it to its end. The
    // four bytes sent fill the buffer exactly, so it completes by count.
    for (const auto deadline = Clock::now() + Milliseconds(3000); !done && Clock::now() < deadline;) {
        done = platform::GetOverlappedResult(m_Device, reading.Get(), &got, platform::FALSE) != 0;
        if (!done) std::this_thread::sleep_for(Milliseconds(10));
    }
    EXPECT_TRUE(done) << "polling never completed the read, error " << platform::GetLastError();
    EXPECT_EQ(std::string(buffer, got), "read");

    // 262,144 bytes are more than the terminal queues at once, so the write pends and has to go on
    // in portions as the peer thread makes room.
    std::string data(std::size_t{256} * 1024, 'w');
    Record writing(m_Device);
    ASSERT_FALSE(
        platform::WriteFile(m_Device, data.data(), static_cast<DWORD>(data.size()), nullptr, writing.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    std::string received;
    std::thread peer([&] { received = m_Pty.ReadExactly(data.size(), Milliseconds(10000)); });
    DWORD written = 0;
    done = false;
    for (const auto deadline = Clock::now() + Milliseconds(10000); !done && Clock::now() < deadline;) {
        done = platform::GetOverlappedResult(m_Device, writing.Get(), &written, platform::FALSE) != 0;
        if (!done) std::this_thread::sleep_for(Milliseconds(1));
    }
    // The peer thread fills received and uses data, so it has to end before either is checked.
    peer.join();
    EXPECT_TRUE(done) << "polling never completed the write, error " << platform::GetLastError();
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(received.size(), data.size());
}

// The writer acts about every 20 ms for up to 100 rounds, roughly 2 s, and the peer sends one byte
// after 100 ms. An interval of 50 ms counted from that byte ends the read near 150 ms. If writes
// restarted it, the 20 ms gaps would keep it from running out until the writer stopped, far past
// the 500 ms allowed below.
TEST_F(PendingOperationTest, TheIntervalCountsFromTheLastByteNotFromWritesOnTheHandle) {
    SetTimeouts(50, 0, 3000);  // the total only bounds a read that would never end
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The transport's own pattern: a status query, then a write.
        Record record(m_Device);
        for (int i = 0; i < 100 && !stop; ++i) {
            COMSTAT status{};
            platform::ClearCommError(m_Device, nullptr, &status);
            DWORD written = 0;
            if (!platform::WriteFile(m_Device, "w", 1, &written, record.Get()))
                platform::GetOverlappedResult(m_Device, record.Get(), &written, platform::TRUE);
            std::this_thread::sleep_for(Milliseconds(20));
        }
    });
    // Takes the written bytes off the peer side, so that a full queue cannot hold up the writer.
    std::thread drain([&] {
        while (!stop) m_Pty.ReadFor(Milliseconds(20));
    });
    std::atomic<Clock::rep> sentAt{0};
    std::thread peer([&] {
        std::this_thread::sleep_for(Milliseconds(100));
        // Taken before the byte is sent, so the measured time includes the sending. It is stored
        // as a tick count and turned back into a time point below.
        sentAt = Clock::now().time_since_epoch().count();
        m_Pty.WriteAll("b");
    });
    char buffer[100] = {};
    DWORD got = 0;
    const BOOL read = platform::ReadFile(m_Device, buffer, sizeof buffer, &got, nullptr);
    // Taken before the joins, whose duration would otherwise count as part of the read.
    const auto ended = Clock::now();
    peer.join();
    const bool writesWentOn = !stop.load();
    // Has to come before the joins, since the draining loop has no other way to end.
    stop = true;
    writer.join();
    drain.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(std::string(buffer, got), "b");
    EXPECT_TRUE(writesWentOn) << "the read outlasted the writes";
    EXPECT_LT(ended - Clock::time_point(Clock::duration(sentAt.load())), Milliseconds(500))
        << "the interval was restarted by activity other than received bytes";
}

TEST_F(PendingOperationTest, AFailureAfterARememberedEmptyOutputQueueStillFails) {
    COMSTAT status{};
    ASSERT_TRUE(platform::ClearCommError(m_Device, nullptr, &status));
    ASSERT_EQ(status.cbOutQue, 0u);
    Record record(m_Device);
    char byte = 0;
    ASSERT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    std::thread waiter([&] {
        DWORD got = 0;
        // This wait has no time limit, so the test finishes only if the hang-up ends the read.
        platform::GetOverlappedResult(m_Device, record.Get(), &got, platform::TRUE);
    });
    std::this_thread::sleep_for(Milliseconds(50));
    m_Pty.CloseMaster();
    waiter.join();
    EXPECT_NE(record.m_Overlapped.Internal, ERROR_SUCCESS) << "the waiting read did not see the loss";
    // The earlier query found no output queued, yet the purge must report the lost line instead of
    // succeeding because there is nothing to discard.
    EXPECT_FALSE(platform::PurgeComm(m_Device, PURGE_TXCLEAR));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
}

// What a round's threads touch, shared, so that a stranded round can be left
// behind without reaching into the test's frame.
struct CloseRound {
    HANDLE m_Device = INVALID_HANDLE_VALUE;
    Record m_Record;
    char m_Byte = 0;
    std::atomic<bool> m_Started{false};
    // Counts the threads that are through with their calls; 2 means that neither is stuck.
    std::atomic<int> m_Returned{0};
};

TEST(PendingCloseTest, ClosingTheHandleNeverStrandsAWaiterInGetOverlappedResult) {
    PtyPair pty;
    for (int round = 0; round < 1000; ++round) {
        auto state = std::make_shared<CloseRound>();
        state->m_Device = OpenDevice(pty.SlavePath());
        ASSERT_NE(state->m_Device, INVALID_HANDLE_VALUE)
            << "round " << round << ", error " << platform::GetLastError();
        std::thread reader([state] {
            state->m_Started = true;
            // If the close comes first, ReadFile fails with another error and the wait is skipped,
            // which is also a proper end to the round.
            if (!platform::ReadFile(state->m_Device, &state->m_Byte, 1, nullptr, state->m_Record.Get()) &&
                platform::GetLastError() == ERROR_IO_PENDING) {
                DWORD got = 0;
                platform::GetOverlappedResult(state->m_Device, state->m_Record.Get(), &got, platform::TRUE);
            }
            ++state->m_Returned;
        });
        // The close lands at a different point of the reader's calls each round;
        // a close that waits for a stranded reader must not hang the test.
        std::thread closer([state, round] {
            while (!state->m_Started) std::this_thread::yield();
            // The delay grows with the round and starts again after 50: round 0 does not spin,
            // round 7 spins 280 times and round 49 spins 1960. The volatile counter keeps the
            // empty loop from being removed.
            for (volatile int spin = 0; spin < (round % 50) * 40; spin = spin + 1) {
            }
            platform::CloseHandle(state->m_Device);
            ++state->m_Returned;
        });
        const auto deadline = Clock::now() + Milliseconds(5000);
        // A join cannot time out, so the counter is polled against the deadline first.
        while (state->m_Returned < 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (state->m_Returned < 2) {
            // FAIL returns from the test, and destroying a joinable thread would terminate the
            // program, so both are let go beforehand.
            reader.detach();
            closer.detach();
            FAIL() << "round " << round << ": the reader was stranded";
        }
        reader.join();
        closer.join();
    }
}

}  // namespace
}  // namespace scftest
