// What the tests of remote ports through the plug-in share: a pseudo-terminal
// served by a ser2net of its own, and the plug-in connected to it.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ComConfig.h"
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

inline int OpenDescriptors() {
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder) != nullptr) ++count;
        ::closedir(folder);
    }
    return count;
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
    // `ssl`: the server's TLS layer options, none for clear Telnet; `authDir`
    // where its clientauth looks.
    explicit RemoteFixture(const std::string& ssl = "", const std::string& authDir = "")
        : m_Pty(std::make_unique<PtyPair>()),
          m_Server(std::make_unique<Ser2NetServer>(m_Pty->SlavePath(), true, ssl, authDir)) {}
    bool Start() { return m_Server->Start(); }

    PtyPair& Pty() { return *m_Pty; }
    Ser2NetServer& Server() { return *m_Server; }
    std::string Url() const { return m_Server->Url(); }
    std::string TlsUrl(const std::string& host = "localhost", const std::string& options = "") const {
        return "rfc2217+tls://" + host + ":" + std::to_string(m_Server->Port()) + options;
    }

private:
    std::unique_ptr<PtyPair> m_Pty;
    std::unique_ptr<Ser2NetServer> m_Server;
};

}  // namespace scftest
