// The words for a refused remote port string: the part that is wrong.
#include <gtest/gtest.h>

#include <ostream>

#include "NamedCases.h"
#include "RemotePort.h"

namespace {

// Each case pairs one string with the one message it must give. A string is wrong in a single
// place where possible; where it is wrong twice, the case fixes which part is named first. With
// cert= and no key, the empty file is reported, not the missing key.
struct PortString {
    const char* m_Name;
    // The whole string as a user types it, scheme included. A local path such as /dev/ttyS0 is
    // passed in as well and must give no message, so an empty answer does not mean that the string
    // names a remote port.
    const char* m_Port;
    const char* m_Problem;  // empty: nothing wrong found
};

// Must stay in the namespace of PortString, where GoogleTest looks it up to print a failing case
// by name.
void PrintTo(const PortString& test, std::ostream* out) { *out << test.m_Name; }

class ExplainRemotePortTest : public ::testing::TestWithParam<PortString> {};

TEST_P(ExplainRemotePortTest, NamesThePartThatIsWrong) {
    // Compared whole, so a change to the wording of a message has to be made here too. The string
    // is added to the failure output because two cases can expect the same message.
    EXPECT_EQ(ExplainRemotePort(GetParam().m_Port), GetParam().m_Problem) << GetParam().m_Port;
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ExplainRemotePortTest,
    ::testing::Values(
        PortString{"a good one", "rfc2217://host:4001?timeout=0.5", ""},
        PortString{"IPv6", "rfc2217://[::1]:65535", ""}, PortString{"a local path", "/dev/ttyS0", ""},
        PortString{"port 0", "rfc2217://host:0", "port 0 is not from 1 to 65535"},
        PortString{"port 65536", "rfc2217://host:65536", "port 65536 is above 65535"},
        PortString{"six digits", "rfc2217://host:000001", "port '000001' has more than five digits"},
        PortString{"twenty digits", "rfc2217://host:99999999999999999999",
                   "port 99999999999999999999 is above 65535"},
        PortString{"port a word", "rfc2217://host:telnet", "port 'telnet' is not a number"},
        PortString{"no port", "rfc2217://host", "no port (rfc2217://HOST:PORT)"},
        PortString{"an empty port", "rfc2217://host:", "no port number after the host (HOST:PORT)"},
        PortString{"no host", "rfc2217://:4001", "no host before the port (HOST:PORT)"},
        PortString{"a host with a space", "rfc2217://my host:4001",
                   "host 'my host' is not a name or an address (IPv6 in brackets: [::1])"},
        PortString{"IPv6 without brackets", "rfc2217://::1:4001",
                   "host '::1' is not a name or an address (IPv6 in brackets: [::1])"},
        PortString{"nothing after the scheme", "rfc2217://", "no host (rfc2217://HOST:PORT)"},
        PortString{"IPv6 unclosed", "rfc2217://[::1:4001", "the IPv6 address has no closing ']'"},
        PortString{"IPv6 with a letter past f", "rfc2217://[zz::1]:1", "'zz::1' is not an IPv6 address"},
        PortString{"IPv6 without a port", "rfc2217://[::1]",
                   "no port after the IPv6 address ([ADDRESS]:PORT)"},
        PortString{"an unknown option", "rfc2217://host:1?bogus=1",
                   "unknown option 'bogus' (the one option is timeout=SECONDS)"},
        PortString{"a timeout of 0", "rfc2217://host:1?timeout=0", "timeout '0' is not above 0"},
        PortString{"a negative timeout", "rfc2217://host:1?timeout=-1",
                   "timeout '-1' is not a number of seconds (5, 1.5 or .5)"},
        PortString{"a timeout with an exponent", "rfc2217://host:1?timeout=1e1",
                   "timeout '1e1' is not a number of seconds (5, 1.5 or .5)"},
        PortString{"a timeout with a unit", "rfc2217://host:1?timeout=5s",
                   "timeout '5s' is not a number of seconds (5, 1.5 or .5)"},
        PortString{"a fraction without a whole part", "rfc2217://host:1?timeout=.5", ""},
        PortString{"a timeout below a millisecond", "rfc2217://host:1?timeout=0.0001",
                   "timeout '0.0001' is below a millisecond"},
        PortString{"a timeout above a day", "rfc2217://host:1?timeout=86401",
                   "timeout '86401' is above 86400"},
        PortString{"a timeout twice", "rfc2217://host:1?timeout=1&timeout=2", "timeout is given twice"},
        PortString{"a timeout without a value", "rfc2217://host:1?timeout",
                   "timeout has no value (timeout=SECONDS)"},
        PortString{"the scheme in capitals", "RFC2217://host:0", "port 0 is not from 1 to 65535"},
        PortString{"a TLS option on a clear port", "rfc2217://host:1?ca=ca.pem",
                   "ca is an option of TLS ports (rfc2217+tls://)"},
        // Over TLS, every part is named as for a clear port, and each path option.
        PortString{"TLS: a good one", "rfc2217+tls://host:4001?ca=C:/certs/ca%26b.pem&timeout=2", ""},
        PortString{"TLS: port 0", "rfc2217+tls://host:0", "port 0 is not from 1 to 65535"},
        PortString{"TLS: no port", "rfc2217+tls://host", "no port (rfc2217+tls://HOST:PORT)"},
        PortString{"TLS: nothing after the scheme", "rfc2217+tls://", "no host (rfc2217+tls://HOST:PORT)"},
        PortString{"TLS: the scheme in capitals", "RFC2217+TLS://host:1?timeout=0",
                   "timeout '0' is not above 0"},
        PortString{"TLS: a timeout of 0", "rfc2217+tls://host:1?timeout=0", "timeout '0' is not above 0"},
        PortString{"TLS: an empty ca", "rfc2217+tls://host:1?ca=", "ca has no file (ca=FILE)"},
        PortString{"TLS: ca without a value", "rfc2217+tls://host:1?ca", "ca has no value (ca=FILE)"},
        PortString{"TLS: a bad escape", "rfc2217+tls://host:1?ca=%ZZ",
                   "ca '%ZZ': '%ZZ' is not an escape (& as %26, = as %3D, ? as %3F, # as %23, % as %25)"},
        PortString{"TLS: an escape cut short", "rfc2217+tls://host:1?ca=100%",
                   "ca '100%': '%' is not an escape (& as %26, = as %3D, ? as %3F, # as %23, % as %25)"},
        PortString{"TLS: an encoded NUL", "rfc2217+tls://host:1?ca=a%00",
                   "ca 'a%00': '%00' is not an escape (& as %26, = as %3D, ? as %3F, # as %23, % as %25)"},
        PortString{"TLS: a bare question mark", "rfc2217+tls://host:1?ca=a?b",
                   "ca 'a?b': a path writes ? encoded (& as %26, = as %3D, ? as %3F, # as %23, % as %25)"},
        PortString{"TLS: an empty cert without key",
                   "rfc2217+tls://host:1?cert=", "cert has no file (cert=FILE)"},
        PortString{"TLS: cert without key", "rfc2217+tls://host:1?cert=c.p12",
                   "cert without key: a client certificate is cert=FILE&key=FILE"},
        PortString{"TLS: key without cert", "rfc2217+tls://host:1?key=c.p12",
                   "key without cert: a client certificate is cert=FILE&key=FILE"},
        PortString{"TLS: ca twice", "rfc2217+tls://host:1?ca=a&ca=b", "ca is given twice"},
        PortString{"TLS: an unknown option", "rfc2217+tls://host:1?verify=no",
                   "unknown option 'verify' (the options are ca, cert, key and timeout)"},
#ifdef _WIN32
        PortString{"TLS: cert and key in two files", "rfc2217+tls://host:1?cert=c.p12&key=k.p12",
                   "cert and key name two files: on Windows both name the one PKCS#12 file"},
#else
        PortString{"TLS: cert and key", "rfc2217+tls://host:1?cert=c.pem&key=k.pem", ""},
#endif
        PortString{"TLS: one file for cert and key", "rfc2217+tls://host:1?cert=c.p12&key=c.p12", ""}),
    scftest::CaseName());

}  // namespace
