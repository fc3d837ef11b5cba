#include <algorithm>
#include <climits>
#include <cstring>

#include "FakeFixture.h"

using ReadDataTest = FakeFixture;

namespace {

std::vector<std::uint64_t> Args(std::initializer_list<std::uint64_t> values) { return values; }

}  // namespace

TEST_F(ReadDataTest, QueuedBytesComeBackAtOnceWithoutPurgeOrTimeouts) {
    Connected();
    device().Arrive("12345");
    char buffer[256];
    EXPECT_EQ(transport->ReadData(buffer, sizeof buffer, 7), 5);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    EXPECT_EQ(Names(), (std::vector<std::string>{"ClearCommError", "ReadFile"}));
    EXPECT_EQ(device().CallsOf("ReadFile").at(0).args, Args({5}));
}

TEST_F(ReadDataTest, AQueueLongerThanTheBufferIsDrainedInBufferSizedPieces) {
    Connected();
    device().Arrive(std::string(300, 'q'));
    char buffer[256];
    EXPECT_EQ(transport->ReadData(buffer, sizeof buffer, 100), 256);
    EXPECT_EQ(transport->ReadData(buffer, sizeof buffer, 100), 44);
}

TEST_F(ReadDataTest, AnEmptyQueueWaitsForOneByteWithoutAPurgeAndEndsTheRead) {
    Connected();
    char buffer[256];
    EXPECT_EQ(transport->ReadData(buffer, sizeof buffer, 100), SCF_ERR_NODATA);
    EXPECT_EQ(Names(), (std::vector<std::string>{"ClearCommError", "GetCommTimeouts", "SetCommTimeouts",
                                                 "ReadFile", "WaitForSingleObject", "CancelIoEx",
                                                 "GetOverlappedResult", "ClearCommError"}));
    EXPECT_EQ(device().CallsOf("SetCommTimeouts").at(0).args, Args({1000, 100, 1000, 1000, 5000}));
    EXPECT_EQ(device().CallsOf("ReadFile").at(0).args, Args({1}));
    EXPECT_EQ(device().CallsOf("WaitForSingleObject").at(0).args, Args({100}));
    EXPECT_EQ(device().PendingOperations(), 0);
    EXPECT_EQ(transport->GetPassiveDisconnectCount(), 0u);
}

TEST_F(ReadDataTest, TheReadTimeoutIsTouchedOnlyWhenTheWaitChangesAndIsAccepted) {
    Connected();
    char buffer[4];
    transport->ReadData(buffer, sizeof buffer, 1000);  // a new object has applied 1000 already
    EXPECT_TRUE(device().CallsOf("GetCommTimeouts").empty());

    transport->ReadData(buffer, sizeof buffer, 0);
    EXPECT_EQ(device().CallsOf("WaitForSingleObject").back().args, Args({1})) << "a timeout of 0 waits 1 ms";
    EXPECT_EQ(device().Timeouts().ReadTotalTimeoutMultiplier, 1u);

    device().ClearCalls();
    transport->ReadData(buffer, sizeof buffer, 1);
    EXPECT_TRUE(device().CallsOf("GetCommTimeouts").empty());

    device().Script("GetCommTimeouts", {Outcome::Fail(ERROR_GEN_FAILURE)});
    transport->ReadData(buffer, sizeof buffer, 40);
    EXPECT_TRUE(device().CallsOf("SetCommTimeouts").empty());
    transport->ReadData(buffer, sizeof buffer, 40);
    EXPECT_EQ(device().Timeouts().ReadTotalTimeoutMultiplier, 40u) << "a refused update is retried";

    device().Arrive("z");
    device().ClearCalls();
    transport->ReadData(buffer, sizeof buffer, 9);
    EXPECT_TRUE(device().CallsOf("GetCommTimeouts").empty()) << "queued bytes leave the timeouts alone";
}

TEST_F(ReadDataTest, NeverPlacesMoreThanLengthBytes) {
    Connected();
    char guard = '#';
    EXPECT_EQ(transport->ReadData(&guard, 0, 10), SCF_ERR_NODATA);
    device().Arrive("abc");
    EXPECT_EQ(transport->ReadData(&guard, 0, 10), SCF_ERR_NODATA);
    EXPECT_EQ(guard, '#');
    for (const fake::Call& read : device().CallsOf("ReadFile")) EXPECT_EQ(read.args.at(0), 0u);
    EXPECT_EQ(device().Timeouts().ReadTotalTimeoutMultiplier, 10u)
        << "the empty-queue path still runs up to the read";
}

TEST_F(ReadDataTest, AByteThatArrivesAsTheWaitRunsOutIsReturnedNotLost) {
    Connected();
    device().Script("WaitForSingleObject", {Outcome::Wait(WAIT_TIMEOUT)});
    device().Before("CancelIoEx", [] { FakeDevice::Instance().Arrive("L"); });
    char buffer[8] = {};
    EXPECT_EQ(transport->ReadData(buffer, sizeof buffer, 50), 1);
    EXPECT_EQ(buffer[0], 'L');
    EXPECT_EQ(transport->GetPassiveDisconnectCount(), 0u);
    EXPECT_EQ(device().PendingOperations(), 0);
}

TEST_F(ReadDataTest, ACollectionStillIncompleteAfterTheSignalEndsTheReadAndReturnsItsByte) {
    Connected();
    device().Before("WaitForSingleObject", [] { FakeDevice::Instance().Arrive("b"); });
    device().Script("GetOverlappedResult", {Outcome::Fail(ERROR_IO_INCOMPLETE)});
    char buffer[8] = {};
    EXPECT_EQ(transport->ReadData(buffer, sizeof buffer, 50), 1);
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_EQ(device().PendingOperations(), 0);
}

TEST_F(ReadDataTest, LostDeviceAndNoDataRows) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, Outcome>> script;
        int result;
        bool readMade;
    } cases[] = {
        {"status query fails",
         {{"ClearCommError", Outcome::Fail(ERROR_BROKEN_PIPE)}},
         SCF_ERR_NOTCONNECTED,
         false},
        {"read completes with 0", {{"ReadFile", Outcome::Complete(0)}}, SCF_ERR_NODATA, true},
        {"read fails with 258", {{"ReadFile", Outcome::Fail(WAIT_TIMEOUT)}}, SCF_ERR_NODATA, true},
        {"read fails otherwise",
         {{"ReadFile", Outcome::Fail(ERROR_BROKEN_PIPE)}},
         SCF_ERR_NOTCONNECTED,
         true},
        {"wait fails",
         {{"WaitForSingleObject", Outcome::Wait(WAIT_FAILED, ERROR_INVALID_HANDLE)}},
         SCF_ERR_NOTCONNECTED,
         true},
        {"collected 0 bytes", {{"WaitForSingleObject", Outcome::Wait(WAIT_OBJECT_0)}}, SCF_ERR_NODATA, true},
        {"collection fails",
         {{"WaitForSingleObject", Outcome::Wait(WAIT_OBJECT_0)},
          {"GetOverlappedResult", Outcome::Fail(ERROR_TIMEOUT)}},
         SCF_ERR_NODATA,
         true},
    };
    for (const Case& c : cases) {
        Connected();
        for (const auto& step : c.script) device().Script(step.first, {step.second});
        const unsigned long toldBefore = transport->GetPassiveDisconnectCount();
        char buffer[16];
        EXPECT_EQ(transport->ReadData(buffer, sizeof buffer, 30), c.result) << c.what;
        const bool lost = c.result == SCF_ERR_NOTCONNECTED;
        EXPECT_EQ(transport->GetPassiveDisconnectCount() - toldBefore, lost ? 1u : 0u) << c.what;
        EXPECT_EQ(device().CallsOf("ReadFile").size(), c.readMade ? 1u : 0u) << c.what;
        if (c.script.front().second.kind != Outcome::Kind::Complete) {
            EXPECT_EQ(Names().back(), "ClearCommError")
                << c.what << ": the error condition was not cleared last";
        }
        EXPECT_EQ(device().PendingOperations(), 0) << c.what;
        EXPECT_TRUE(transport->isConnected()) << c.what << ": ReadData itself never closes the device";
        transport->Disconnect();
    }
}

TEST_F(ReadDataTest, WithoutADeviceReturnsNotConnectedAndTellsNobody) {
    char buffer[4];
    EXPECT_EQ(transport->ReadData(buffer, sizeof buffer, 10), SCF_ERR_NOTCONNECTED);
    EXPECT_EQ(transport->GetPassiveDisconnectCount(), 0u);
    EXPECT_TRUE(device().Calls().empty());
}

TEST_F(ReadDataTest, ACountAskedForFitsTheResult) {
    // A queue and a length both beyond INT_MAX: the count asked for must still
    // fit the int the call returns.
    Connected();
    device().Script("ClearCommError", {Outcome::Status(static_cast<DWORD>(INT_MAX) + 5, 0)});
    device().Script("ReadFile", {Outcome::Complete(5)});
    char buffer[8];
    EXPECT_EQ(transport->ReadData(buffer, ULONG_MAX, 10), 5);
    EXPECT_EQ(device().CallsOf("ReadFile").at(0).args.at(0), static_cast<std::uint64_t>(INT_MAX));
}
