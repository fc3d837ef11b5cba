// A transport over the scripted fake device, with the protected ReadData in reach.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComConfig.h"
#include "FakeDevice.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

using namespace platform;
using fake::FakeDevice;
using fake::Outcome;

using TestTransport = scftest::TransportProbe;

using scftest::ComConfig;

class FakeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        device().Reset();
        transport = new TestTransport();
        device().ClearCalls();
    }
    void TearDown() override {
        device().Before("CloseHandle", nullptr);  // hooks may refer to the test's locals
        device().SetDecider(nullptr);
        delete transport;
        EXPECT_EQ(device().OpenDevices(), 0);
        EXPECT_EQ(device().OpenEvents(), 0);
        device().Reset();
    }

    static FakeDevice& device() { return FakeDevice::Instance(); }

    int Connect(ResDataObject config = ComConfig()) {
        return transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
    }

    // Connects, then forgets the calls it made, so a test sees only its own.
    void Connected() {
        ASSERT_EQ(Connect(), SCF_SUCCESS);
        device().ClearCalls();
    }

    std::vector<std::string> Names() const { return device().Names(); }

    TestTransport* transport = nullptr;
};
