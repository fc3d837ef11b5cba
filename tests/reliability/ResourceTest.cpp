// SERIALSCF_RESOURCE_CYCLES (1,000 by default) rounds of GetSCF, Connect, a
// little traffic, Disconnect and ReleseSCF on one pseudo-terminal pair: open
// descriptors and resident memory must stay flat. SERIALSCF_RESOURCE_MEMORY=0
// leaves memory unbounded, for a run whose checker holds freed blocks back
// (valgrind) and finds leaks itself.
#include <gtest/gtest.h>

#include <string>

#include "PtySupport.h"

using reliability::ConnectTo;
using reliability::EnvNumber;
using reliability::ResidentKiB;
using scftest::OpenDescriptors;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers hold freed memory back on purpose; their own leak checks
// stand in for the memory bound there.
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// Growth allowed after the warm-up: well below what losing even a few dozen
// bytes a cycle would add over thousands of cycles, well above allocator noise.
constexpr long kResidentGrowthKiB = 512;

void Cycle(scftest::PtyPair& pty, std::uint64_t cycle) {
    SCF* transport = GetSCF();
    ASSERT_EQ(ConnectTo(*transport, pty.SlavePath()), SCF_SUCCESS) << "cycle " << cycle;
    ASSERT_EQ(transport->SendPacket("ping", 4, 1000), 4) << "cycle " << cycle;
    ASSERT_EQ(pty.ReadExactly(4), "ping") << "cycle " << cycle;
    ASSERT_TRUE(pty.WriteAll("pong"));
    std::string received;
    char buffer[8];
    while (received.size() < 4) {
        const int got = transport->ReceivePacket(buffer, sizeof buffer, 1000);
        ASSERT_GT(got, 0) << "cycle " << cycle;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_EQ(received, "pong") << "cycle " << cycle;
    transport->Disconnect();
    ReleseSCF(transport);
}

TEST(Resources, ConnectCyclesKeepDescriptorsAndMemoryFlat) {
    const std::uint64_t cycles = EnvNumber("SERIALSCF_RESOURCE_CYCLES", 1000);
    const std::uint64_t warmUp = cycles / 10;
    scftest::PtyPair pty;
    int descriptors = 0;
    long resident = 0;
    for (std::uint64_t cycle = 0; cycle < cycles; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(Cycle(pty, cycle));
        if (cycle + 1 == warmUp) {
            descriptors = OpenDescriptors();
            resident = ResidentKiB();
        }
        if (cycle >= warmUp && (cycle + 1) % (cycles / 5) == 0) {
            std::printf("after %llu cycles: %d descriptors, %ld KiB resident\n",
                        static_cast<unsigned long long>(cycle) + 1, OpenDescriptors(), ResidentKiB());
        }
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors leaked";
    if (kMemoryIsMeasurable && EnvNumber("SERIALSCF_RESOURCE_MEMORY", 1) != 0) {
        EXPECT_LE(ResidentKiB() - resident, kResidentGrowthKiB) << "resident memory grew";
    }
}

}  // namespace
