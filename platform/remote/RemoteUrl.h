// What may live here: the port string of a remote port,
// rfc2217://HOST:PORT[?timeout=SECONDS], or over TLS
// rfc2217+tls://HOST:PORT[?ca=FILE][&cert=FILE&key=FILE][&timeout=SECONDS],
// parsed as text alone: no lookup, no socket, no OS header, so that every
// backend takes the same strings.
#pragma once

#include <chrono>
#include <string>

namespace platform::remote {

struct RemoteUrl {
    std::string m_Host;  // a name, an IPv4 address or an IPv6 address without its brackets
    std::string m_Port;  // digits, 1 to 65535
    std::chrono::milliseconds m_Timeout{5000};  // bound of the connect and of each exchange
    bool m_Tls = false;
    // Paths, percent-decoded; empty when not given. No `ca`: the system's trust store.
    std::string m_Ca;
    std::string m_Cert;  // with m_Key, or neither
    std::string m_Key;
};

// True when `path` asks for a remote port at all, well formed or not.
bool IsRemoteUrl(const char* path);

// False for anything malformed: a missing or bad host or port, an unknown or
// repeated option, a timeout that is not a positive number of seconds, a TLS
// option on a clear port, an empty or badly encoded path, a cert without a
// key or a key without a cert.
bool ParseRemoteUrl(const std::string& text, RemoteUrl& url);

}  // namespace platform::remote
