// What the tests of remote ports through the plug-in share: a pseudo-terminal
// served by a ser2net of its own, and the plug-in connected to it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ComConfig.h"
#include "OpenDescriptors.h"
#include "PtyPair.h"
#include "Ser2NetServer.h"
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

// Every byte value, in an order that is not a simple count.
inline std::string Pattern(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

class RemoteFixture {
public:
    RemoteFixture()
        : m_Pty(std::make_unique<PtyPair>()), m_Server(std::make_unique<Ser2NetServer>(m_Pty->SlavePath())) {}
    bool Start() { return m_Server->Start(); }

    PtyPair& Pty() { return *m_Pty; }
    Ser2NetServer& Server() { return *m_Server; }
    std::string Url() const { return m_Server->Url(); }

private:
    std::unique_ptr<PtyPair> m_Pty;
    std::unique_ptr<Ser2NetServer> m_Server;
};

}  // namespace scftest
