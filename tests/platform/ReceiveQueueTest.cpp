// The device's input queue on a pseudo-terminal: bytes a status query has
// taken from the line reach reads, pending or new, once and in order, however
// status queries, reads, cancels, purges and hang-ups interleave.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "PlatformConstants.h"

namespace scftest {
namespace {

using platform::BOOL;
using platform::COMSTAT;
using platform::DWORD;
using platform::HANDLE;
using platform::OVERLAPPED;
using Clock = std::chrono::steady_clock;

class ReceiveQueueTest : public DeviceTest {
protected:
    // Whatever is there, at once.
    std::string ReadNow(DWORD size) {
        // These timeouts make a read return at once with what has arrived, even nothing. They stay
        // set on the device afterwards, so a test that needs a waiting read must set its own
        // again.
        SetTimeouts(MAXDWORD, 0, 0);
        std::string data(size, '\0');
        DWORD got = 0;
        // A record is passed, yet the call has to succeed at once: a read left pending would
        // return false and fail here.
        EXPECT_TRUE(platform::ReadFile(m_Device, data.data(), size, &got, m_Other.Get()))
            << platform::GetLastError();
        data.resize(got);
        return data;
    }

    // Puts `data` on the line and lets status queries move it into the queue.
    void Queue(const std::string& data) {
        // Waiting for the full size matters: later steps rely on all of `data` having left the
        // line. It must therefore fit in the queue, or the wait could not be met.
        ASSERT_TRUE(m_Pty.WriteAll(data));
        ASSERT_TRUE(WaitForInput(static_cast<DWORD>(data.size())));
    }

    // A record of its own for the side reads, so that they do not overwrite the one a test has
    // pending.
    Record m_Other{m_Device};
};

TEST_F(ReceiveQueueTest, APendingReadIsServedFromTheQueueBeforeTheLine) {
    Record record(m_Device);
    SetTimeouts(0, 0, 3000);
    char data[4] = {};
    ASSERT_FALSE(platform::ReadFile(m_Device, data, sizeof data, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    Queue("abcdef");

    // The line shows nothing any more: only the queue can end the wait early.
    const auto start = Clock::now();
    // The read wants 4 of the 6 queued bytes, so it can finish. The limit of 1500 below is half
    // the read's 3000 timeout, which tells a wake by the bytes from a wake by the timeout.
    ASSERT_EQ(platform::WaitForSingleObject(record.Event(), 3000), WAIT_OBJECT_0);
    EXPECT_LT(MillisecondsSince(start), 1500);
    DWORD got = 0;
    ASSERT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &got, FALSE));
    EXPECT_EQ(std::string(data, got), "abcd");

    // Polling for the result without waiting sees the queue too.
    char more[8] = {};
    // Asks for 3 with only "ef" left over. Both bytes are copied to the caller's buffer straight
    // away, and the read stays pending for the third.
    ASSERT_FALSE(platform::ReadFile(m_Device, more, 3, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(platform::GetOverlappedResult(m_Device, record.Get(), &got, FALSE));
    EXPECT_EQ(platform::GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(std::string(more, 2), "ef");
    Queue("g");
    ASSERT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &got, FALSE));
    EXPECT_EQ(std::string(more, got), "efg");
}

// Ends a one-byte read in two ways while three bytes are queued. The read must fail as aborted and
// still deliver "x", leaving "yz" for the next read; otherwise a caller that drops an aborted read
// would misjudge what has arrived.
TEST_F(ReceiveQueueTest, AnAbortedReadCollectsWhatWasQueuedForIt) {
    struct Ender {
        const char* m_What;
        BOOL (*m_End)(HANDLE device, OVERLAPPED* record);
    } const enders[] = {
        {"cancel", [](HANDLE device, OVERLAPPED* record) { return platform::CancelIoEx(device, record); }},
        {"receive abort",
         [](HANDLE device, OVERLAPPED*) { return platform::PurgeComm(device, PURGE_RXABORT); }},
    };
    for (const Ender& ender : enders) {
        Record record(m_Device);
        // Set in each round, because ReadNow at the end of the round before replaced the timeouts.
        SetTimeouts(0, 1000, 0);
        char byte = 0;
        ASSERT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, record.Get()));
        ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
        Queue("xyz");
        // As after a wait that timed out just as the bytes came.
        ASSERT_TRUE(ender.m_End(m_Device, record.Get())) << ender.m_What;
        DWORD got = 0;
        // The result is false, but `got` is still filled in: an aborted read can carry bytes, and
        // callers have to look at the count.
        EXPECT_FALSE(platform::GetOverlappedResult(m_Device, record.Get(), &got, TRUE));
        EXPECT_EQ(platform::GetLastError(), ERROR_OPERATION_ABORTED);
        ASSERT_EQ(got, 1u) << ender.m_What << ": a byte sat in the queue while the read ended empty";
        EXPECT_EQ(byte, 'x');
        EXPECT_EQ(ReadNow(8), "yz") << ender.m_What;
    }
}

// Unlike a cancel, closing gives the pending read nothing, although "old" was queued and would
// have satisfied it.
TEST_F(ReceiveQueueTest, ClosingDiscardsTheQueueAndEndsAPendingReadWithoutIt) {
    Record record;
    SetTimeouts(0, 1000, 0);
    char byte = 0;
    ASSERT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    Queue("old");
    ASSERT_TRUE(platform::CloseHandle(m_Device));
    m_Device = OpenDevice(m_Pty.SlavePath());
    ASSERT_NE(m_Device, INVALID_HANDLE_VALUE);
    // The record is inspected directly, since the handle it was started on is closed. Internal
    // holds the error code and InternalHigh the byte count.
    EXPECT_EQ(record.m_Overlapped.Internal, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(record.m_Overlapped.InternalHigh, 0u);
    EXPECT_EQ(byte, 0);
    Queue("new");
    // Only "new" may appear; "oldnew" would mean the queue had survived the close.
    EXPECT_EQ(ReadNow(8), "new");
}

TEST_F(ReceiveQueueTest, TheQueueTakesTheSizeSetupCommAsksFor) {
    ASSERT_TRUE(platform::SetupComm(m_Device, 8, 8));
    // Written without Queue, which would wait for all 20 bytes while a queue of 8 can report no
    // more than 8.
    ASSERT_TRUE(m_Pty.WriteAll("0123456789abcdefghij"));
    ASSERT_TRUE(WaitForInput(8));
    COMSTAT status{};
    ASSERT_TRUE(platform::ClearCommError(m_Device, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 8u);
    EXPECT_EQ(ReadNow(5), "01234");
    std::string rest;
    // The other 15 bytes may arrive in several pieces, so short reads are added up. The limit of
    // 100 rounds turns lost bytes into a failed comparison instead of an endless loop.
    for (int round = 0; round < 100 && rest.size() < 15; ++round) rest += ReadNow(64);
    EXPECT_EQ(rest, "56789abcdefghij");
}

TEST_F(ReceiveQueueTest, QueuedBytesOutliveAHangUpAndAPurgeDropsThem) {
    Queue("old");
    ASSERT_TRUE(platform::PurgeComm(m_Device, PURGE_RXCLEAR));
    Queue("kept");
    m_Pty.CloseMaster();
    // Asks for exactly what is queued, so the read has no need of the line, and the status query
    // below is the first to report the hang-up.
    EXPECT_EQ(ReadNow(4), "kept") << "the hang-up comes after the bytes before it";
    COMSTAT status{};
    EXPECT_FALSE(platform::ClearCommError(m_Device, nullptr, &status));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
}

// What comes between a hang-up and the first read: none of it may cost the
// bytes queued before the hang-up, and the hang-up is reported after them.
struct AfterHangUp {
    // Also used as the end of the test's name, so it must be unique and made of letters and
    // digits, without spaces.
    const char* m_What;
    void (*m_Step)(HANDLE device);
};

// GoogleTest finds this by the argument's namespace and prints the step's name; without it, the
// struct would be shown as raw bytes.
void PrintTo(const AfterHangUp& step, std::ostream* out) { *out << step.m_What; }

class BytesBeforeAHangUpTest : public ReceiveQueueTest, public ::testing::WithParamInterface<AfterHangUp> {};

TEST_P(BytesBeforeAHangUpTest, AreReadBeforeTheHangUpIsReported) {
    Queue("kept");
    m_Pty.CloseMaster();
    GetParam().m_Step(m_Device);
    // Asks for 8 with 4 queued, so the read goes past the queue and meets the hang-up, but must
    // still succeed with its 4 bytes.
    EXPECT_EQ(ReadNow(8), "kept");
    char byte = 0;
    DWORD got = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, &got, m_Other.Get()));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
    COMSTAT status{};
    // The read above has already reported the hang-up and the query must report it again: it is a
    // lasting state, not an error given once.
    EXPECT_FALSE(platform::ClearCommError(m_Device, nullptr, &status));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
}

void QueryTwice(HANDLE device) {
    // Nothing taken since the last query: each reads the line and meets the hang-up.
    for (int query = 0; query < 2; ++query) {
        COMSTAT status{};
        // A failed assertion here leaves only this helper; the calling test goes on with its own
        // checks.
        ASSERT_TRUE(platform::ClearCommError(device, nullptr, &status)) << platform::GetLastError();
        EXPECT_EQ(status.cbInQue, 4u);
    }
}

void FailAWrite(HANDLE device) {
    Record record(device);
    DWORD sent = 0;
    EXPECT_FALSE(platform::WriteFile(device, "x", 1, &sent, record.Get()));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE) << "the device is known to be gone";
    COMSTAT status{};
    ASSERT_TRUE(platform::ClearCommError(device, nullptr, &status)) << platform::GetLastError();
    // Four is the length of the "kept" that the calling test queued. A device known to be gone
    // must still report those bytes, and the query must succeed while they are there.
    EXPECT_EQ(status.cbInQue, 4u);
}

INSTANTIATE_TEST_SUITE_P(, BytesBeforeAHangUpTest,
                         ::testing::Values(AfterHangUp{"Nothing", [](HANDLE) {}},
                                           AfterHangUp{"TwoStatusQueries", QueryTwice},
                                           AfterHangUp{"AFailedWrite", FailAWrite}),
                         [](const ::testing::TestParamInfo<AfterHangUp>& info) {
                             // Gives names such as AreReadBeforeTheHangUpIsReported/AFailedWrite
                             // instead of a bare index.
                             return std::string(info.param.m_What);
                         });

TEST_F(ReceiveQueueTest, APendingReadEndsWithItsBytesAtAHangUp) {
    Record record(m_Device);
    SetTimeouts(0, 0, 3000);
    char data[8] = {};
    ASSERT_FALSE(platform::ReadFile(m_Device, data, sizeof data, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    Queue("ab");
    DWORD got = 0;
    // Two of the 8 bytes are not enough to end the read, so it is still pending when the hang-up
    // comes.
    ASSERT_FALSE(platform::GetOverlappedResult(m_Device, record.Get(), &got, FALSE));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_INCOMPLETE);
    m_Pty.CloseMaster();
    // The hang-up ends the read as a success with 2 bytes; the error is left to the next read,
    // which has nothing to deliver.
    EXPECT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &got, TRUE))
        << platform::GetLastError();
    EXPECT_EQ(std::string(data, got), "ab");
    EXPECT_FALSE(platform::ReadFile(m_Device, data, sizeof data, &got, m_Other.Get()));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
}

// The sending thread's status queries take bytes from the line while the
// reading thread sleeps on its pending read: each must wake that read.
TEST_F(ReceiveQueueTest, StatusQueriesFromAnotherThreadWakeAPendingRead) {
    constexpr int kRounds = 100;
    // The newest round whose read went pending, and below it the newest round whose byte arrived.
    // Both start at -1 so that round 0 counts as not yet reached.
    std::atomic<int> pending{-1};
    std::atomic<int> received{-1};
    std::thread sender([&] {
        for (int round = 0; round < kRounds; ++round) {
            while (pending.load() < round && received.load() < round) std::this_thread::yield();
            std::this_thread::sleep_for(Milliseconds(1));  // the reader is asleep in its wait
            const char byte = static_cast<char>(round);
            if (!m_Pty.WriteAll(&byte, 1)) return;
            // Keeps querying until the reader has the byte, so the queries compete with the
            // sleeping read for it. If one takes the byte off the line, only a wake from the queue
            // can end the read early.
            while (received.load() < round) {
                COMSTAT status{};
                platform::ClearCommError(m_Device, nullptr, &status);
            }
        }
    });
    // Twice the limit on `slowest` at the end, so a read that missed its wake and ended by timeout
    // is caught as too slow.
    SetTimeouts(0, 0, 2000);
    Record record(m_Device);
    std::string got;
    long long slowest = 0;
    for (int round = 0; round < kRounds; ++round) {
        char byte = 0;
        DWORD count = 0;
        const auto start = Clock::now();
        if (!platform::ReadFile(m_Device, &byte, 1, &count, record.Get())) {
            ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
            pending.store(round);
            ASSERT_EQ(platform::WaitForSingleObject(record.Event(), 5000), WAIT_OBJECT_0);
            ASSERT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &count, FALSE));
        }
        slowest = std::max(slowest, MillisecondsSince(start));
        got.append(&byte, count);
        // In round 5, an empty read sets `round` to 4 and stores 4 below; the loop then returns to
        // 5. The sender sees 4 < 5 and goes on querying, without sending the byte twice.
        if (count == 0) --round;  // timed out empty: the sender still waits for this round
        received.store(round);
    }
    sender.join();
    std::string expected;
    // The values run from 0 to 99 and fit even a signed char. As each is different, one comparison
    // shows a lost, repeated or misplaced byte.
    for (int round = 0; round < kRounds; ++round) expected += static_cast<char>(round);
    EXPECT_EQ(got, expected);
    EXPECT_LT(slowest, 1000) << "a read slept through its bytes";
}

}  // namespace
}  // namespace scftest
