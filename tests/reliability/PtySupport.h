// What the reliability runs of the plug-in on pseudo-terminal pairs share.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "ComConfig.h"
#include "OpenDescriptors.h"
#include "PtyPair.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

namespace reliability {

using Probe = scftest::TransportProbe;

// The reliability runs use the typical configuration at a fast line speed.
constexpr unsigned long kLineSpeed = 115200;

inline int ConnectTo(SCF& transport, const std::string& port) {
    ResDataObject config = scftest::ComConfig(port, kLineSpeed);
    return transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
}

inline long ResidentKiB() {
    long pages = 0;
    long resident = 0;
    std::ifstream statm("/proc/self/statm");
    if (!(statm >> pages >> resident)) return -1;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

inline std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

// The seed of a randomised run: SERIALSCF_SOAK_SEED when given, else a fresh
// one; printed either way so that a failure can be repeated.
inline std::uint64_t RunSeed() {
    const std::uint64_t seed = EnvNumber("SERIALSCF_SOAK_SEED", std::random_device{}());
    std::printf("seed %llu (repeat with SERIALSCF_SOAK_SEED=%llu)\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    return seed;
}

}  // namespace reliability
