// A transport over the scripted fake device, with the protected ReadData in reach.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ComConfig.h"
#include "FakeDevice.h"
#include "PlatformConstants.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

using fake::Api;
using fake::FakeDevice;
using fake::Outcome;

using TestTransport = scftest::TransportProbe;

using scftest::ComConfig;

class FakeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Device().Reset();
        m_Transport = std::make_unique<TestTransport>();
        Device().ClearCalls();
    }
    void TearDown() override {
        Device().Before(Api::CloseHandle, nullptr);  // hooks may refer to the test's locals
        Device().SetDecider(nullptr);
        m_Transport.reset();
        EXPECT_EQ(Device().OpenDevices(), 0);
        EXPECT_EQ(Device().OpenEvents(), 0);
        Device().Reset();
    }

    static FakeDevice& Device() { return FakeDevice::Instance(); }

    int Connect(ResDataObject config = ComConfig()) {
        return m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
    }

    // Connects, then forgets the calls it made, so a test sees only its own.
    void Connected() {
        ASSERT_EQ(Connect(), SCF_SUCCESS);
        Device().ClearCalls();
    }

    std::vector<Api> Names() const { return Device().Names(); }

    std::unique_ptr<TestTransport> m_Transport;
};
