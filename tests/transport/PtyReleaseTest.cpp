// Giving a transport back while the base's thread reads a silent line: the
// thread ends before the device it reads goes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ComConfig.h"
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
