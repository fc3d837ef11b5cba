// The device's timeouts, which the sending and the reading thread both rewrite.
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeFixture.h"
#include "NamedCases.h"

using TimeoutsTest = FakeFixture;

// A send and a read that each change one multiplier: the first to read the
// record is parked there until the other has read it too, or for a while
// when the other waits its turn. Neither change may undo the other.
TEST_F(TimeoutsTest, ASendAndAReadRacingKeepBothMultipliers) {
    Connected();
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;
    Device().After(Api::GetCommTimeouts, [&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++reads;
        changed.notify_all();
        if (reads == 1) changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return reads > 1; });
    });
    std::thread sender([&] { EXPECT_EQ(m_Transport->SendPacket("s", 1, 77), 1); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return reads == 1; });
    }
    std::thread reader([&] {
        char buffer[4];
        EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, 33), SCF_ERR_NODATA);
    });
    sender.join();
    reader.join();
    Device().After(Api::GetCommTimeouts, nullptr);
    EXPECT_EQ(Device().Timeouts().WriteTotalTimeoutMultiplier, 77u);
    EXPECT_EQ(Device().Timeouts().ReadTotalTimeoutMultiplier, 33u);
}

struct WideTimeoutCase {
    const char* m_Name;
    unsigned long m_Timeout;
};
void PrintTo(const WideTimeoutCase& c, std::ostream* out) { *out << c.m_Name; }

class WideTimeoutTest : public FakeFixture, public ::testing::WithParamInterface<WideTimeoutCase> {};

// Timeouts cross the interface as unsigned long: where that is wider than the
// device's 32-bit fields, a larger one is taken as the largest, which for the
// read's wait is INFINITE: a host that passes it asks to wait for ever.
TEST_P(WideTimeoutTest, TimeoutsBeyondThirtyTwoBitsReachTheDeviceAndTheWaitAsTheLargest) {
    if (sizeof(unsigned long) <= 4) GTEST_SKIP() << "unsigned long is 32 bits here";
    const unsigned long timeout = GetParam().m_Timeout;
    Connected();
    char buffer[4];
    EXPECT_EQ(m_Transport->ReadData(buffer, sizeof buffer, timeout), SCF_ERR_NODATA);
    EXPECT_EQ(Device().Timeouts().ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(Device().CallsOf(Api::WaitForSingleObject).at(0).m_Args.at(0),
              static_cast<std::uint64_t>(INFINITE));
    EXPECT_EQ(m_Transport->SendPacket("t", 1, timeout), 1);
    EXPECT_EQ(Device().Timeouts().WriteTotalTimeoutMultiplier, MAXDWORD);
}

// Cut to 32 bits, the first two would be 0 and 1000, the value a new object has applied.
const unsigned long long kBeyond = 1ull << 32;

INSTANTIATE_TEST_SUITE_P(
    Timeouts, WideTimeoutTest,
    ::testing::Values(WideTimeoutCase{"2 to the 32", static_cast<unsigned long>(kBeyond)},
                      WideTimeoutCase{"2 to the 32 plus 1000", static_cast<unsigned long>(kBeyond + 1000)},
                      WideTimeoutCase{"the largest", ULONG_MAX}),
    scftest::CaseName());
