#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>

#include "FakeFixture.h"

using SendPacketTest = FakeFixture;

TEST_F(SendPacketTest, WritesOneByteAtATimeAfterStatusAndPurge) {
    Connected();
    SCFPacket packet("hello, world", 12);
    EXPECT_EQ(transport->SendPacket(&packet, 1000), 12);
    EXPECT_EQ(device().Written(), "hello, world");
    std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(names[0], "ClearCommError");
    EXPECT_EQ(names[1], "PurgeComm");
    EXPECT_EQ(device().CallsOf("PurgeComm").at(0).args,
              (std::vector<std::uint64_t>{PURGE_TXABORT | PURGE_TXCLEAR}));
    for (const fake::Call& write : device().CallsOf("WriteFile")) EXPECT_EQ(write.args.at(0), 1u);
    EXPECT_TRUE(device().CallsOf("GetCommTimeouts").empty()) << "timeout 1000 matches the one applied";
}

TEST_F(SendPacketTest, PurgesOnlyWhenTheStatusShowsAnEmptyOutputQueue) {
    struct Case {
        Outcome status;
        size_t purges;
        size_t statusQueries;
    } cases[] = {{Outcome::Status(0, 0), 1, 1},
                 {Outcome::Status(0, 3), 0, 1},
                 {Outcome::Fail(ERROR_GEN_FAILURE), 0, 1},
                 // A failed query that leaves its record as it was still reports nothing.
                 {Outcome::FailLeavingRecords(ERROR_GEN_FAILURE), 0, 1}};
    for (const Case& c : cases) {
        Connected();
        device().Script("ClearCommError", {c.status});
        EXPECT_EQ(transport->SendPacket("ab", 2, 1000), 2);
        EXPECT_EQ(device().CallsOf("PurgeComm").size(), c.purges);
        EXPECT_EQ(device().CallsOf("ClearCommError").size(), c.statusQueries);
        transport->Disconnect();
    }
}

TEST_F(SendPacketTest, AFailedPurgeQueriesTheStatusAgainAndSendingGoesOn) {
    Connected();
    device().Script("PurgeComm", {Outcome::Fail(ERROR_GEN_FAILURE)});
    EXPECT_EQ(transport->SendPacket("ab", 2, 1000), 2);
    EXPECT_EQ(Names().at(2), "ClearCommError");
}

TEST_F(SendPacketTest, ANewTimeoutBecomesTheWriteMultiplierOnceItIsAccepted) {
    Connected();
    EXPECT_EQ(transport->SendPacket("a", 1, 0), 1);
    EXPECT_EQ(device().Timeouts().WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(device().Timeouts().WriteTotalTimeoutConstant, 5000u) << "other fields kept";
    EXPECT_EQ(device().CallsOf("WaitForSingleObject").size(), 0u);
    device().ClearCalls();
    EXPECT_EQ(transport->SendPacket("a", 1, 0), 1);
    EXPECT_TRUE(device().CallsOf("GetCommTimeouts").empty()) << "the same timeout was applied again";

    // A refused update is tried again by the next call.
    device().Script("SetCommTimeouts", {Outcome::Fail(ERROR_GEN_FAILURE)});
    EXPECT_EQ(transport->SendPacket("a", 1, 300), 1);
    EXPECT_EQ(transport->SendPacket("a", 1, 300), 1);
    EXPECT_EQ(device().CallsOf("SetCommTimeouts").size(), 2u);
    EXPECT_EQ(device().Timeouts().WriteTotalTimeoutMultiplier, 300u);
}

// Each way one attempt can write nothing; every one counts against the budget.
std::vector<std::vector<Outcome>> FailedAttempt() {
    return {
        {Outcome::Fail(ERROR_GEN_FAILURE)},
        {Outcome::Complete(0)},
        {Outcome::Pending(), Outcome::Wait(WAIT_TIMEOUT)},
        {Outcome::Pending(), Outcome::Wait(WAIT_FAILED, ERROR_INVALID_HANDLE)},
        {Outcome::Pending(), Outcome::Wait(WAIT_OBJECT_0), Outcome::Complete(0)},
    };
}

void ScriptAttempts(FakeDevice& device, const std::vector<Outcome>& attempt, int times) {
    for (int i = 0; i < times; ++i) {
        device.Script("WriteFile", {attempt[0]});
        if (attempt.size() > 1) device.Script("WaitForSingleObject", {attempt[1]});
        if (attempt.size() > 2) device.Script("GetOverlappedResult", {attempt[2]});
    }
}

TEST_F(SendPacketTest, ThreeFailedAttemptsEndTheCallEachFollowedByAStatusQuery) {
    int kind = 0;
    for (const auto& attempt : FailedAttempt()) {
        Connected();
        ScriptAttempts(device(), attempt, 3);
        EXPECT_EQ(transport->SendPacket("abc", 3, 1000), SCF_ERR_SEND) << "kind " << kind;
        EXPECT_EQ(device().CallsOf("WriteFile").size(), 3u) << "kind " << kind;
        // Each failed attempt clears the error condition before the next write.
        std::vector<std::string> names = Names();
        int writes = 0;
        for (auto write = std::find(names.begin(), names.end(), "WriteFile"); write != names.end();) {
            auto next = std::find(write + 1, names.end(), "WriteFile");
            EXPECT_NE(std::find(write + 1, next, "ClearCommError"), next)
                << "attempt " << ++writes << " of kind " << kind;
            write = next;
        }
        EXPECT_EQ(device().PendingOperations(), 0) << "kind " << kind;
        EXPECT_TRUE(transport->isConnected()) << "a send never reports the device lost";
        transport->Disconnect();
        ++kind;
    }
}

TEST_F(SendPacketTest, TwoFailuresAnywhereAreSurvivedAndTheThirdEndsTheCall) {
    Connected();
    device().Script("WriteFile", {Outcome::Fail(ERROR_GEN_FAILURE), Outcome::Model(), Outcome::Complete(0)});
    EXPECT_EQ(transport->SendPacket("abcd", 4, 1000), 4);
    EXPECT_EQ(device().Written(), "abcd") << "a failed byte is tried again, in place";
    EXPECT_EQ(device().CallsOf("WriteFile").size(), 6u);

    device().Script("WriteFile",
                    {Outcome::Fail(ERROR_GEN_FAILURE), Outcome::Model(), Outcome::Fail(ERROR_GEN_FAILURE),
                     Outcome::Model(), Outcome::Fail(ERROR_GEN_FAILURE)});
    EXPECT_EQ(transport->SendPacket("wxyz", 4, 1000), SCF_ERR_SEND);
    EXPECT_EQ(device().Written(), "abcdwx");
}

TEST_F(SendPacketTest, ACollectedCountDecidesWhateverTheCollectionSays) {
    Connected();
    device().Script("WriteFile", {Outcome::Pending()});
    device().Script("WaitForSingleObject", {Outcome::Wait(WAIT_OBJECT_0)});
    device().Script("GetOverlappedResult", {Outcome::Fail(ERROR_GEN_FAILURE, 1)});
    EXPECT_EQ(transport->SendPacket("a", 1, 1000), 1);
    EXPECT_EQ(device().CallsOf("WriteFile").size(), 1u);
    EXPECT_EQ(device().CallsOf("GetOverlappedResult").at(0).args, (std::vector<std::uint64_t>{0}));
}

TEST_F(SendPacketTest, ACollectionStillIncompleteAfterTheSignalEndsTheWriteAndCountsItOnce) {
    Connected();
    device().Script("WriteFile", {Outcome::Pending()});
    device().Script("GetOverlappedResult", {Outcome::Fail(ERROR_IO_INCOMPLETE)});
    EXPECT_EQ(transport->SendPacket("a", 1, 1000), 1);
    EXPECT_EQ(device().Written(), "a");
    EXPECT_EQ(device().CallsOf("WriteFile").size(), 1u) << "the byte was written again";
    EXPECT_EQ(device().PendingOperations(), 0);
}

TEST_F(SendPacketTest, AWriteThatOutlivesItsWaitIsEndedAndItsByteNotSentTwice) {
    Connected();
    device().Script("WriteFile", {Outcome::Pending()});
    device().Script("WaitForSingleObject", {Outcome::Wait(WAIT_TIMEOUT)});
    // The byte went out while the call gave up waiting: the cancel finds it done.
    device().Script("GetOverlappedResult", {Outcome::Complete(1)});
    EXPECT_EQ(transport->SendPacket("ab", 2, 1000), 2);
    EXPECT_EQ(device().CallsOf("WriteFile").size(), 2u) << "the byte was written again";
    std::vector<std::string> names = Names();
    auto wait = std::find(names.begin(), names.end(), "WaitForSingleObject");
    ASSERT_NE(wait, names.end());
    EXPECT_EQ(*(wait + 1), "CancelIoEx");
    EXPECT_EQ(*(wait + 2), "GetOverlappedResult");
    EXPECT_EQ(device().CallsOf("GetOverlappedResult").at(0).args, (std::vector<std::uint64_t>{1})) << "waits";
    EXPECT_EQ(device().CallsOf("WaitForSingleObject").at(0).args, (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(device().PendingOperations(), 0);
}

// Stops the test at the first device call, before a refused input is used.
void RefuseEveryDeviceCall(FakeDevice& device) {
    device.SetDecider([](const std::string& name) -> std::optional<Outcome> {
        throw std::logic_error("refused input reached the device: " + name);
    });
}

TEST_F(SendPacketTest, RefusedInputTouchesNothing) {
    RefuseEveryDeviceCall(device());
    EXPECT_EQ(transport->SendPacket("a", 1, 1000), SCF_ERR_NOTCONNECTED);
    SCFPacket packet("abc", 3);
    EXPECT_EQ(transport->SendPacket(&packet, 1000), SCF_ERR_NOTCONNECTED);
    EXPECT_EQ(transport->SendPacket(static_cast<SCFPacket*>(nullptr), 1000), SCF_ERR_NOTCONNECTED);
    device().SetDecider(nullptr);
    Connected();
    RefuseEveryDeviceCall(device());
    EXPECT_EQ(transport->SendPacket(static_cast<SCFPacket*>(nullptr), 1000), SCF_ERR_SEND);
    EXPECT_EQ(transport->SendPacket(nullptr, 5, 1000), SCF_ERR_SEND);
    EXPECT_EQ(transport->SendPacket("a", static_cast<unsigned long>(INT_MAX) + 1, 1000), SCF_ERR_SEND);
    EXPECT_TRUE(device().Calls().empty());
}

TEST_F(SendPacketTest, AnEmptyRunReturnsZeroAndWritesNothing) {
    Connected();
    EXPECT_EQ(transport->SendPacket("", 0, 20), 0);
    EXPECT_EQ(transport->SendPacket(nullptr, 0, 20), 0);
    EXPECT_TRUE(device().CallsOf("WriteFile").empty());
    EXPECT_EQ(device().Timeouts().WriteTotalTimeoutMultiplier, 20u);
}

class OverridingTransport : public TestTransport {
public:
    using SerialSCF::SendPacket;
    int SendPacket(const char*, unsigned long length, unsigned long) override {
        return static_cast<int>(length) + 100;
    }
};

TEST_F(SendPacketTest, ThePacketFormGoesThroughTheVirtualByteRunForm) {
    OverridingTransport overriding;
    SCFPacket packet("abc", 3);
    EXPECT_EQ(overriding.SendPacket(&packet, 1000), 103);
}
