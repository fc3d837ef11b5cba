#include <gtest/gtest.h>

#include <string>

#include "RemoteUrl.h"

namespace {

using platform::posix::ParseRemoteUrl;
using platform::posix::RemoteUrl;

struct UrlCase {
    const char* m_Text;
    const char* m_Host;
    const char* m_Port;
    long long m_TimeoutMs;
};

TEST(RemoteUrl, WellFormedPorts) {
    const UrlCase cases[] = {
        {"rfc2217://127.0.0.1:4000", "127.0.0.1", "4000", 5000},
        {"rfc2217://device-server.example:1", "device-server.example", "1", 5000},
        {"rfc2217://[::1]:65535", "::1", "65535", 5000},
        {"rfc2217://[fe80::1:2]:7000?timeout=2", "fe80::1:2", "7000", 2000},
        {"rfc2217://host:23?timeout=0.25", "host", "23", 250},
    };
    for (const UrlCase& c : cases) {
        RemoteUrl url;
        ASSERT_TRUE(ParseRemoteUrl(c.m_Text, url)) << c.m_Text;
        EXPECT_EQ(url.m_Host, c.m_Host) << c.m_Text;
        EXPECT_EQ(url.m_Port, c.m_Port) << c.m_Text;
        EXPECT_EQ(url.m_Timeout.count(), c.m_TimeoutMs) << c.m_Text;
    }
}

TEST(RemoteUrl, MalformedPortsAreRefused) {
    const char* cases[] = {
        "rfc2217://",
        "rfc2217://host",
        "rfc2217://host:",
        "rfc2217://:4000",
        "rfc2217://host:0",
        "rfc2217://host:65536",
        "rfc2217://host:40a0",
        "rfc2217://host:4000/path",
        "rfc2217://::1:4000",
        "rfc2217://[::1:4000",
        "rfc2217://[::1]4000",
        "rfc2217://[not-an-address]:4000",
        "rfc2217://ho st:4000",
        "rfc2217://host:4000?",
        "rfc2217://host:4000?timeout",
        "rfc2217://host:4000?timeout=",
        "rfc2217://host:4000?timeout=0",
        "rfc2217://host:4000?timeout=-1",
        "rfc2217://host:4000?timeout=5s",
        "rfc2217://host:4000?timeout=nan",
        "rfc2217://host:4000?timeout=1e9",
        "rfc2217://host:4000?timeout=1&timeout=2",
        "rfc2217://host:4000?ign_set_control",
        "RFC2217://host:4000",
        "telnet://host:4000",
    };
    for (const char* text : cases) {
        RemoteUrl url;
        EXPECT_FALSE(ParseRemoteUrl(text, url)) << text;
    }
}

}  // namespace
