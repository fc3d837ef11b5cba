/*
 * Checks when a serial transport takes and gives up its device, its events and its reading thread,
 * against a scripted fake device that records the calls. Tests on the fixture use the transport
 * that SetUp builds, and TearDown destroys it and expects no device or event left open. The entry
 * point tests get theirs from GetSCF, end it with ReleseSCF and reset the one shared fake device
 * themselves. Order is observed through hooks run before CloseHandle, which note the transport's
 * state at that moment for the test to compare afterwards.
 */
#include <thread>

#include "FakeFixture.h"

using LifecycleTest = FakeFixture;

TEST_F(LifecycleTest, NewTransportHoldsNothingAndIsOfTypeCom) {
    // Built here, after the record was cleared, so that its construction is seen.
    Device().ClearCalls();
    TestTransport transport;
    EXPECT_EQ(Names(), (std::vector<Api>{Api::CreateEventA, Api::CreateEventA}))
        << "constructing made more than the base's two overlapped events";
    EXPECT_FALSE(transport.isConnected());
    EXPECT_STREQ(transport.GetConnectionType(), "COM");
}

TEST_F(LifecycleTest, ConnectionTypeIsOnePointerAcrossThreads) {
    const char* seen[8] = {};
    std::vector<std::thread> threads;
    SerialSCF* shared = m_Transport.get();
    // Each thread writes its own element of seen, so no lock is needed, and the joins below make
    // the writes visible before they are compared.
    for (auto& slot : seen) threads.emplace_back([&slot, shared] { slot = shared->GetConnectionType(); });
    for (auto& thread : threads) thread.join();
    for (const char* pointer : seen) EXPECT_EQ(pointer, seen[0]);
}

TEST_F(LifecycleTest, DisconnectWithoutDeviceCallsTheBaseEachTimeAndClosesNothing) {
    m_Transport->Disconnect();
    m_Transport->Disconnect();
    EXPECT_EQ(m_Transport->GetDisconnectCount(), 2u);
    EXPECT_TRUE(Device().CallsOf(Api::CloseHandle).empty());
}

TEST_F(LifecycleTest, DisconnectCallsTheBaseBeforeClosingTheDevice) {
    Connected();
    unsigned long baseCallsAtClose = 0;
    Device().Before(Api::CloseHandle, [&] { baseCallsAtClose = m_Transport->GetDisconnectCount(); });
    m_Transport->Disconnect();
    EXPECT_EQ(baseCallsAtClose, 1u);
    EXPECT_FALSE(m_Transport->isConnected());
    EXPECT_EQ(Device().OpenDevices(), 0);
    m_Transport->Disconnect();
    // Still 1 after the second Disconnect: the handle was forgotten at the first, so it is not
    // closed twice.
    EXPECT_EQ(Device().CallsOf(Api::CloseHandle).size(), 1u);
}

TEST_F(LifecycleTest, AFailedCloseStillReleasesTheHandle) {
    Connected();
    // The close reports an error, but the transport must drop the handle all the same and not go
    // on as connected.
    Device().Script(Api::CloseHandle, {Outcome::Fail(ERROR_INVALID_HANDLE)});
    m_Transport->Disconnect();
    EXPECT_FALSE(m_Transport->isConnected());
}

// Holds a device but says it is not connected: sending and reading must ask.
class DisownedTransport : public TestTransport {
public:
    bool isConnected() override { return false; }
};

TEST_F(LifecycleTest, SendAndReadAskIsConnectedThroughTheVirtualTable) {
    DisownedTransport disowned;
    ResDataObject config = ComConfig("COM4");
    // Connect succeeds and the device is really open, so the refusals below can come only from the
    // overridden isConnected. The bytes queued next would give ReadData something to return if it
    // did not ask.
    ASSERT_EQ(disowned.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    Device().Arrive("queued");
    Device().ClearCalls();
    SCFPacket packet("abc", 3);
    char buffer[8];
    EXPECT_EQ(disowned.SendPacket("abc", 3, 1000), SCF_ERR_NOTCONNECTED);
    EXPECT_EQ(disowned.SendPacket(&packet, 1000), SCF_ERR_NOTCONNECTED);
    EXPECT_EQ(disowned.ReadData(buffer, sizeof buffer, 10), SCF_ERR_NOTCONNECTED);
    EXPECT_TRUE(Device().Calls().empty()) << "a device call was made for a transport not connected";
    // Being refused is not the same as losing the line, so it must not count as a passive
    // disconnect.
    EXPECT_EQ(disowned.GetPassiveDisconnectCount(), 0u);
}

TEST(EntryPointsTest, ReleaseDestroysThroughTheBaseAndClosesTheDeviceOnce) {
    FakeDevice& device = FakeDevice::Instance();
    device.Reset();
    SCF* object = GetSCF();
    ResDataObject config = ComConfig();
    ASSERT_EQ(object->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    unsigned long baseCallsAtClose = 0;
    device.Before(Api::CloseHandle, [&] {
        // The hook runs for all three closes. Once the first has stored 1, the guard keeps the
        // later ones from touching an object that is being destroyed.
        if (baseCallsAtClose == 0) baseCallsAtClose = object->GetDisconnectCount();
    });
    ReleseSCF(object);
    EXPECT_EQ(baseCallsAtClose, 1u);
    // One close for the device, two for the base's overlapped events.
    EXPECT_EQ(device.CallsOf(Api::CloseHandle).size(), 3u);
    EXPECT_EQ(device.OpenDevices(), 0);
    EXPECT_EQ(device.OpenEvents(), 0);
    ReleseSCF(nullptr);
}

TEST(EntryPointsTest, ReleasingAnIdleTransportDoesNotDisconnectTheBase) {
    FakeDevice& device = FakeDevice::Instance();
    device.Reset();
    SCF* object = GetSCF();
    EXPECT_FALSE(object->isConnected());
    // The first close is of a base event, while the base part still stands.
    long baseCallsAtClose = -1;
    device.Before(Api::CloseHandle, [&] {
        if (baseCallsAtClose < 0) baseCallsAtClose = static_cast<long>(object->GetDisconnectCount());
    });
    ReleseSCF(object);
    EXPECT_EQ(baseCallsAtClose, 0);
    EXPECT_EQ(device.OpenEvents(), 0);
}

TEST(EntryPointsTest, ReleaseStopsTheBaseThreadBeforeTheDeviceIsClosed) {
    FakeDevice& device = FakeDevice::Instance();
    device.Reset();
    SCF* object = GetSCF();
    ResDataObject config = ComConfig();
    ASSERT_EQ(object->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    ASSERT_TRUE(object->StartThread());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread reads the silent line
    // -1 means no close was seen, 0 that the thread had ended and 1 that it was running. A release
    // that closes nothing therefore fails the check too.
    int runningAtFirstClose = -1;
    device.Before(Api::CloseHandle, [&] {
        if (runningAtFirstClose < 0) runningAtFirstClose = object->IsThreadRunning() ? 1 : 0;
    });
    ReleseSCF(object);
    // The hook refers to a local variable and to the released object, so it is removed before
    // either could be used again.
    device.Before(Api::CloseHandle, nullptr);
    EXPECT_EQ(runningAtFirstClose, 0) << "the device was closed under the base's reading thread";
    EXPECT_EQ(device.OpenDevices(), 0);
}

TEST(EntryPointsTest, DisconnectAndReleaseEachEndTheBaseThreadBeforeTheDeviceIsClosed) {
    FakeDevice& device = FakeDevice::Instance();
    for (const bool disconnectFirst : {true, false}) {
        device.Reset();
        SCF* object = GetSCF();
        ResDataObject config = ComConfig();
        ASSERT_EQ(object->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
        ASSERT_TRUE(object->StartThread());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread reads the silent line
        int runningAtFirstClose = -1;
        device.Before(Api::CloseHandle, [&] {
            if (runningAtFirstClose < 0) runningAtFirstClose = object->IsThreadRunning() ? 1 : 0;
        });
        // With Disconnect first, the close that the hook records falls within Disconnect, and
        // ReleseSCF then only has to free the object. In the second round ReleseSCF has to stop
        // the thread itself.
        if (disconnectFirst) object->Disconnect();
        ReleseSCF(object);
        device.Before(Api::CloseHandle, nullptr);
        EXPECT_EQ(runningAtFirstClose, 0) << (disconnectFirst ? "Disconnect" : "ReleseSCF")
                                          << " closed the device under the base's reading thread";
    }
}

// With no device held the thread's first ReadData ends it, but that call
// runs on the transport: the release must wait for it before the transport's
// own part goes. What shows a release that does not is the thread
// sanitizer (a virtual call racing the destructor), hence the rounds.
TEST(EntryPointsTest, ReleasingATransportWhoseThreadJustStartedWaitsForTheThread) {
    FakeDevice::Instance().Reset();
    for (int round = 0; round < 50; ++round) {
        SCF* object = GetSCF();
        // There is no pause after the start, unlike in the tests above, so that the release meets
        // a thread that is only just beginning.
        ASSERT_TRUE(object->StartThread());
        ReleseSCF(object);
    }
    EXPECT_EQ(FakeDevice::Instance().OpenEvents(), 0);
}
