// Giving a transport back while the base's thread reads a silent line: the
// thread ends before the device it reads goes, and at once; while the line
// stays silent the thread sleeps.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ComConfig.h"
#include "Elapsed.h"
#include "PtyPair.h"
#include "SerialSCF.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PtyReleaseTest, ReleasingWhileTheBaseThreadWaitsInAReadEndsPromptly) {
    scftest::PtyPair pty;
    long slowest = 0;
    for (int round = 0; round < 200; ++round) {
        SCF* transport = GetSCF();
        ResDataObject config = scftest::ComConfig(pty.SlavePath());
        ASSERT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS)
            << "round " << round << ", last error " << platform::GetLastError();
        ASSERT_TRUE(transport->StartThread());
        // Long enough for the thread to be inside a read of the silent line.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 7));
        const auto start = Clock::now();
        ReleseSCF(transport);
        const long took = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        slowest = std::max(slowest, took);
    }
    EXPECT_LT(slowest, 1000) << "a release waited for more than the thread's read step";
}

namespace {

std::set<std::string> ThreadsOfThisProcess() {
    std::set<std::string> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return threads;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') threads.insert(entry->d_name);
    }
    ::closedir(tasks);
    return threads;
}

// Every time the thread was switched out: it slept, or the scheduler took it.
long SwitchesOf(const std::string& thread) {
    std::ifstream status("/proc/self/task/" + thread + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

}  // namespace

TEST(PtyReleaseTest, AnIdleReadingThreadSleepsUntilAByteArrives) {
    if (ThreadsOfThisProcess().empty()) GTEST_SKIP() << "no /proc/self/task to count a thread's switches by";
    scftest::PtyPair pty;
    SCF* transport = GetSCF();
    ResDataObject config = scftest::ComConfig(pty.SlavePath());
    ASSERT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    // A runtime that starts a helper of its own with the process's first
    // thread (the thread sanitizer does) has done so before the count.
    std::thread([] {}).join();
    const std::set<std::string> before = ThreadsOfThisProcess();
    ASSERT_TRUE(transport->StartThread());
    std::this_thread::sleep_for(200ms);  // into the read of the silent line
    std::vector<std::string> started;
    const std::set<std::string> after = ThreadsOfThisProcess();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u) << "cannot tell the base's thread";
    const long switchesBefore = SwitchesOf(started[0]);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(SwitchesOf(started[0]) - switchesBefore, 0) << "the thread woke while nothing arrived";

    // Asleep, not gone: a byte is handed over at once.
    ASSERT_TRUE(pty.WriteAll("x", 1));
    char byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(transport->ReceivePacket(&byte, 1, 2000), 1);
    EXPECT_LT(scftest::MillisecondsSince(start), 1000);
    ReleseSCF(transport);
}

TEST(PtyReleaseTest, EveryWayOfStoppingWakesTheReadingThreadAtOnce) {
    scftest::PtyPair pty;
    const struct {
        const char* m_Name;
        void (*m_Stop)(SCF*);
    } ways[] = {
        {"StopThread", [](SCF* transport) { transport->StopThread(); }},
        {"Disconnect", [](SCF* transport) { transport->Disconnect(); }},
        {"ReleseSCF", [](SCF* transport) { ReleseSCF(transport); }},
    };
    for (const auto& way : ways) {
        std::vector<long> took;
        for (int round = 0; round < 9; ++round) {
            SCF* transport = GetSCF();
            ResDataObject config = scftest::ComConfig(pty.SlavePath());
            ASSERT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
            ASSERT_TRUE(transport->StartThread());
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + round % 5));
            const auto start = Clock::now();
            way.m_Stop(transport);
            took.push_back(scftest::MillisecondsSince(start));
            if (way.m_Stop != ways[2].m_Stop) {
                EXPECT_FALSE(transport->IsThreadRunning()) << way.m_Name;
                ReleseSCF(transport);
            }
        }
        std::sort(took.begin(), took.end());
        // A stop that waited for a step of the read would take half a step on the median.
        EXPECT_LT(took[took.size() / 2], 10)
            << way.m_Name << " took " << took.front() << " to " << took.back() << " ms";
    }
}
