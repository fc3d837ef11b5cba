// The longest waits a host can ask of ReceivePacket: timeouts are unsigned
// long, so a host may pass ULONG_MAX or any large value for "wait on". Each
// must wait, not end at once nor overflow the deadline.
#include <gtest/gtest.h>

#include <climits>

#include "ComConfig.h"
#include "FakeDevice.h"
#include "NamedCases.h"
#include "SerialSCF.h"

using fake::FakeDevice;

struct WaitCase {
    const char* m_Name;
    unsigned long m_Timeout;
};
void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.m_Name; }

class LongestWait : public ::testing::TestWithParam<WaitCase> {
protected:
    void SetUp() override { FakeDevice::Instance().Reset(); }
    void TearDown() override { FakeDevice::Instance().Reset(); }
};

TEST_P(LongestWait, ReceivePacketWaitsOnForTheLargestTimeouts) {
    FakeDevice& device = FakeDevice::Instance();
    auto* transport = static_cast<SerialSCF*>(GetSCF());
    ResDataObject config = scftest::ComConfig();
    ASSERT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    // The peer's byte comes during the third wait, after two reads found nothing.
    int waits = 0;
    device.Before(fake::Api::WaitForSingleObject, [&] {
        if (++waits == 3) FakeDevice::Instance().Arrive("w");
    });
    char buffer[4];
    const int got = transport->ReceivePacket(buffer, sizeof buffer, GetParam().m_Timeout);
    EXPECT_EQ(got, 1);
    if (got == 1) {
        EXPECT_EQ(buffer[0], 'w');
    }
    ReleseSCF(transport);
}

// unsigned long is 32 bits on Windows and 64 on Linux: the shifts stay within it.
INSTANTIATE_TEST_SUITE_P(Timeouts, LongestWait,
                         ::testing::Values(WaitCase{"32 bits all set", 0xFFFFFFFFul},
                                           WaitCase{"the largest shifted right by 23", ULONG_MAX >> 23},
                                           WaitCase{"half the largest", ULONG_MAX >> 1},
                                           WaitCase{"one below the largest", ULONG_MAX - 1},
                                           WaitCase{"the largest", ULONG_MAX}),
                         scftest::CaseName());
