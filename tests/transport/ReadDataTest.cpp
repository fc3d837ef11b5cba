#include <algorithm>
#include <climits>
#include <cstring>

#include "FakeFixture.h"
#include "NamedCases.h"

using ReadDataTest = FakeFixture;
using platform::DWORD;

namespace {

// Turns a braced list into the type of a recorded argument list, so that expected arguments can be
// written inside the assertion macros.
std::vector<std::uint64_t> Args(std::initializer_list<std::uint64_t> values) { return values; }

}  // namespace

TEST_F(ReadDataTest, QueuedBytesComeBackAtOnceWithoutPurgeOrTimeouts) {
    Connected();
    Device().Arrive("12345");
    char buffer[256];
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 7), 5);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    EXPECT_EQ(Names(), (std::vector<Api>{Api::ClearCommError, Api::ReadFile}));
    // Asks for the 5 bytes that are queued, not the 256 that would fit. A larger request could
    // keep waiting for bytes that are not there.
    EXPECT_EQ(Device().CallsOf(Api::ReadFile).at(0).m_Args, Args({5}));
}

TEST_F(ReadDataTest, AQueueLongerThanTheBufferIsDrainedInBufferSizedPieces) {
    Connected();
    Device().Arrive(std::string(300, 'q'));
    char buffer[256];
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 100), 256);
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 100), 44);
}

TEST_F(ReadDataTest, AnEmptyQueueWaitsForOneByteWithoutAPurgeAndEndsTheRead) {
    Connected();
    char buffer[256];
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 100), SCF_ERR_NODATA);
    // The first four calls start the read, the wait runs out, and the read is then cancelled and
    // collected before the last status query clears the error condition.
    EXPECT_EQ(Names(), (std::vector<Api>{Api::ClearCommError, Api::GetCommTimeouts, Api::SetCommTimeouts,
                                         Api::ReadFile, Api::WaitForSingleObject, Api::CancelIoEx,
                                         Api::GetOverlappedResult, Api::ClearCommError}));
    // The values follow the field order of COMMTIMEOUTS. Only the second, the read multiplier,
    // carries the requested 100 ms.
    EXPECT_EQ(Device().CallsOf(Api::SetCommTimeouts).at(0).m_Args, Args({1000, 100, 1000, 1000, 5000}));
    EXPECT_EQ(Device().CallsOf(Api::ReadFile).at(0).m_Args, Args({1}));
    EXPECT_EQ(Device().CallsOf(Api::WaitForSingleObject).at(0).m_Args, Args({100}));
    EXPECT_EQ(Device().PendingOperations(), 0);
    EXPECT_EQ(m_Transport->GetPassiveDisconnectCount(), 0u);
}

TEST_F(ReadDataTest, TheReadTimeoutIsTouchedOnlyWhenTheWaitChangesAndIsAccepted) {
    Connected();
    char buffer[4];
    m_Transport->ReadData(buffer, sizeof buffer, 1000);  // a new object has applied 1000 already
    EXPECT_TRUE(Device().CallsOf(Api::GetCommTimeouts).empty());

    m_Transport->ReadData(buffer, sizeof buffer, 0);
    EXPECT_EQ(Device().CallsOf(Api::WaitForSingleObject).back().m_Args, Args({1}))
        << "a timeout of 0 waits 1 ms";
    EXPECT_EQ(Device().Timeouts().ReadTotalTimeoutMultiplier, 1u);

    Device().ClearCalls();
    // The 0 before was applied as 1, so a wait of 1 is already in force and needs no update.
    m_Transport->ReadData(buffer, sizeof buffer, 1);
    EXPECT_TRUE(Device().CallsOf(Api::GetCommTimeouts).empty());

    // With the current timeouts unknown there is nothing to set. The wait remembered must stay 1,
    // or the next call with 40 would take it as applied and skip the update.
    Device().Script(Api::GetCommTimeouts, {Outcome::Fail(ERROR_GEN_FAILURE)});
    m_Transport->ReadData(buffer, sizeof buffer, 40);
    EXPECT_TRUE(Device().CallsOf(Api::SetCommTimeouts).empty());
    m_Transport->ReadData(buffer, sizeof buffer, 40);
    EXPECT_EQ(Device().Timeouts().ReadTotalTimeoutMultiplier, 40u) << "a refused update is retried";

    Device().Arrive("z");
    Device().ClearCalls();
    m_Transport->ReadData(buffer, sizeof buffer, 9);
    EXPECT_TRUE(Device().CallsOf(Api::GetCommTimeouts).empty()) << "queued bytes leave the timeouts alone";
}

TEST_F(ReadDataTest, NeverPlacesMoreThanLengthBytes) {
    Connected();
    char guard = '#';
    EXPECT_EQ(m_Transport->ReadData(&guard, 0, 10), SCF_ERR_NODATA);
    Device().Arrive("abc");
    EXPECT_EQ(m_Transport->ReadData(&guard, 0, 10), SCF_ERR_NODATA);
    EXPECT_EQ(guard, '#');
    // Both paths have to respect the length: the one byte wanted on an empty queue and the three
    // queued ones are each cut to 0.
    for (const fake::Call& read : Device().CallsOf(Api::ReadFile)) EXPECT_EQ(read.m_Args.at(0), 0u);
    EXPECT_EQ(Device().Timeouts().ReadTotalTimeoutMultiplier, 10u)
        << "the empty-queue path still runs up to the read";
}

TEST_F(ReadDataTest, AByteThatArrivesAsTheWaitRunsOutIsReturnedNotLost) {
    Connected();
    Device().Script(Api::WaitForSingleObject, {Outcome::Wait(WAIT_TIMEOUT)});
    // The wait has already reported a timeout when the byte arrives, just ahead of the cancel. The
    // result must therefore come from the collected count and not from what the wait said.
    Device().Before(Api::CancelIoEx, [] { FakeDevice::Instance().Arrive("L"); });
    char buffer[8] = {};
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 50), 1);
    EXPECT_EQ(buffer[0], 'L');
    EXPECT_EQ(m_Transport->GetPassiveDisconnectCount(), 0u);
    EXPECT_EQ(Device().PendingOperations(), 0);
}

TEST_F(ReadDataTest, ACollectionStillIncompleteAfterTheSignalEndsTheReadAndReturnsItsByte) {
    Connected();
    Device().Before(Api::WaitForSingleObject, [] { FakeDevice::Instance().Arrive("b"); });
    // Scripted once, so only the first collection fails. The read must then be ended and collected
    // again. Returning at this point would lose the byte and leave the operation pending.
    Device().Script(Api::GetOverlappedResult, {Outcome::Fail(ERROR_IO_INCOMPLETE)});
    char buffer[8] = {};
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 50), 1);
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_EQ(Device().PendingOperations(), 0);
}

// The base wakes its thread by setting the read record's event: the wait
// ends while the read is pending, and a collection that waits may then come
// back before the cancel has ended it. It is asked again until it has.
TEST_F(ReadDataTest, AnEarlyCollectionOfTheCancelledReadIsAskedAgain) {
    Connected();
    Device().Script(Api::WaitForSingleObject, {Outcome::Wait(WAIT_OBJECT_0)});
    Device().Script(Api::GetOverlappedResult, {Outcome::Fail(ERROR_IO_INCOMPLETE),
                                               Outcome::Fail(ERROR_IO_INCOMPLETE), Outcome::Model()});
    char buffer[8] = {};
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 50), SCF_ERR_NODATA);
    const std::vector<fake::Call> collections = Device().CallsOf(Api::GetOverlappedResult);
    ASSERT_EQ(collections.size(), 3u);
    EXPECT_EQ(collections.back().m_Args.at(0), 1u) << "the last collection must wait";
    EXPECT_EQ(Device().PendingOperations(), 0);
}

// One way a read can end: the outcomes to script for each call, the result expected, and whether
// ReadFile is reached at all.
struct EndCase {
    const char* m_Name;
    std::vector<std::pair<Api, Outcome>> m_Script;
    int m_Result;
    bool m_ReadMade;
};
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.m_Name; }

// Takes its parameter through WithParamInterface because FakeFixture is already a test fixture,
// and TestWithParam would bring in a second test base.
class ReadDataEndTest : public FakeFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ReadDataEndTest, ALostDeviceOrNoDataEndsTheReadAsItsRowStates) {
    const EndCase& c = GetParam();
    Connected();
    for (const auto& step : c.m_Script) Device().Script(step.first, {step.second});
    char buffer[16];
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 30), c.m_Result);
    // Only a result of SCF_ERR_NOTCONNECTED counts as a loss, and the base must hear of it exactly
    // once.
    const bool lost = c.m_Result == SCF_ERR_NOTCONNECTED;
    EXPECT_EQ(m_Transport->GetPassiveDisconnectCount(), lost ? 1u : 0u);
    EXPECT_EQ(Device().CallsOf(Api::ReadFile).size(), c.m_ReadMade ? 1u : 0u);
    // The exempt row is the read that completes with 0 bytes. No call failed there, so no error
    // condition needs clearing.
    if (c.m_Script.front().second.m_Kind != Outcome::Kind::Complete) {
        EXPECT_EQ(Names().back(), Api::ClearCommError) << "the error condition was not cleared last";
    }
    EXPECT_EQ(Device().PendingOperations(), 0);
    EXPECT_TRUE(m_Transport->isConnected()) << "ReadData itself never closes the device";
}

// A timeout given as the read's own error means no data, while a broken pipe means a lost device.
// Once the wait has signalled, even a failed collection counts only as no data.
INSTANTIATE_TEST_SUITE_P(
    Ends, ReadDataEndTest,
    ::testing::Values(
        EndCase{"status query fails",
                {{Api::ClearCommError, Outcome::Fail(ERROR_BROKEN_PIPE)}},
                SCF_ERR_NOTCONNECTED,
                false},
        EndCase{"read completes with 0", {{Api::ReadFile, Outcome::Complete(0)}}, SCF_ERR_NODATA, true},
        EndCase{"read fails with 258", {{Api::ReadFile, Outcome::Fail(WAIT_TIMEOUT)}}, SCF_ERR_NODATA, true},
        EndCase{"read fails otherwise",
                {{Api::ReadFile, Outcome::Fail(ERROR_BROKEN_PIPE)}},
                SCF_ERR_NOTCONNECTED,
                true},
        EndCase{"wait fails",
                {{Api::WaitForSingleObject, Outcome::Wait(WAIT_FAILED, ERROR_INVALID_HANDLE)}},
                SCF_ERR_NOTCONNECTED,
                true},
        EndCase{"collected 0 bytes",
                {{Api::WaitForSingleObject, Outcome::Wait(WAIT_OBJECT_0)}},
                SCF_ERR_NODATA,
                true},
        EndCase{"collection fails",
                {{Api::WaitForSingleObject, Outcome::Wait(WAIT_OBJECT_0)},
                 {Api::GetOverlappedResult, Outcome::Fail(ERROR_TIMEOUT)}},
                SCF_ERR_NODATA,
                true}),
    scftest::CaseName());

TEST_F(ReadDataTest, WithoutADeviceReturnsNotConnectedAndTellsNobody) {
    char buffer[4];
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 10), SCF_ERR_NOTCONNECTED);
    // There was no connection to lose, so the base is not notified.
    EXPECT_EQ(m_Transport->GetPassiveDisconnectCount(), 0u);
    EXPECT_TRUE(Device().Calls().empty());
}

TEST_F(ReadDataTest, ACountAskedForFitsTheResult) {
    // A queue and a length both beyond INT_MAX: the count asked for must still
    // fit the int the call returns.
    Connected();
    Device().Script(Api::ClearCommError, {Outcome::Status(static_cast<DWORD>(INT_MAX) + 5, 0)});
    // Completes with 5 bytes, within the real 8-byte buffer, although the length passed below
    // claims far more.
    Device().Script(Api::ReadFile, {Outcome::Complete(5)});
    char buffer[8];
    EXPECT_EQ(m_Transport->ReadData(buffer, ULONG_MAX, 10), 5);
    // Without the limit the request would be 2147483652, which does not fit an int and could come
    // back as a negative count.
    EXPECT_EQ(Device().CallsOf(Api::ReadFile).at(0).m_Args.at(0), static_cast<std::uint64_t>(INT_MAX));
}
