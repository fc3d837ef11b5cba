// A transport over the scripted fake device, with the protected ReadData in reach.
#pragma once

#include <gtest/gtest.h>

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
        device().Reset();
        m_Transport = new TestTransport();
        device().ClearCalls();
    }
    void TearDown() override {
        device().Before(Api::CloseHandle, nullptr);  // hooks may refer to the test's locals
        device().SetDecider(nullptr);
        delete m_Transport;
        EXPECT_EQ(device().OpenDevices(), 0);
        EXPECT_EQ(device().OpenEvents(), 0);
        device().Reset();
    }

    static FakeDevice& device() { return FakeDevice::Instance(); }

    int Connect(ResDataObject config = ComConfig()) {
        return m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
    }

    // Connects, then forgets the calls it made, so a test sees only its own.
    void Connected() {
        ASSERT_EQ(Connect(), SCF_SUCCESS);
        device().ClearCalls();
    }

    std::vector<Api> Names() const { return device().Names(); }

    TestTransport* m_Transport = nullptr;
};
