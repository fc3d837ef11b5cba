// The longest waits a host can ask of ReceivePacket: timeouts are unsigned
// long, so a host may pass ULONG_MAX or any large value for "wait on". Each
// must wait, not end at once nor overflow the deadline.
#include <gtest/gtest.h>

#include <climits>

#include "ComConfig.h"
#include "FakeDevice.h"
#include "SerialSCF.h"

using fake::FakeDevice;

TEST(LongestWait, ReceivePacketWaitsOnForTheLargestTimeouts) {
    // unsigned long is 32 bits on Windows and 64 on Linux: the shifts stay within it.
    const unsigned long timeouts[] = {0xFFFFFFFFul, ULONG_MAX >> 23, ULONG_MAX >> 1, ULONG_MAX - 1,
                                      ULONG_MAX};
    for (unsigned long timeout : timeouts) {
        SCOPED_TRACE(timeout);
        FakeDevice& device = FakeDevice::Instance();
        device.Reset();
        auto* transport = static_cast<SerialSCF*>(GetSCF());
        ResDataObject config = scftest::ComConfig();
        ASSERT_EQ(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
        // The peer's byte comes during the third wait, after two reads found nothing.
        int waits = 0;
        device.Before(fake::Api::WaitForSingleObject, [&] {
            if (++waits == 3) FakeDevice::Instance().Arrive("w");
        });
        char buffer[4];
        const int got = transport->ReceivePacket(buffer, sizeof buffer, timeout);
        EXPECT_EQ(got, 1);
        if (got == 1) {
            EXPECT_EQ(buffer[0], 'w');
        }
        ReleseSCF(transport);
        device.Reset();
    }
}
