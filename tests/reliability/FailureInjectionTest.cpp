// The failure-injection machinery: every platform call that a transport path
// makes, failed in each way it can fail, one call at a time. The rows are
// generated from the calls a clean run of the path makes; what each row must
// give is the path's rule in FailureRules.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ComConfig.h"
#include "FailureRules.h"
#include "FakeDevice.h"
#include "NamedCases.h"
#include "PlatformConstants.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

using fake::Api;
using fake::FakeDevice;
using fake::Outcome;
using platform::DWORD;

namespace {

using Probe = scftest::TransportProbe;
using failures::Expected;
using failures::Fault;
using failures::Row;
using failures::Tail;

FakeDevice& Device() { return FakeDevice::Instance(); }

using scftest::ComConfig;

// Used for both refused calls and failed collections. It differs from the ERROR_INVALID_HANDLE of
// the failed waits, so the last-error check after a failed open or GetSCF can tell the injected
// cause from that one.
constexpr DWORD kInjectedError = ERROR_GEN_FAILURE;

// Fails the call at one index of the path, and steers the calls that follow a
// pending operation so that the fault plays out as named.
class Injector {
public:
    Injector(std::size_t at, Fault fault) : m_At(at), m_Fault(fault) {}

    // Counts each call it is asked about, so an index means the same position here as in the clean
    // run. After the chosen call, a scripted outcome is used up only when the call at the front of
    // m_Then is made; other calls get no decision and leave the script in place. With
    // PendingThenTimeout at index 3, call 3 goes pending and the next WaitForSingleObject reports
    // WAIT_TIMEOUT.
    std::optional<Outcome> Decide(Api name) {
        const std::size_t index = m_Seen++;
        if (index == m_At) return First();
        if (!m_Then.empty() && m_Then.front().first == name) {
            Outcome next = m_Then.front().second;
            m_Then.pop_front();
            return next;
        }
        return std::nullopt;
    }

private:
    // Gives the outcome of the failed call itself. The cases that return act on that call alone;
    // those that break have first queued what must follow, and share the pending outcome at the
    // end.
    Outcome First() {
        switch (m_Fault) {
            case Fault::Refused: return Outcome::Fail(kInjectedError);
            case Fault::ZeroCount: return Outcome::Complete(0);
            case Fault::PendingThenTimeout:
                m_Then.push_back({Api::WaitForSingleObject, Outcome::Wait(WAIT_TIMEOUT)});
                break;
            case Fault::PendingThenWaitFailed:
                m_Then.push_back(
                    {Api::WaitForSingleObject, Outcome::Wait(WAIT_FAILED, ERROR_INVALID_HANDLE)});
                break;
            case Fault::CollectedFailure:
                // The wait has to succeed first, so that the path goes on to collect. The order of
                // the two entries matters, since Decide looks only at the front.
                m_Then.push_back({Api::WaitForSingleObject, Outcome::Wait(WAIT_OBJECT_0)});
                m_Then.push_back({Api::GetOverlappedResult, Outcome::Fail(kInjectedError)});
                break;
            case Fault::WaitTimeout: return Outcome::Wait(WAIT_TIMEOUT);
            case Fault::WaitFailed: return Outcome::Wait(WAIT_FAILED, ERROR_INVALID_HANDLE);
        }
        return Outcome::Pending();
    }

    std::size_t m_At;
    Fault m_Fault;
    std::size_t m_Seen = 0;
    std::deque<std::pair<Api, Outcome>> m_Then;
};

// The state one run of a path works on.
struct World {
    scftest::HeldProbe m_Transport;
    // A plain pointer, so Finish has to release it by hand, unlike m_Transport.
    SCF* m_Created = nullptr;
    bool m_WaitBrought = false;  // whether the peer's byte arrived during a wait
    // What the peer has sent so far, to be compared with m_Received, which gathers what the reads
    // returned. It stays empty on paths without incoming bytes, which turns that comparison off.
    std::string m_Arrived;
    std::string m_Received;
};

// A transport path: how it is set up, how it is run, and its rule.
struct Path {
    const char* m_Name;
    std::function<void(World&)> m_Prepare;
    std::function<int(World&)> m_Run;
    // Takes the clean run's result as well, since many rules demand that a failure leave the
    // result unchanged.
    std::function<Expected(const Row&, int clean)> m_Rule;
    std::string m_Sent = std::string();  // what a send puts on the line
};

int ConnectOn(Probe* transport) {
    ResDataObject config = ComConfig();
    return transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
}

// Used as a preparation step, so the calls made here are cleared before the path runs and are
// never failed. It returns void because ASSERT_EQ can only be used in such a function.
void Connected(World& world) {
    world.m_Transport = scftest::NewProbe();
    ASSERT_EQ(ConnectOn(world.m_Transport.get()), SCF_SUCCESS);
}

// Adds only positive counts to m_Received; any other result is passed on unchanged for the rule to
// judge.
int Read(World& world, unsigned long timeout) {
    char buffer[16];
    const int got = world.m_Transport->ReadData(buffer, sizeof buffer, timeout);
    if (got > 0) world.m_Received.append(buffer, static_cast<std::size_t>(got));
    return got;
}

// ReadRule for a device that holds or receives `available` bytes.
std::function<Expected(const Row&, int)> ReadRuleWith(int available) {
    return [available](const Row& row, int clean) { return failures::ReadRule(row, clean, available); };
}

std::vector<Path> Paths() {
    // Turns the three ways GetSCF can end into numbers that a rule can compare. CreateRule expects
    // kNull, so an exception fails the row instead of ending the test.
    auto create = [](World& world) {
        try {
            world.m_Created = GetSCF();
        } catch (...) {
            return failures::kThrew;
        }
        return world.m_Created == nullptr ? failures::kNull : 0;
    };
    auto connect = [](World& world) { return ConnectOn(world.m_Transport.get()); };
    auto connectWithKeys = [](World& world) {
        ResDataObject config = ComConfig();
        config.Add("flowcontrol", "xonxoff").Add("dtr", "off").Add("rts", "on");
        return world.m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
    };
    auto send = [](World& world) { return world.m_Transport->SendPacket("ab", 2, 500); };
    auto waitingPeer = [](World& world) {
        Connected(world);
        // The byte arrives just before the first wait, and the flag keeps later waits from
        // bringing more, in line with the 1 given to ReadRuleWith. A row that stops before waiting
        // leaves m_Arrived empty. The hook holds a reference to the world, which must therefore
        // outlive it; the test keeps one World for all its rows and resets it in place.
        Device().Before(Api::WaitForSingleObject, [&world] {
            if (world.m_WaitBrought) return;
            world.m_WaitBrought = true;
            world.m_Arrived += "k";
            Device().Arrive("k");
        });
    };
    auto disconnect = [](World& world) {
        world.m_Transport->Disconnect();
        return 0;
    };
    auto release = [](World& world) {
        // Ownership passes to ReleseSCF, so m_Transport is null afterwards and the test skips its
        // checks on the transport.
        ReleseSCF(world.m_Transport.release());
        return 0;
    };
    return {
        {"GetSCF", [](World&) {}, create, failures::CreateRule},
        {"Connect", [](World& world) { world.m_Transport = scftest::NewProbe(); }, connect,
         failures::ConnectRule},
        {"Connect with the line-control keys", [](World& world) { world.m_Transport = scftest::NewProbe(); },
         connectWithKeys, failures::LineKeysConnectRule},
        {"Connect while connected", Connected, connect, failures::ReconnectRule},
        {"SendPacket", Connected, send, failures::SendRule, "ab"},
        {"SendPacket on a line that makes each write wait",
         [](World& world) {
             Connected(world);
             // Stays in force for the whole run, so that the clean run takes the send's pending
             // branch and the calls of that branch get rows too.
             Device().Always(Api::WriteFile, Outcome::Pending());
         },
         send, failures::SendRule, "ab"},
        {"ReadData of queued bytes",
         [](World& world) {
             Connected(world);
             world.m_Arrived = "12345";
             Device().Arrive(world.m_Arrived);
         },
         [](World& world) { return Read(world, 1000); }, ReadRuleWith(5)},
        {"ReadData waiting for a byte that comes", waitingPeer, [](World& world) { return Read(world, 40); },
         ReadRuleWith(1)},
        {"ReadData waiting in vain", Connected, [](World& world) { return Read(world, 40); },
         ReadRuleWith(0)},
        {"Disconnect", Connected, disconnect, failures::ReleaseRule},
        {"ReleseSCF", Connected, release, failures::ReleaseRule},
    };
}

struct Trace {
    int m_Result;
    std::vector<fake::Call> m_Calls;
};

// The order matters. Reset comes before the preparation, which may install scripts of its own; the
// calls are cleared and the decider set only after it, so that index 0 is the first call of m_Run
// in the clean run and in each row.
Trace RunPath(const Path& path, World& world, const std::optional<Row>& row) {
    Device().Reset();
    path.m_Prepare(world);
    Device().ClearCalls();
    std::optional<Injector> injector;
    if (row) {
        injector.emplace(row->m_Index, row->m_Fault);
        Device().SetDecider([&injector](Api name) { return injector->Decide(name); });
    }
    const int result = path.m_Run(world);
    // The decider refers to the local injector, so it must be gone before this function returns.
    // Removing it also keeps the later draining reads and the release free of injected faults.
    Device().SetDecider(nullptr);
    return {result, Device().Calls()};
}

void Finish(World& world) {
    if (world.m_Created != nullptr) ReleseSCF(world.m_Created);
    // Also clears the flag and both strings, so that the next row starts from nothing.
    world = World{};  // releases m_Transport through ReleseSCF
}

std::vector<Api> NamesFrom(const std::vector<fake::Call>& calls, std::size_t from) {
    std::vector<Api> names;
    for (std::size_t i = from; i < calls.size(); ++i) names.push_back(calls[i].m_Api);
    return names;
}

// Matches greedily from the left: A, C is found in A, B, C, but C, A is not. An empty wanted list
// is always found.
bool IsSubsequence(const std::vector<Api>& wanted, const std::vector<Api>& within) {
    std::size_t found = 0;
    for (Api name : within) {
        if (found < wanted.size() && wanted[found] == name) ++found;
    }
    return found == wanted.size();
}

// Takes the clean tail by value because it drops the skipped calls from it. If the clean run goes
// on with T, W after the failed call and the rule skips 1, only W must still follow.
void CheckTail(const Expected& expected, std::vector<Api> cleanTail, const std::vector<fake::Call>& calls,
               std::size_t failed) {
    const std::vector<Api> after = NamesFrom(calls, failed + 1);
    // Limited to the tail's length, since erasing past its end would be undefined.
    const std::size_t skipped = std::min<std::size_t>(expected.m_Skips, cleanTail.size());
    cleanTail.erase(cleanTail.begin(), cleanTail.begin() + static_cast<std::ptrdiff_t>(skipped));
    switch (expected.m_Tail) {
        case Tail::Any: break;
        case Tail::Stops: EXPECT_TRUE(after.empty()) << "calls after the failed one: " << after.size(); break;
        case Tail::Resumes:
            EXPECT_TRUE(IsSubsequence(cleanTail, after)) << "the path's later steps were skipped";
            break;
        case Tail::Cleared:
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after.back(), Api::ClearCommError) << "the error condition was not cleared last";
            for (Api name : after) EXPECT_TRUE(name != Api::ReadFile && name != Api::WriteFile) << name;
            break;
        case Tail::Collected:
            // Needed before the index below, which would wrap around with fewer than two calls.
            ASSERT_GE(after.size(), 2u);
            EXPECT_EQ(after[after.size() - 2], Api::CancelIoEx);
            EXPECT_EQ(after.back(), Api::GetOverlappedResult);
            EXPECT_EQ(calls.back().m_Args.at(0), 1u)
                << "the collection of a cancelled operation must wait for it";
            break;
    }
}

// Found by GoogleTest through the argument's type; without it a failure would print the
// parameter's raw bytes.
void PrintTo(const Path& path, std::ostream* out) { *out << path.m_Name; }

class FailureInjection : public ::testing::TestWithParam<Path> {};

// The clean run supplies both the calls to fail and the result the rules refer to; each row then
// repeats the path in a fresh world. One ReadFile and one WaitForSingleObject, for example, give 5
// + 2 = 7 rows.
TEST_P(FailureInjection, EachCallFailedEachWayGivesTheResultItsRuleStates) {
    const Path& path = GetParam();
    World world;
    const Trace clean = RunPath(path, world, std::nullopt);
    Finish(world);
    // Without any calls the loops below would pass having tested nothing.
    ASSERT_FALSE(clean.m_Calls.empty());

    std::size_t rows = 0;
    for (std::size_t index = 0; index < clean.m_Calls.size(); ++index) {
        Api call = clean.m_Calls[index].m_Api;
        // In ClearCommError, ReadFile, ClearCommError the last call has occurrence 1. ReadRule
        // needs this to tell the query before a read from the one after it.
        int occurrence = 0;
        for (std::size_t before = 0; before < index; ++before)
            occurrence += clean.m_Calls[before].m_Api == call ? 1 : 0;
        for (Fault fault : failures::FaultsOf(call)) {
            const Row row{index, call, occurrence, fault};
            SCOPED_TRACE(std::string(path.m_Name) + ": call " + std::to_string(index) + ", " +
                         fake::NameOf(call) + " #" + std::to_string(occurrence) + ", " +
                         failures::NameOf(fault));
            ++rows;
            const Expected expected = path.m_Rule(row, clean.m_Result);
            const Trace run = RunPath(path, world, row);
            // Taken before the draining reads below, which could report a loss of their own and
            // raise the count.
            const unsigned long told =
                world.m_Transport != nullptr ? world.m_Transport->GetPassiveDisconnectCount() : 0;

            EXPECT_EQ(run.m_Result, expected.m_Result);
            ASSERT_GT(run.m_Calls.size(), index);
            EXPECT_EQ(run.m_Calls[index].m_Api, call) << "the calls before the failure changed";
            CheckTail(expected, NamesFrom(clean.m_Calls, index + 1), run.m_Calls, index);
            EXPECT_EQ(Device().PendingOperations(), 0) << "an operation was left pending";
            EXPECT_EQ(Device().OpenDevices(), expected.m_Held ? 1 : 0);
            if (world.m_Transport != nullptr) {
                EXPECT_EQ(world.m_Transport->isConnected(), expected.m_Held);
                EXPECT_EQ(told, run.m_Result == SCF_ERR_NOTCONNECTED ? 1u : 0u)
                    << "PassiveDisconnected calls";
            }
            if (expected.m_Result == SCF_ERR_OPEN || expected.m_Result == failures::kNull) {
                EXPECT_EQ(platform::GetLastError(), kInjectedError)
                    << "the cause of the failed open or GetSCF was overwritten";
            }
            if (failures::Truthful(call, fault) && !path.m_Sent.empty()) {
                EXPECT_EQ(Device().Written(), path.m_Sent) << "bytes lost or sent twice";
            }
            // The run may already have returned the bytes, or failed and left them queued. With
            // "12345" queued, a refused read leaves all five to this loop, while a read that
            // returned them leaves it nothing to add.
            if (failures::Truthful(call, fault) && !world.m_Arrived.empty()) {
                // What the peer sent comes out once, in order: now or in later reads.
                while (Read(world, 0) > 0) {
                }
                EXPECT_EQ(world.m_Received, world.m_Arrived) << "bytes lost or read twice";
            }
            Finish(world);
            EXPECT_EQ(Device().OpenDevices(), 0) << "a device outlived its transport";
            EXPECT_EQ(Device().OpenEvents(), 0) << "an event outlived its transport";
            EXPECT_EQ(Device().PendingOperations(), 0);
        }
    }
    std::printf("%s: %zu calls, %zu rows\n", path.m_Name, clean.m_Calls.size(), rows);
}

// A device that stays gone fails every read, and every read that finds it gone
// tells the base, before and after a new connection alike.
TEST(ScriptedLoss, EveryReadThatFindsItGoneTellsTheBase) {
    Device().Reset();
    World world;
    Connected(world);
    // Set after connecting and never lifted, so it still holds during the second Connect, which
    // must succeed all the same: by ConnectRule this call's failure does not decide the result.
    Device().Always(Api::ClearCommError, Outcome::Fail(ERROR_BROKEN_PIPE));
    for (unsigned long read = 1; read <= 3; ++read) {
        EXPECT_EQ(Read(world, 10), SCF_ERR_NOTCONNECTED) << "read " << read;
        EXPECT_EQ(world.m_Transport->GetPassiveDisconnectCount(), read);
    }
    ASSERT_EQ(ConnectOn(world.m_Transport.get()), SCF_SUCCESS);
    EXPECT_EQ(Read(world, 10), SCF_ERR_NOTCONNECTED);
    // The new connection does not restart the count: 3 reads before it and 1 after give 4.
    EXPECT_EQ(world.m_Transport->GetPassiveDisconnectCount(), 4u);
    Finish(world);
    EXPECT_EQ(Device().OpenDevices(), 0);
    // The device is shared by the whole program, so the lasting failure must not reach the next
    // test.
    Device().Reset();
}

// A path added to Paths() is put through all its rows with no further test code.
INSTANTIATE_TEST_SUITE_P(Paths, FailureInjection, ::testing::ValuesIn(Paths()), scftest::CaseName());

}  // namespace
