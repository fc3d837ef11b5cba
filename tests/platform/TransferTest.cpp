// Overlapped reads and writes: completing at once or later, Win32's timeout
// rules, and the ways a pending operation is ended early (purge, cancel, reuse
// of its record).
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "NamedCases.h"
#include "PlatformConstants.h"

namespace scftest {
namespace {

using platform::BOOL;
using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::DWORD;
using platform::HANDLE;
using platform::OVERLAPPED;
using Clock = std::chrono::steady_clock;

using TransferTest = DeviceTest;

// Covers the settings a handle carries: the timeouts start at zero, are read back as they were
// set, and calls on a bad handle or with a bad value fail with the matching error.
TEST_F(TransferTest, ConfigurationIsKeptPerHandle) {
    // The fields start out non-zero, so the zeros expected below must have been written by
    // GetCommTimeouts.
    COMMTIMEOUTS timeouts{1, 2, 3, 4, 5};
    ASSERT_TRUE(platform::GetCommTimeouts(m_Device, &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);

    COMMTIMEOUTS set{1000, 7, 1000, 1000, 5000};
    ASSERT_TRUE(platform::SetCommTimeouts(m_Device, &set));
    ASSERT_TRUE(platform::GetCommTimeouts(m_Device, &timeouts));
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 7u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 5000u);
    // All three read fields at MAXDWORD is the one combination refused here. With a smaller
    // constant the same two leading fields select the first-byte mode used by ReadTimeoutTest.
    COMMTIMEOUTS neverWaitNeverEnd{MAXDWORD, MAXDWORD, MAXDWORD, 0, 0};
    EXPECT_FALSE(platform::SetCommTimeouts(m_Device, &neverWaitNeverEnd));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(platform::SetupComm(m_Device, 4096, 4096));
    EXPECT_TRUE(platform::SetCommMask(m_Device, EV_RXCHAR));
    // A mask with a bit outside the known events is refused as a whole with
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(platform::SetCommMask(m_Device, 0x10000));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
    // Null and INVALID_HANDLE_VALUE are both handles that a failed open can leave behind, and each
    // call must report them in the same way.
    for (HANDLE bad : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(platform::SetupComm(bad, 4096, 4096));
        EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(platform::SetCommMask(bad, EV_RXCHAR));
        EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(platform::GetCommTimeouts(bad, &timeouts));
        EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(TransferTest, QueueCountsComeFromTheKernel) {
    // Starts at a value that is not zero, so the check below proves that ClearCommError stored its
    // result.
    DWORD errors = 99;
    COMSTAT status{};
    ASSERT_TRUE(platform::ClearCommError(m_Device, &errors, &status));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(status.cbInQue, 0u);
    ASSERT_TRUE(m_Pty.WriteAll("hello"));
    // Bytes written on the peer's side are not necessarily readable here at once, so the count is
    // checked only after all five have arrived.
    ASSERT_TRUE(WaitForInput(5));
    ASSERT_TRUE(platform::ClearCommError(m_Device, &errors, &status));
    EXPECT_EQ(status.cbInQue, 5u);
    // Both results are optional, and the call still succeeds when the caller wants neither.
    EXPECT_TRUE(platform::ClearCommError(m_Device, nullptr, nullptr));
}

// When the queue already holds the whole request, ReadFile returns success itself, yet the record
// and its event must end up as they do after a pending read.
TEST_F(TransferTest, ReadOfQueuedBytesCompletesAtOnce) {
    ASSERT_TRUE(m_Pty.WriteAll("abcde"));
    ASSERT_TRUE(WaitForInput(5));
    Record record(m_Device);
    // An arbitrary old status, which the completed read must overwrite with ERROR_SUCCESS.
    record.m_Overlapped.Internal = 12345;
    char buffer[5] = {};
    DWORD read = 0;
    ASSERT_TRUE(platform::ReadFile(m_Device, buffer, 5, &read, record.Get()));
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    EXPECT_EQ(record.m_Overlapped.Internal, ERROR_SUCCESS);
    EXPECT_EQ(record.m_Overlapped.InternalHigh, 5u);
    // A wait of zero only samples the event, so it must already have been signalled when ReadFile
    // returned.
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 0), WAIT_OBJECT_0);
    DWORD transferred = 0;
    EXPECT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, FALSE));
    EXPECT_EQ(transferred, 5u);
}

// Follows one read through all its states: pending with the event reset, incomplete when asked for
// its result, then finished once the peer writes.
TEST_F(TransferTest, PendingReadCompletesWhenAByteArrives) {
    Record record(m_Device);
    // The event starts out signalled. Otherwise the timeout below would also be seen if ReadFile
    // never reset it.
    ASSERT_TRUE(platform::SetEvent(record.Event()));
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    // The read resets its event and leaves it so until it ends.
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 50), WAIT_TIMEOUT);
    DWORD transferred = 7;
    // With FALSE as the last argument the call does not wait, so a read still in progress is
    // reported as ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, FALSE));
    EXPECT_EQ(platform::GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(record.m_Overlapped.Internal, platform::STATUS_PENDING);

    std::thread peer([this] {
        // The delay lets the main thread enter its wait first, so the byte normally arrives while
        // somebody is waiting.
        std::this_thread::sleep_for(Milliseconds(30));
        m_Pty.WriteAll("z");
    });
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 5000), WAIT_OBJECT_0);
    peer.join();
    ASSERT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, FALSE));
    EXPECT_EQ(transferred, 1u);
    EXPECT_EQ(byte, 'z');
}

TEST_F(TransferTest, GetOverlappedResultCanWaitInsteadOfTheEvent) {
    Record record(m_Device);
    char buffer[3] = {};
    EXPECT_FALSE(platform::ReadFile(m_Device, buffer, 3, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    // The bytes come in two parts. No timeouts are set in this test, so the first byte alone must
    // not end a read that asked for three.
    std::thread peer([this] {
        m_Pty.WriteAll("1");
        std::this_thread::sleep_for(Milliseconds(20));
        m_Pty.WriteAll("23");
    });
    DWORD transferred = 0;
    // TRUE makes the call itself wait for the end of the read, and the record's event is not
    // touched by the test.
    EXPECT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, TRUE));
    peer.join();
    EXPECT_EQ(transferred, 3u);
    EXPECT_EQ(std::string(buffer, 3), "123");
}

TEST_F(TransferTest, RecordWithoutEventIsWaitedForThroughTheHandle) {
    // The record is all zero and so has no event. GetOverlappedResult has to wait for the
    // operation by way of the device handle and the record's address.
    OVERLAPPED record{};
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, &record));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    std::thread peer([this] {
        std::this_thread::sleep_for(Milliseconds(20));
        m_Pty.WriteAll("q");
    });
    DWORD transferred = 0;
    EXPECT_TRUE(platform::GetOverlappedResult(m_Device, &record, &transferred, TRUE));
    peer.join();
    EXPECT_EQ(transferred, 1u);
    EXPECT_EQ(byte, 'q');
}

// The counterpart of the read that completes at once: the count is returned directly and also kept
// in InternalHigh, and the event is already signalled.
TEST_F(TransferTest, WriteThatFitsCompletesAtOnce) {
    Record record(m_Device);
    DWORD written = 0;
    ASSERT_TRUE(platform::WriteFile(m_Device, "ping", 4, &written, record.Get()));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(record.m_Overlapped.InternalHigh, 4u);
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(m_Pty.ReadExactly(4), "ping");
}

// The write is larger than the terminal takes in while nobody reads. It can finish only as the
// peer makes room, and the bytes must arrive complete and in order.
TEST_F(TransferTest, PendingWriteFinishesAsThePeerDrains) {
    std::string data(std::size_t{256} * 1024, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes. Index 0 gives 0, while
    // index 256 gives 1792 + 1, which is 1 as a byte, so a lost or repeated block shows up in the
    // comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    Record record(m_Device);
    EXPECT_FALSE(
        platform::WriteFile(m_Device, data.data(), static_cast<DWORD>(data.size()), nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    // The peer has not begun to read, so the write must still be pending after this wait.
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 30), WAIT_TIMEOUT);

    std::string received;
    std::thread peer([&] { received = m_Pty.ReadExactly(data.size(), Milliseconds(10000)); });
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 10000), WAIT_OBJECT_0);
    // The peer thread writes to received, so the string may be looked at only after the join.
    peer.join();
    DWORD written = 0;
    EXPECT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &written, FALSE));
    EXPECT_EQ(written, data.size());
    // Compared as a bool, so that a mismatch does not print 256 KiB of binary data twice.
    EXPECT_TRUE(received == data);
}

// A null record makes both calls blocking. The read needs no WaitForInput before it, because
// ReadFile itself waits until the four bytes are there.
TEST_F(TransferTest, SynchronousCallsWithoutARecordWork) {
    DWORD written = 0;
    ASSERT_TRUE(platform::WriteFile(m_Device, "sync", 4, &written, nullptr));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(m_Pty.ReadExactly(4), "sync");
    ASSERT_TRUE(m_Pty.WriteAll("back"));
    char buffer[4] = {};
    DWORD read = 0;
    ASSERT_TRUE(platform::ReadFile(m_Device, buffer, 4, &read, nullptr));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), "back");
}

// One set of timeouts with the bytes queued before the read starts. No more bytes arrive later, so
// a pending read can end only through a timeout.
struct ReadTimeoutCase {
    const char* m_Name;
    COMMTIMEOUTS m_Timeouts;
    std::string m_Queued;
    DWORD m_Request;
    // Whether ReadFile itself must return success, as opposed to ERROR_IO_PENDING.
    bool m_AtOnce;
    DWORD m_Expected;
    long long m_AtLeastMs;  // for a read that goes pending
};

void PrintTo(const ReadTimeoutCase& test, std::ostream* out) { *out << test.m_Name; }

// DeviceTest already provides the test base, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second ::testing::Test.
class ReadTimeoutTest : public DeviceTest, public ::testing::WithParamInterface<ReadTimeoutCase> {};

TEST_P(ReadTimeoutTest, EndsAsWin32Says) {
    const ReadTimeoutCase& test = GetParam();
    // The test parameter is const, so the call gets a copy that can be changed.
    COMMTIMEOUTS timeouts = test.m_Timeouts;
    ASSERT_TRUE(platform::SetCommTimeouts(m_Device, &timeouts));
    if (!test.m_Queued.empty()) {
        ASSERT_TRUE(m_Pty.WriteAll(test.m_Queued));
        // The queued bytes must be readable before the read begins, because what is there at the
        // start decides whether the read ends at once.
        ASSERT_TRUE(WaitForInput(static_cast<DWORD>(test.m_Queued.size())));
    }
    Record record(m_Device);
    std::vector<char> buffer(test.m_Request, '\0');
    const auto start = Clock::now();
    const BOOL atOnce = platform::ReadFile(m_Device, buffer.data(), test.m_Request, nullptr, record.Get());
    EXPECT_EQ(atOnce != FALSE, test.m_AtOnce);
    if (!atOnce) {
        ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
        EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 5000), WAIT_OBJECT_0);
        // The clock was started before ReadFile, so the whole life of the read is measured. The 5
        // ms allow for rounding between clocks: a limit of 100 passes from 95 upwards.
        EXPECT_GE(MillisecondsSince(start), test.m_AtLeastMs - 5);
    }
    DWORD transferred = 99;
    // A read ended by a timeout counts as a success with fewer bytes, possibly none, and not as an
    // error.
    EXPECT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, FALSE));
    EXPECT_EQ(transferred, test.m_Expected);
    EXPECT_EQ(std::string(buffer.data(), transferred), test.m_Queued.substr(0, transferred));
}

// The total is multiplier times requested size plus constant: {0, 10, 60} with a request of 4
// gives 10 * 4 + 60 = 100 ms, with or without two bytes queued. In IntervalBeforeTotal the 40 ms
// of silence after "xyz" end the read long before the 2000 ms total. FirstByteModeTakesWhatIsThere
// never uses its 500 ms, since two bytes are already there.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadTimeoutTest,
    ::testing::Values(
        ReadTimeoutCase{"MaxIntervalEmpty", {MAXDWORD, 0, 0, 0, 0}, "", 10, true, 0, 0},
        ReadTimeoutCase{"MaxIntervalTakesWhatIsThere", {MAXDWORD, 0, 0, 0, 0}, "abc", 10, true, 3, 0},
        ReadTimeoutCase{"NoTimeoutsFullRequest", {0, 0, 0, 0, 0}, "abcd", 4, true, 4, 0},
        ReadTimeoutCase{"TotalEndsEmptyRead", {0, 10, 60, 0, 0}, "", 4, false, 0, 100},
        ReadTimeoutCase{"TotalEndsShortRead", {0, 10, 60, 0, 0}, "ab", 4, false, 2, 100},
        ReadTimeoutCase{"IntervalEndsShortRead", {60, 0, 0, 0, 0}, "ab", 10, false, 2, 60},
        ReadTimeoutCase{"IntervalBeforeTotal", {40, 0, 2000, 0, 0}, "xyz", 10, false, 3, 40},
        ReadTimeoutCase{
            "FirstByteModeTakesWhatIsThere", {MAXDWORD, MAXDWORD, 500, 0, 0}, "xy", 10, true, 2, 0},
        ReadTimeoutCase{"FirstByteModeTimesOut", {MAXDWORD, MAXDWORD, 80, 0, 0}, "", 10, false, 0, 80}),
    CaseName());

// With every timeout zero, a partly filled read has no limit. It stays pending with two of four
// bytes and ends only when the last one arrives.
TEST_F(TransferTest, WithoutTimeoutsAReadWaitsForEveryByte) {
    ASSERT_TRUE(m_Pty.WriteAll("ab"));
    ASSERT_TRUE(WaitForInput(2));
    Record record(m_Device);
    char buffer[4] = {};
    EXPECT_FALSE(platform::ReadFile(m_Device, buffer, 4, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 150), WAIT_TIMEOUT);
    ASSERT_TRUE(m_Pty.WriteAll("cd"));
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 5000), WAIT_OBJECT_0);
    DWORD transferred = 0;
    EXPECT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, FALSE));
    EXPECT_EQ(transferred, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

// The interval measures the gap after a byte, so an empty read does not use it up, however long
// the silence before the first byte.
TEST_F(TransferTest, IntervalTimerStartsWithTheFirstByte) {
    SetTimeouts(30, 0, 0);
    Record record(m_Device);
    char buffer[4] = {};
    EXPECT_FALSE(platform::ReadFile(m_Device, buffer, 4, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    // Four times the 30 ms interval passes with nothing received, and the read must still be
    // pending.
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 120), WAIT_TIMEOUT);
    ASSERT_TRUE(m_Pty.WriteAll("k"));
    const auto start = Clock::now();
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 5000), WAIT_OBJECT_0);
    // Timed from just after the peer's write, a little later than the byte may have arrived, so
    // slightly less than the full 30 ms is accepted.
    EXPECT_GE(MillisecondsSince(start), 25);
    DWORD transferred = 0;
    EXPECT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, FALSE));
    EXPECT_EQ(transferred, 1u);
    EXPECT_EQ(buffer[0], 'k');
}

// A write that runs out of time completes successfully with a partial count, so a caller must
// compare that count with the size it asked for.
TEST_F(TransferTest, WriteTimeoutEndsAStuckWriteWithWhatWentOut) {
    // Only the write constant is set, so the limit is 100 ms whatever the size of the write.
    COMMTIMEOUTS timeouts{0, 0, 0, 0, 100};
    ASSERT_TRUE(platform::SetCommTimeouts(m_Device, &timeouts));
    // 1 MiB, which nobody reads in this test, so the write takes some bytes and then stops.
    std::string data(1 << 20, 'w');
    Record record(m_Device);
    const auto start = Clock::now();
    EXPECT_FALSE(
        platform::WriteFile(m_Device, data.data(), static_cast<DWORD>(data.size()), nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), 5000), WAIT_OBJECT_0);
    EXPECT_GE(MillisecondsSince(start), 95);
    DWORD written = 0;
    EXPECT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &written, FALSE));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());
}

// A read and a write are pending on one handle at the same time. Each abort flag must end the
// operation of its own direction and leave the other as it was.
TEST_F(TransferTest, ReceiveAbortEndsOnlyPendingReads) {
    Record read(m_Device);
    Record write(m_Device);
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, read.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    std::string fill(1 << 20, 'f');
    EXPECT_FALSE(
        platform::WriteFile(m_Device, fill.data(), static_cast<DWORD>(fill.size()), nullptr, write.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);

    ASSERT_TRUE(platform::PurgeComm(m_Device, PURGE_RXABORT));
    // The wait of zero shows that the read has already ended when PurgeComm returns, so the caller
    // may reuse its buffer and record straight away.
    EXPECT_EQ(platform::WaitForSingleObject(read.Event(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(read.m_Overlapped.Internal, ERROR_OPERATION_ABORTED);
    // Starts at 5, so that the zero checked below is known to come from the failed call.
    DWORD transferred = 5;
    EXPECT_FALSE(platform::GetOverlappedResult(m_Device, read.Get(), &transferred, FALSE));
    EXPECT_EQ(platform::GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(transferred, 0u);
    // The write has not been touched by PURGE_RXABORT and still counts as in progress.
    EXPECT_FALSE(platform::GetOverlappedResult(m_Device, write.Get(), &transferred, FALSE));
    EXPECT_EQ(platform::GetLastError(), ERROR_IO_INCOMPLETE);

    ASSERT_TRUE(platform::PurgeComm(m_Device, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_EQ(platform::WaitForSingleObject(write.Event(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(write.m_Overlapped.Internal, ERROR_OPERATION_ABORTED);

    // The aborted read took nothing from the line.
    ASSERT_TRUE(m_Pty.WriteAll("n"));
    ASSERT_TRUE(WaitForInput(1));
    char next = 0;
    DWORD got = 0;
    // The record of the aborted read is used again without being reset by hand.
    ASSERT_TRUE(platform::ReadFile(m_Device, &next, 1, &got, read.Get()));
    EXPECT_EQ(next, 'n');
    // The buffer of the aborted read must not receive a byte that arrives after the abort.
    EXPECT_EQ(byte, 0);
}

TEST_F(TransferTest, ReceiveClearDropsQueuedInput) {
    ASSERT_TRUE(m_Pty.WriteAll("stale"));
    ASSERT_TRUE(WaitForInput(5));
    ASSERT_TRUE(platform::PurgeComm(m_Device, PURGE_RXABORT | PURGE_RXCLEAR));
    COMSTAT status{};
    ASSERT_TRUE(platform::ClearCommError(m_Device, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    // No flag at all and a bit above the four purge flags, which occupy 0x1 to 0x8, are both
    // refused.
    for (DWORD flags : {DWORD{0}, DWORD{0x10}}) {
        EXPECT_FALSE(platform::PurgeComm(m_Device, flags));
        EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST_F(TransferTest, TransmitClearKeepsBytesThatHaveLeft) {
    // The transport purges before every send when the output queue is empty;
    // bytes already written must still reach the peer.
    constexpr int kBytes = 3000;
    // One record serves all the writes, which is possible because each one has completed before
    // the next begins.
    Record record(m_Device);
    for (int i = 0; i < kBytes; ++i) {
        const char byte = static_cast<char>('a' + i % 26);
        DWORD written = 0;
        // The write must complete at once. A pending one would be ended by the purge on the next
        // line, and its byte would be missing from the count.
        ASSERT_TRUE(platform::WriteFile(m_Device, &byte, 1, &written, record.Get()));
        ASSERT_TRUE(platform::PurgeComm(m_Device, PURGE_TXABORT | PURGE_TXCLEAR));
    }
    const std::string received = m_Pty.ReadExactly(kBytes);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kBytes));
    // The letters repeat every 26 bytes, so index 26 is 'a' again. Together with the size check
    // above, this catches lost, doubled and reordered bytes.
    for (int i = 0; i < kBytes; ++i) ASSERT_EQ(received[i], static_cast<char>('a' + i % 26)) << i;
}

// The waiting thread has no timeout of its own, so only the signal that CancelIoEx causes on the
// record's event can release it.
TEST_F(TransferTest, CancelFromAnotherThreadWakesTheWaiter) {
    Record record(m_Device);
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    BOOL cancelled = FALSE;
    std::thread canceller([&] {
        std::this_thread::sleep_for(Milliseconds(50));
        cancelled = platform::CancelIoEx(m_Device, record.Get());
    });
    const auto start = Clock::now();
    EXPECT_EQ(platform::WaitForSingleObject(record.Event(), INFINITE), WAIT_OBJECT_0);
    // The join comes before the test of cancelled, which the other thread writes.
    canceller.join();
    EXPECT_TRUE(cancelled);
    // The canceller's 50 ms may begin before start is taken, so a wait of 40 ms is enough to show
    // that the cancellation ended it.
    EXPECT_GE(MillisecondsSince(start), 40);
    DWORD transferred = 0;
    EXPECT_FALSE(platform::GetOverlappedResult(m_Device, record.Get(), &transferred, FALSE));
    EXPECT_EQ(platform::GetLastError(), ERROR_OPERATION_ABORTED);
}

// Here the waiter sits inside GetOverlappedResult instead of waiting on the event. The
// cancellation must bring that call back with ERROR_OPERATION_ABORTED.
TEST_F(TransferTest, CancelFromAnotherThreadEndsAWaitingGetOverlappedResult) {
    Record record(m_Device);
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    DWORD error = 0;
    BOOL result = TRUE;
    std::thread waiter([&] {
        DWORD transferred = 0;
        result = platform::GetOverlappedResult(m_Device, record.Get(), &transferred, TRUE);
        // The last error belongs to the thread whose call failed, so it is read in the waiter
        // thread and handed over through a variable.
        error = platform::GetLastError();
    });
    // Gives the waiter time to enter its blocking call before the read is cancelled.
    std::this_thread::sleep_for(Milliseconds(50));
    EXPECT_TRUE(platform::CancelIoEx(m_Device, record.Get()));
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
}

TEST_F(TransferTest, CancelWithoutRecordEndsEverythingAndThenFindsNothing) {
    // With nothing pending there is nothing to cancel, and that is reported as ERROR_NOT_FOUND
    // rather than as success.
    EXPECT_FALSE(platform::CancelIoEx(m_Device, nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_NOT_FOUND);
    Record read(m_Device);
    Record write(m_Device);
    char byte = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &byte, 1, nullptr, read.Get()));
    std::string fill(1 << 20, 'f');
    EXPECT_FALSE(
        platform::WriteFile(m_Device, fill.data(), static_cast<DWORD>(fill.size()), nullptr, write.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);

    // A null record selects every pending operation of the handle, in both directions.
    EXPECT_TRUE(platform::CancelIoEx(m_Device, nullptr));
    // The records are read directly, without a wait, so both operations must have ended by the
    // time CancelIoEx returns.
    EXPECT_EQ(read.m_Overlapped.Internal, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(write.m_Overlapped.Internal, ERROR_OPERATION_ABORTED);
    // The operation has already ended, so a second attempt to cancel it finds nothing.
    EXPECT_FALSE(platform::CancelIoEx(m_Device, read.Get()));
    EXPECT_EQ(platform::GetLastError(), ERROR_NOT_FOUND);
}

// Starting an operation on a record that is still in use drops the earlier one. The byte goes to
// the new read, and the old buffer stays as it was.
TEST_F(TransferTest, ReusedRecordReplacesItsPendingRead) {
    Record record(m_Device);
    char abandoned = 0;
    EXPECT_FALSE(platform::ReadFile(m_Device, &abandoned, 1, nullptr, record.Get()));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(m_Pty.WriteAll("r"));
    ASSERT_TRUE(WaitForInput(1));

    char fresh = 0;
    DWORD got = 0;
    ASSERT_TRUE(platform::ReadFile(m_Device, &fresh, 1, &got, record.Get()));
    EXPECT_EQ(fresh, 'r');
    EXPECT_EQ(abandoned, 0);
    // Shows that the replaced read is really gone: neither it nor the completed second read is
    // left for CancelIoEx to find.
    EXPECT_FALSE(platform::CancelIoEx(m_Device, nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_NOT_FOUND);
}

// Bytes go round from the writer to the echo thread on the peer's side and back to the reader
// here. Reads and writes overlap on one handle, and the order of the bytes must survive.
TEST_F(TransferTest, ReaderAndWriterThreadsShareTheHandle) {
    constexpr int kBytes = 2000;
    std::thread echo([this] {
        for (int i = 0; i < kBytes; ++i) {
            char byte = 0;
            // Gives up when no byte comes within five seconds, so the echo thread also ends if the
            // writer stops early.
            if (m_Pty.ReadSome(&byte, 1, Milliseconds(5000)) != 1) return;
            m_Pty.WriteAll(&byte, 1);
        }
    });
    std::thread writer([this] {
        // The writer has a record of its own. Sharing the reader's would make each new operation
        // replace the other thread's pending one.
        Record record(m_Device);
        for (int i = 0; i < kBytes; ++i) {
            const char byte = static_cast<char>(i);
            COMSTAT status{};
            // The status and timeout queries do not affect the data. They run here to overlap with
            // the reader's calls on the same handle.
            platform::ClearCommError(m_Device, nullptr, &status);
            COMMTIMEOUTS timeouts{};
            platform::GetCommTimeouts(m_Device, &timeouts);
            if (!platform::WriteFile(m_Device, &byte, 1, nullptr, record.Get())) {
                // In a lambda a failed ASSERT leaves only the lambda, so the writer stops while
                // the main thread goes on.
                ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
                ASSERT_EQ(platform::WaitForSingleObject(record.Event(), 5000), WAIT_OBJECT_0);
            }
        }
    });
    Record record(m_Device);
    std::string received;
    while (received.size() < kBytes) {
        COMSTAT status{};
        ASSERT_TRUE(platform::ClearCommError(m_Device, nullptr, &status));
        char buffer[256];
        // Without timeouts a read waits for all it asked for, so it asks for no more than is
        // queued: 300 queued bytes give a request of 256. With an empty queue it asks for one byte
        // and waits for that.
        const DWORD want = status.cbInQue ? std::min<DWORD>(status.cbInQue, sizeof buffer) : 1;
        DWORD got = 0;
        if (!platform::ReadFile(m_Device, buffer, want, &got, record.Get())) {
            ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
            ASSERT_EQ(platform::WaitForSingleObject(record.Event(), 5000), WAIT_OBJECT_0);
            // After a pending read the count has to be fetched from the record. ReadFile fills got
            // for the test only when it completes at once.
            ASSERT_TRUE(platform::GetOverlappedResult(m_Device, record.Get(), &got, FALSE));
        }
        received.append(buffer, got);
    }
    writer.join();
    echo.join();
    // The values wrap at 256, so index 256 holds 0 again, and both sides are cast to char before
    // they are compared.
    for (int i = 0; i < kBytes; ++i) ASSERT_EQ(received[i], static_cast<char>(i)) << i;
}

}  // namespace
}  // namespace scftest
