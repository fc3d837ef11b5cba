// Every platform call that a transport path makes, failed in each way it can
// fail, one call at a time. The rows are generated from the calls a clean run
// of the path makes; what each row must give follows from the rules per path,
// which restate the transport's documented contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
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
#include "FakeDevice.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

using namespace platform;
using fake::FakeDevice;
using fake::Outcome;

namespace {

using Probe = scftest::TransportProbe;

FakeDevice& Device() { return FakeDevice::Instance(); }

using scftest::ComConfig;

enum class Fault {
    Refused,
    ZeroCount,
    PendingThenTimeout,
    PendingThenWaitFailed,
    CollectedFailure,
    WaitTimeout,
    WaitFailed
};

const char* NameOf(Fault fault) {
    switch (fault) {
        case Fault::Refused: return "refused";
        case Fault::ZeroCount: return "zero count";
        case Fault::PendingThenTimeout: return "pending, then the wait times out";
        case Fault::PendingThenWaitFailed: return "pending, then the wait fails";
        case Fault::CollectedFailure: return "pending, then its collection fails";
        case Fault::WaitTimeout: return "times out";
        case Fault::WaitFailed: return "fails";
    }
    return "?";
}

std::vector<Fault> FaultsOf(const std::string& call) {
    if (call == "ReadFile" || call == "WriteFile") {
        return {Fault::Refused, Fault::ZeroCount, Fault::PendingThenTimeout, Fault::PendingThenWaitFailed,
                Fault::CollectedFailure};
    }
    if (call == "WaitForSingleObject") return {Fault::WaitTimeout, Fault::WaitFailed};
    if (call == "GetOverlappedResult") return {Fault::Refused, Fault::ZeroCount};
    return {Fault::Refused};
}

// Whether the device's reports stay true to what it did: a failed or empty
// collection of an operation the device had carried out hides bytes it moved.
bool Truthful(const std::string& call, Fault fault) {
    return fault != Fault::CollectedFailure && call != "GetOverlappedResult";
}

constexpr DWORD kInjectedError = ERROR_GEN_FAILURE;

// Fails the call at one index of the path, and steers the calls that follow a
// pending operation so that the fault plays out as named.
class Injector {
public:
    Injector(std::size_t at, Fault fault) : m_At(at), m_Fault(fault) {}

    std::optional<Outcome> Decide(const std::string& name) {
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
    Outcome First() {
        switch (m_Fault) {
            case Fault::Refused: return Outcome::Fail(kInjectedError);
            case Fault::ZeroCount: return Outcome::Complete(0);
            case Fault::PendingThenTimeout:
                m_Then.push_back({"WaitForSingleObject", Outcome::Wait(WAIT_TIMEOUT)});
                break;
            case Fault::PendingThenWaitFailed:
                m_Then.push_back({"WaitForSingleObject", Outcome::Wait(WAIT_FAILED, ERROR_INVALID_HANDLE)});
                break;
            case Fault::CollectedFailure:
                m_Then.push_back({"WaitForSingleObject", Outcome::Wait(WAIT_OBJECT_0)});
                m_Then.push_back({"GetOverlappedResult", Outcome::Fail(kInjectedError)});
                break;
            case Fault::WaitTimeout: return Outcome::Wait(WAIT_TIMEOUT);
            case Fault::WaitFailed: return Outcome::Wait(WAIT_FAILED, ERROR_INVALID_HANDLE);
        }
        return Outcome::Pending();
    }

    std::size_t m_At;
    Fault m_Fault;
    std::size_t m_Seen = 0;
    std::deque<std::pair<std::string, Outcome>> m_Then;
};

// What the calls after the failed one must look like.
enum class Tail {
    Any,
    Stops,      // none: the path gives up at the failed call
    Resumes,    // the clean run's later calls all follow, in order (with recovery calls between)
    Cleared,    // the device's error condition is cleared last, and no transfer starts again
    Collected,  // the operation left pending is cancelled and collected last
};

struct Expected {
    int result;
    Tail tail;
    bool held;      // a device is held afterwards
    int skips = 0;  // Resumes: clean calls right after the failed one that depend on its answer
};

constexpr int kThrew = INT_MIN;  // GetSCF raised

struct Row {
    std::size_t index;
    std::string call;
    int occurrence;  // of this call in the clean run, from 0
    Fault fault;
};

// The state one run of a path works on.
struct World {
    Probe* transport = nullptr;
    SCF* created = nullptr;
    bool waitBrought = false;  // whether the peer's byte arrived during a wait
    std::string arrived;
    std::string received;
};

struct Path {
    const char* name;
    std::function<void(World&)> prepare;
    std::function<int(World&)> run;
    std::function<Expected(const Row&, int clean)> rule;
    std::string sent = std::string();  // what a send puts on the line
};

int ConnectOn(Probe* transport) {
    ResDataObject config = ComConfig();
    return transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
}

void Connected(World& world) {
    world.transport = new Probe();
    ASSERT_EQ(ConnectOn(world.transport), SCF_SUCCESS);
}

int Read(World& world, unsigned long timeout) {
    char buffer[16];
    const int got = world.transport->ReadData(buffer, sizeof buffer, timeout);
    if (got > 0) world.received.append(buffer, static_cast<std::size_t>(got));
    return got;
}

bool Among(const std::string& call, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (call == name) return true;
    }
    return false;
}

Expected ConnectRule(const Row& row, int) {
    // Opening and the steps that make the device usable decide; the line
    // settings are best effort.
    if (row.call == "CreateFileA") return {SCF_ERR_OPEN, Tail::Stops, false};
    if (Among(row.call, {"SetupComm", "SetCommTimeouts", "SetCommMask", "PurgeComm"})) {
        return {SCF_ERR_OPEN, Tail::Stops, true};
    }
    return {SCF_SUCCESS, Tail::Resumes, true};
}

Expected SendRule(const Row& row, int clean) {
    // One failed step or attempt is within the retry budget of a send. An
    // unknown output queue is not purged, and unread timeouts are not written.
    const bool query = (row.call == "ClearCommError" && row.occurrence == 0) || row.call == "GetCommTimeouts";
    return {clean, Tail::Resumes, true, query ? 1 : 0};
}

// `available` is how many bytes the device holds, or receives while the read waits.
Expected ReadRule(const Row& row, int clean, int available) {
    const Expected lost{SCF_ERR_NOTCONNECTED, Tail::Cleared, true};
    const Expected none{SCF_ERR_NODATA, Tail::Cleared, true};
    const Expected collected{available, Tail::Collected, true};
    if (row.call == "ClearCommError") {
        // The status query before the read tells whether the device is there;
        // the one that clears the condition afterwards decides nothing.
        return row.occurrence == 0 ? Expected{SCF_ERR_NOTCONNECTED, Tail::Stops, true}
                                   : Expected{clean, Tail::Resumes, true};
    }
    if (row.call == "ReadFile") {
        switch (row.fault) {
            case Fault::Refused: return lost;
            case Fault::ZeroCount: return {SCF_ERR_NODATA, Tail::Stops, true};
            case Fault::PendingThenTimeout: return available > 0 ? collected : none;
            case Fault::PendingThenWaitFailed: return available > 0 ? collected : lost;
            default: return none;
        }
    }
    if (row.call == "WaitForSingleObject") {
        if (available > 0) return collected;
        return row.fault == Fault::WaitFailed ? lost : none;
    }
    if (row.call == "GetOverlappedResult") return none;
    return {clean, Tail::Resumes, true, row.call == "GetCommTimeouts" ? 1 : 0};
}

std::vector<Path> Paths() {
    auto release = [](World& world) {
        ReleseSCF(world.transport);
        world.transport = nullptr;
    };
    auto waitingPeer = [](World& world) {
        Connected(world);
        Device().Before("WaitForSingleObject", [&world] {
            if (world.waitBrought) return;
            world.waitBrought = true;
            world.arrived += "k";
            Device().Arrive("k");
        });
    };
    return {
        {"GetSCF", [](World&) {},
         [](World& world) {
             try {
                 world.created = GetSCF();
             } catch (const std::runtime_error&) {
                 return kThrew;
             }
             return 0;
         },
         [](const Row&, int) {
             return Expected{kThrew, Tail::Any, false};
         }},
        {"Connect", [](World& world) { world.transport = new Probe(); },
         [](World& world) { return ConnectOn(world.transport); }, ConnectRule},
        {"Connect while connected", Connected, [](World& world) { return ConnectOn(world.transport); },
         [](const Row& row, int clean) {
             // The device held before is let go whatever its close reports.
             if (row.call == "CloseHandle") return Expected{clean, Tail::Resumes, true};
             return ConnectRule(row, clean);
         }},
        {"SendPacket", Connected, [](World& world) { return world.transport->SendPacket("ab", 2, 500); },
         SendRule, "ab"},
        {"SendPacket on a line that makes each write wait",
         [](World& world) {
             Connected(world);
             Device().Always("WriteFile", Outcome::Pending());
         },
         [](World& world) { return world.transport->SendPacket("ab", 2, 500); }, SendRule, "ab"},
        {"ReadData of queued bytes",
         [](World& world) {
             Connected(world);
             world.arrived = "12345";
             Device().Arrive(world.arrived);
         },
         [](World& world) { return Read(world, 1000); },
         [](const Row& row, int clean) { return ReadRule(row, clean, 5); }},
        {"ReadData waiting for a byte that comes", waitingPeer, [](World& world) { return Read(world, 40); },
         [](const Row& row, int clean) { return ReadRule(row, clean, 1); }},
        {"ReadData waiting in vain", Connected, [](World& world) { return Read(world, 40); },
         [](const Row& row, int clean) { return ReadRule(row, clean, 0); }},
        {"Disconnect", Connected,
         [](World& world) {
             world.transport->Disconnect();
             return 0;
         },
         // A close that reports failure has still let the handle go.
         [](const Row&, int clean) {
             return Expected{clean, Tail::Resumes, false};
         }},
        {"ReleseSCF", Connected,
         [release](World& world) {
             release(world);
             return 0;
         },
         [](const Row&, int clean) {
             return Expected{clean, Tail::Resumes, false};
         }},
    };
}

struct Trace {
    int result;
    std::vector<fake::Call> calls;
};

Trace RunPath(const Path& path, World& world, const std::optional<Row>& row) {
    Device().Reset();
    path.prepare(world);
    Device().ClearCalls();
    std::optional<Injector> injector;
    if (row) {
        injector.emplace(row->index, row->fault);
        Device().SetDecider([&injector](const std::string& name) { return injector->Decide(name); });
    }
    const int result = path.run(world);
    Device().SetDecider(nullptr);
    return {result, Device().Calls()};
}

void Finish(World& world) {
    if (world.created != nullptr) ReleseSCF(world.created);
    if (world.transport != nullptr) ReleseSCF(world.transport);
    world = World{};
}

std::vector<std::string> NamesFrom(const std::vector<fake::Call>& calls, std::size_t from) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < calls.size(); ++i) names.push_back(calls[i].name);
    return names;
}

bool IsSubsequence(const std::vector<std::string>& wanted, const std::vector<std::string>& within) {
    std::size_t found = 0;
    for (const std::string& name : within) {
        if (found < wanted.size() && wanted[found] == name) ++found;
    }
    return found == wanted.size();
}

void CheckTail(const Expected& expected, std::vector<std::string> cleanTail,
               const std::vector<fake::Call>& calls, std::size_t failed) {
    const std::vector<std::string> after = NamesFrom(calls, failed + 1);
    cleanTail.erase(cleanTail.begin(),
                    cleanTail.begin() + std::min<std::size_t>(expected.skips, cleanTail.size()));
    switch (expected.tail) {
        case Tail::Any: break;
        case Tail::Stops: EXPECT_TRUE(after.empty()) << "calls after the failed one: " << after.size(); break;
        case Tail::Resumes:
            EXPECT_TRUE(IsSubsequence(cleanTail, after)) << "the path's later steps were skipped";
            break;
        case Tail::Cleared:
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after.back(), "ClearCommError") << "the error condition was not cleared last";
            for (const std::string& name : after)
                EXPECT_TRUE(name != "ReadFile" && name != "WriteFile") << name;
            break;
        case Tail::Collected:
            ASSERT_GE(after.size(), 2u);
            EXPECT_EQ(after[after.size() - 2], "CancelIoEx");
            EXPECT_EQ(after.back(), "GetOverlappedResult");
            EXPECT_EQ(calls.back().args.at(0), 1u)
                << "the collection of a cancelled operation must wait for it";
            break;
    }
}

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

class FailureInjection : public ::testing::TestWithParam<Path> {};

TEST_P(FailureInjection, EachCallFailedEachWayGivesTheResultItsRuleStates) {
    const Path& path = GetParam();
    World world;
    const Trace clean = RunPath(path, world, std::nullopt);
    Finish(world);
    ASSERT_FALSE(clean.calls.empty());

    std::size_t rows = 0;
    for (std::size_t index = 0; index < clean.calls.size(); ++index) {
        const std::string& call = clean.calls[index].name;
        int occurrence = 0;
        for (std::size_t before = 0; before < index; ++before)
            occurrence += clean.calls[before].name == call ? 1 : 0;
        for (Fault fault : FaultsOf(call)) {
            const Row row{index, call, occurrence, fault};
            SCOPED_TRACE(std::string(path.name) + ": call " + std::to_string(index) + ", " + call + " #" +
                         std::to_string(occurrence) + ", " + NameOf(fault));
            ++rows;
            const Expected expected = path.rule(row, clean.result);
            const Trace run = RunPath(path, world, row);
            const unsigned long told =
                world.transport != nullptr ? world.transport->GetPassiveDisconnectCount() : 0;

            EXPECT_EQ(run.result, expected.result);
            ASSERT_GT(run.calls.size(), index);
            EXPECT_EQ(run.calls[index].name, call) << "the calls before the failure changed";
            CheckTail(expected, NamesFrom(clean.calls, index + 1), run.calls, index);
            EXPECT_EQ(Device().PendingOperations(), 0) << "an operation was left pending";
            EXPECT_EQ(Device().OpenDevices(), expected.held ? 1 : 0);
            if (world.transport != nullptr) {
                EXPECT_EQ(world.transport->isConnected(), expected.held);
                EXPECT_EQ(told, run.result == SCF_ERR_NOTCONNECTED ? 1u : 0u) << "PassiveDisconnected calls";
            }
            if (expected.result == SCF_ERR_OPEN) {
                EXPECT_EQ(platform::GetLastError(), kInjectedError)
                    << "the cause of the failed open was overwritten";
            }
            if (Truthful(call, fault) && !path.sent.empty()) {
                EXPECT_EQ(Device().Written(), path.sent) << "bytes lost or sent twice";
            }
            if (Truthful(call, fault) && !world.arrived.empty()) {
                // What the peer sent comes out once, in order: now or in later reads.
                while (Read(world, 0) > 0) {
                }
                EXPECT_EQ(world.received, world.arrived) << "bytes lost or read twice";
            }
            Finish(world);
            EXPECT_EQ(Device().OpenDevices(), 0) << "a device outlived its transport";
            EXPECT_EQ(Device().OpenEvents(), 0) << "an event outlived its transport";
            EXPECT_EQ(Device().PendingOperations(), 0);
        }
    }
    std::printf("%s: %zu calls, %zu rows\n", path.name, clean.calls.size(), rows);
}

// A device that stays gone fails every read, and every read that finds it gone
// tells the base, before and after a new connection alike.
TEST(LostDevice, EveryReadThatFindsItGoneTellsTheBase) {
    Device().Reset();
    World world;
    Connected(world);
    Device().Always("ClearCommError", Outcome::Fail(ERROR_BROKEN_PIPE));
    for (unsigned long read = 1; read <= 3; ++read) {
        EXPECT_EQ(Read(world, 10), SCF_ERR_NOTCONNECTED) << "read " << read;
        EXPECT_EQ(world.transport->GetPassiveDisconnectCount(), read);
    }
    ASSERT_EQ(ConnectOn(world.transport), SCF_SUCCESS);
    EXPECT_EQ(Read(world, 10), SCF_ERR_NOTCONNECTED);
    EXPECT_EQ(world.transport->GetPassiveDisconnectCount(), 4u);
    Finish(world);
    EXPECT_EQ(Device().OpenDevices(), 0);
    Device().Reset();
}

INSTANTIATE_TEST_SUITE_P(Paths, FailureInjection, ::testing::ValuesIn(Paths()),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

}  // namespace
