// What the tests of remote ports through the plug-in share: a pseudo-terminal
// served by a ser2net of its own, and the plug-in connected to it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ComConfig.h"
#include "OpenDescriptors.h"
#include "RemoteFixture.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

namespace scftest {

using Probe = TransportProbe;

inline int ConnectTo(SCF& transport, const std::string& port, unsigned long baud = 115200) {
    ResDataObject config = ComConfig(port, baud);
    return transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
}

inline std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

}  // namespace scftest
