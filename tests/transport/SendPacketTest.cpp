#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>

#include "FakeFixture.h"
#include "NamedCases.h"

using SendPacketTest = FakeFixture;

TEST_F(SendPacketTest, WritesOneByteAtATimeAfterTheStatusQuery) {
    Connected();
    const std::string payload = "hello, world";
    SCFPacket packet(payload.data(), static_cast<unsigned long>(payload.size()));
    EXPECT_EQ(m_Transport->SendPacket(&packet, 1000), static_cast<int>(payload.size()));
    EXPECT_EQ(Device().Written(), payload);
    std::vector<Api> names = Names();
    // The status query, then one write for each byte.
    ASSERT_EQ(names.size(), 1 + payload.size());
    EXPECT_EQ(Device().CallsOf(Api::WriteFile).size(), payload.size());
    EXPECT_EQ(names[0], Api::ClearCommError);
    for (const fake::Call& write : Device().CallsOf(Api::WriteFile)) EXPECT_EQ(write.m_Args.at(0), 1u);
    EXPECT_TRUE(Device().CallsOf(Api::GetCommTimeouts).empty()) << "timeout 1000 matches the one applied";
}

struct StatusCase {
    const char* m_Name;
    Outcome m_Status;
};
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.m_Name; }

class SendPacketStatusTest : public FakeFixture, public ::testing::WithParamInterface<StatusCase> {};

// A driver that counts its output queue short reports 0 while bytes an
// earlier call wrote are still on their way: a purge would destroy them.
TEST_P(SendPacketStatusTest, NeverPurgesWhatAnEarlierCallWrote) {
    const StatusCase& c = GetParam();
    Connected();
    EXPECT_EQ(m_Transport->SendPacket("ab", 2, 1000), 2);
    Device().Script(Api::ClearCommError, {c.m_Status});
    EXPECT_EQ(m_Transport->SendPacket("cd", 2, 1000), 2);
    EXPECT_TRUE(Device().CallsOf(Api::PurgeComm).empty());
    EXPECT_EQ(Device().CallsOf(Api::ClearCommError).size(), 2u);
    EXPECT_EQ(Device().Written(), "abcd");
}

INSTANTIATE_TEST_SUITE_P(Statuses, SendPacketStatusTest,
                         ::testing::Values(StatusCase{"empty output queue", Outcome::Status(0, 0)},
                                           StatusCase{"failed query", Outcome::Fail(ERROR_GEN_FAILURE)}),
                         scftest::CaseName());

TEST_F(SendPacketTest, ANewTimeoutBecomesTheWriteMultiplierOnceItIsAccepted) {
    Connected();
    // A timeout of 0 is passed on as it is, unlike in ReadData, which raises it to 1.
    EXPECT_EQ(m_Transport->SendPacket("a", 1, 0), 1);
    EXPECT_EQ(Device().Timeouts().WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(Device().Timeouts().WriteTotalTimeoutConstant, 5000u) << "other fields kept";
    EXPECT_EQ(Device().CallsOf(Api::WaitForSingleObject).size(), 0u);
    Device().ClearCalls();
    EXPECT_EQ(m_Transport->SendPacket("a", 1, 0), 1);
    EXPECT_TRUE(Device().CallsOf(Api::GetCommTimeouts).empty()) << "the same timeout was applied again";

    // A refused update is tried again by the next call.
    Device().Script(Api::SetCommTimeouts, {Outcome::Fail(ERROR_GEN_FAILURE)});
    EXPECT_EQ(m_Transport->SendPacket("a", 1, 300), 1);
    EXPECT_EQ(m_Transport->SendPacket("a", 1, 300), 1);
    // One update was refused and one accepted. Had the refused value been remembered as applied,
    // the second call would have skipped its update.
    EXPECT_EQ(Device().CallsOf(Api::SetCommTimeouts).size(), 2u);
    EXPECT_EQ(Device().Timeouts().WriteTotalTimeoutMultiplier, 300u);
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

// Queues the same attempt several times over. Each device function has its own queue, so the
// outcomes line up only if each attempt makes the same calls. The row must hold at least the
// write's outcome.
void ScriptAttempts(FakeDevice& device, const std::vector<Outcome>& attempt, int times) {
    for (int i = 0; i < times; ++i) {
        device.Script(Api::WriteFile, {attempt[0]});
        if (attempt.size() > 1) device.Script(Api::WaitForSingleObject, {attempt[1]});
        if (attempt.size() > 2) device.Script(Api::GetOverlappedResult, {attempt[2]});
    }
}

TEST_F(SendPacketTest, ThreeFailedAttemptsEndTheCallEachFollowedByAStatusQuery) {
    int kind = 0;
    for (const auto& attempt : FailedAttempt()) {
        Connected();
        ScriptAttempts(Device(), attempt, 3);
        EXPECT_EQ(m_Transport->SendPacket("abc", 3, 1000), SCF_ERR_SEND) << "kind " << kind;
        EXPECT_EQ(Device().CallsOf(Api::WriteFile).size(), 3u) << "kind " << kind;
        // Each failed attempt clears the error condition before the next write.
        std::vector<Api> names = Names();
        int writes = 0;
        for (auto write = std::find(names.begin(), names.end(), Api::WriteFile); write != names.end();) {
            auto next = std::find(write + 1, names.end(), Api::WriteFile);
            // Searches between this write and the next, or up to the end of the record for the
            // last one. std::find gives back next when no status query lies between them.
            EXPECT_NE(std::find(write + 1, next, Api::ClearCommError), next)
                << "attempt " << ++writes << " of kind " << kind;
            write = next;
        }
        EXPECT_EQ(Device().PendingOperations(), 0) << "kind " << kind;
        EXPECT_TRUE(m_Transport->isConnected()) << "a send never reports the device lost";
        // Closes the device so that the next kind of failure starts from a fresh connection.
        m_Transport->Disconnect();
        ++kind;
    }
}

TEST_F(SendPacketTest, TwoFailuresAnywhereAreSurvivedAndTheThirdEndsTheCall) {
    Connected();
    // The first write of a fails and the second succeeds, b first writes 0 bytes and then goes
    // out, and c and d follow: six writes for four bytes. Model() lets the simulated device act by
    // itself.
    Device().Script(Api::WriteFile,
                    {Outcome::Fail(ERROR_GEN_FAILURE), Outcome::Model(), Outcome::Complete(0)});
    EXPECT_EQ(m_Transport->SendPacket("abcd", 4, 1000), 4);
    EXPECT_EQ(Device().Written(), "abcd") << "a failed byte is tried again, in place";
    EXPECT_EQ(Device().CallsOf(Api::WriteFile).size(), 6u);

    // Here w and x each fail once and then go out, and the first failure of y is the third of the
    // call. Failures add up over the whole call and not for each byte, but the two of the call
    // before are not carried over.
    Device().Script(Api::WriteFile,
                    {Outcome::Fail(ERROR_GEN_FAILURE), Outcome::Model(), Outcome::Fail(ERROR_GEN_FAILURE),
                     Outcome::Model(), Outcome::Fail(ERROR_GEN_FAILURE)});
    EXPECT_EQ(m_Transport->SendPacket("wxyz", 4, 1000), SCF_ERR_SEND);
    EXPECT_EQ(Device().Written(), "abcdwx");
}

TEST_F(SendPacketTest, ACollectedCountDecidesWhateverTheCollectionSays) {
    Connected();
    Device().Script(Api::WriteFile, {Outcome::Pending()});
    Device().Script(Api::WaitForSingleObject, {Outcome::Wait(WAIT_OBJECT_0)});
    // The collection fails and yet reports 1 byte. The count has to win, because treating this as
    // a failed attempt would send the byte twice.
    Device().Script(Api::GetOverlappedResult, {Outcome::Fail(ERROR_GEN_FAILURE, 1)});
    EXPECT_EQ(m_Transport->SendPacket("a", 1, 1000), 1);
    EXPECT_EQ(Device().CallsOf(Api::WriteFile).size(), 1u);
    // The argument is the wait flag. It is 0 because the event was already signalled and the
    // collection has no reason to block.
    EXPECT_EQ(Device().CallsOf(Api::GetOverlappedResult).at(0).m_Args, (std::vector<std::uint64_t>{0}));
}

TEST_F(SendPacketTest, ACollectionStillIncompleteAfterTheSignalEndsTheWriteAndCountsItOnce) {
    Connected();
    Device().Script(Api::WriteFile, {Outcome::Pending()});
    // Only this first collection is scripted. The write is then ended and collected again, and the
    // count from that second collection marks the byte as sent.
    Device().Script(Api::GetOverlappedResult, {Outcome::Fail(ERROR_IO_INCOMPLETE)});
    EXPECT_EQ(m_Transport->SendPacket("a", 1, 1000), 1);
    EXPECT_EQ(Device().Written(), "a");
    EXPECT_EQ(Device().CallsOf(Api::WriteFile).size(), 1u) << "the byte was written again";
    EXPECT_EQ(Device().PendingOperations(), 0);
}

TEST_F(SendPacketTest, AWriteThatOutlivesItsWaitIsEndedAndItsByteNotSentTwice) {
    Connected();
    Device().Script(Api::WriteFile, {Outcome::Pending()});
    Device().Script(Api::WaitForSingleObject, {Outcome::Wait(WAIT_TIMEOUT)});
    // The byte went out while the call gave up waiting: the cancel finds it done.
    Device().Script(Api::GetOverlappedResult, {Outcome::Complete(1)});
    EXPECT_EQ(m_Transport->SendPacket("ab", 2, 1000), 2);
    EXPECT_EQ(Device().CallsOf(Api::WriteFile).size(), 2u) << "the byte was written again";
    std::vector<Api> names = Names();
    auto wait = std::find(names.begin(), names.end(), Api::WaitForSingleObject);
    ASSERT_NE(wait, names.end());
    // The cancel only asks for the write to stop. The collection after it waits until the
    // operation is really over, so its record is free again before the next byte is written and
    // its count tells whether this byte went out.
    EXPECT_EQ(*(wait + 1), Api::CancelIoEx);
    EXPECT_EQ(*(wait + 2), Api::GetOverlappedResult);
    EXPECT_EQ(Device().CallsOf(Api::GetOverlappedResult).at(0).m_Args, (std::vector<std::uint64_t>{1}))
        << "waits";
    EXPECT_EQ(Device().CallsOf(Api::WaitForSingleObject).at(0).m_Args, (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(Device().PendingOperations(), 0);
}

// Stops the test at the first device call, before a refused input is used.
void RefuseEveryDeviceCall(FakeDevice& device) {
    // A failed expectation would let the call run on with a null pointer or a length far beyond
    // its data. Throwing leaves SendPacket at once, and the test framework reports the exception
    // as a failure.
    device.SetDecider([](Api name) -> std::optional<Outcome> {
        throw std::logic_error("refused input reached the device: " + std::string(fake::NameOf(name)));
    });
}

TEST_F(SendPacketTest, RefusedInputTouchesNothing) {
    RefuseEveryDeviceCall(Device());
    EXPECT_EQ(m_Transport->SendPacket("a", 1, 1000), SCF_ERR_NOTCONNECTED);
    SCFPacket packet("abc", 3);
    EXPECT_EQ(m_Transport->SendPacket(&packet, 1000), SCF_ERR_NOTCONNECTED);
    // The connection is checked before the packet: a null packet gives SCF_ERR_NOTCONNECTED here,
    // but SCF_ERR_SEND once a device is open.
    EXPECT_EQ(m_Transport->SendPacket(static_cast<SCFPacket*>(nullptr), 1000), SCF_ERR_NOTCONNECTED);
    // Connecting makes device calls of its own, so the refusal is lifted for it and set again
    // afterwards.
    Device().SetDecider(nullptr);
    Connected();
    RefuseEveryDeviceCall(Device());
    EXPECT_EQ(m_Transport->SendPacket(static_cast<SCFPacket*>(nullptr), 1000), SCF_ERR_SEND);
    EXPECT_EQ(m_Transport->SendPacket(nullptr, 5, 1000), SCF_ERR_SEND);
    // The result is an int, so a longer run could not be reported as sent. It is refused before
    // the one-byte string is read past its end.
    EXPECT_EQ(m_Transport->SendPacket("a", static_cast<unsigned long>(INT_MAX) + 1, 1000), SCF_ERR_SEND);
    EXPECT_TRUE(Device().Calls().empty());
}

TEST_F(SendPacketTest, AnEmptyRunReturnsZeroAndWritesNothing) {
    Connected();
    EXPECT_EQ(m_Transport->SendPacket("", 0, 20), 0);
    // A null pointer is accepted when the length is 0, while the same pointer with a length of 5
    // is refused in the test above.
    EXPECT_EQ(m_Transport->SendPacket(nullptr, 0, 20), 0);
    EXPECT_TRUE(Device().CallsOf(Api::WriteFile).empty());
    // The call still runs up to the point of writing, so the new timeout is applied even though
    // there is nothing to send.
    EXPECT_EQ(Device().Timeouts().WriteTotalTimeoutMultiplier, 20u);
}

// Adds 100 to the length so that its result cannot be mistaken for a real count. The using
// declaration keeps the packet form visible, which the override would otherwise hide.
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
    // 3 + 100 = 103. No device was ever opened, so the packet form must hand a non-null packet on
    // without refusing it for the missing connection itself.
    EXPECT_EQ(overriding.SendPacket(&packet, 1000), 103);
}
