// A pseudo-terminal served by a ser2net of its own on 127.0.0.1: the test
// holds the master and plays the device at the far end. Needs nothing of the
// library, so that a helper program outside its build can hold one too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "PtyPair.h"
#include "Ser2NetServer.h"

namespace scftest {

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
