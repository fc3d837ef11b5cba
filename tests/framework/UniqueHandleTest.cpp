// The owner of a platform handle, over the scripted fake device: it closes
// what it holds exactly once, and nothing it does not hold.
#include <gtest/gtest.h>

#include <utility>

#include "FakeDevice.h"
#include "UniqueHandle.h"

namespace {

using fake::Api;
using fake::FakeDevice;
using platform::UniqueHandle;

// The fake device is one shared instance, so it is reset on both sides of a test to keep counts of
// calls and open events from leaking into the next.
class UniqueHandleTest : public ::testing::Test {
protected:
    void SetUp() override { Device().Reset(); }
    void TearDown() override { Device().Reset(); }

    static FakeDevice& Device() { return FakeDevice::Instance(); }
    static platform::HANDLE NewEvent() { return platform::CreateEventA(nullptr, 1, 0, nullptr); }
    static std::size_t Closes() { return Device().CallsOf(Api::CloseHandle).size(); }
};

TEST_F(UniqueHandleTest, ClosesWhatItHoldsOnceWhenItsOwnerMovesOrLeaves) {
    {
        UniqueHandle first(NewEvent());
        UniqueHandle second(std::move(first));
        UniqueHandle third;
        // Move assignment into an empty owner, where there is no old handle to close, so the count
        // of closes stays at zero until the block ends.
        third = std::move(second);
        EXPECT_FALSE(first.Valid());  // NOLINT(bugprone-use-after-move): the moved-from state is tested
        EXPECT_EQ(Device().OpenEvents(), 1);
        EXPECT_EQ(Closes(), 0u);
    }
    EXPECT_EQ(Device().OpenEvents(), 0);
    EXPECT_EQ(Closes(), 1u);
}

TEST_F(UniqueHandleTest, ResetClosesTheOldHandleAndKeepsTheNew) {
    UniqueHandle owner(NewEvent());
    // The new event is created before Reset runs, so two are open for a moment; one open event
    // afterwards shows that the old one was closed.
    owner.Reset(NewEvent());
    EXPECT_EQ(Device().OpenEvents(), 1);
    owner.Reset();
    EXPECT_EQ(Device().OpenEvents(), 0);
    EXPECT_EQ(Closes(), 2u);
}

TEST_F(UniqueHandleTest, AReleasedHandleStaysOpenForItsNewOwner) {
    platform::HANDLE taken = nullptr;
    {
        UniqueHandle owner(NewEvent());
        taken = owner.Release();
    }
    EXPECT_EQ(Device().OpenEvents(), 1);
    // The owner gave the handle up, so the test has to close it itself.
    EXPECT_TRUE(platform::CloseHandle(taken));
}

TEST_F(UniqueHandleTest, NullAndTheInvalidValueAreNeverClosed) {
    { UniqueHandle none; }
    { UniqueHandle failedOpen(INVALID_HANDLE_VALUE); }
    EXPECT_EQ(Closes(), 0u);
}

}  // namespace
