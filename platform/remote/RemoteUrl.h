// What may live here: the port string of a remote port,
// rfc2217://HOST:PORT[?timeout=SECONDS], parsed as text alone: no lookup, no
// socket, no OS header, so that every backend takes the same strings.
#pragma once

#include <chrono>
#include <string>

namespace platform::remote {

struct RemoteUrl {
    std::string m_Host;  // a name, an IPv4 address or an IPv6 address without its brackets
    std::string m_Port;  // digits, 1 to 65535
    std::chrono::milliseconds m_Timeout{5000};  // bound of the connect and of each exchange
};

// True when `path` asks for a remote port at all, well formed or not.
bool IsRemoteUrl(const char* path);

// False for anything malformed: a missing or bad host or port, an unknown or
// repeated option, a timeout that is not a positive number of seconds.
bool ParseRemoteUrl(const std::string& text, RemoteUrl& url);

}  // namespace platform::remote
