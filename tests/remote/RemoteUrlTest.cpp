/*
 * Pins down which remote port addresses the parser accepts, what it makes of them, and which ones
 * it turns down. Three tables of addresses each feed a parameterized test: well-formed ones with
 * the fields expected, malformed ones with nothing but a refusal expected, and TLS ones with the
 * decoded certificate paths. A new rule of the parser is therefore covered by a new row rather
 * than by new code. The plain test at the end covers what a row cannot, namely two parses into the
 * same object and the check of the scheme alone.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "NamedCases.h"
#include "RemoteUrl.h"

namespace {

using platform::remote::ParseRemoteUrl;
using platform::remote::RemoteUrl;

// One accepted address and the fields it must give. The host is expected without the brackets of
// an IPv6 address, and the port stays text. A row whose address names no timeout expects the
// default of 5000 ms.
struct UrlCase {
    const char* m_Name;
    const char* m_Text;
    const char* m_Host;
    const char* m_Port;
    long long m_TimeoutMs;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be shown as the raw bytes of the struct, which are mostly
// pointers.
void PrintTo(const UrlCase& test, std::ostream* out) { *out << test.m_Name; }

class RemoteUrlWellFormed : public ::testing::TestWithParam<UrlCase> {};

TEST_P(RemoteUrlWellFormed, GivesHostPortAndTimeout) {
    const UrlCase& c = GetParam();
    RemoteUrl url;
    // An assertion rather than an expectation, because after a refusal the fields hold nothing
    // worth comparing and would only add misleading failures.
    ASSERT_TRUE(ParseRemoteUrl(c.m_Text, url)) << c.m_Text;
    EXPECT_EQ(url.m_Host, c.m_Host) << c.m_Text;
    EXPECT_EQ(url.m_Port, c.m_Port) << c.m_Text;
    // A bare count carries no unit, so this also fixes the unit as milliseconds: "timeout=2" has
    // to give 2000, not 2.
    EXPECT_EQ(url.m_Timeout.count(), c.m_TimeoutMs) << c.m_Text;
}

// Several rows sit on a limit whose other side is in the table of malformed addresses. Ports 1 and
// 65535 pass, 0 and 65536 do not. A timeout of 0.0005 s is half a millisecond and rounds up to 1,
// while 0.0004 s would round to 0 and is refused. An IPv4 tail counts as two IPv6 groups, so six
// groups and a tail make the full eight. In "1:2:3:4:5:6:7::" the gap stands for a single group.
// The address is returned as written: "FE80::ABCD" keeps its capitals.
INSTANTIATE_TEST_SUITE_P(
    Ports, RemoteUrlWellFormed,
    ::testing::Values(
        UrlCase{"IPv4 address", "rfc2217://127.0.0.1:4000", "127.0.0.1", "4000", 5000},
        UrlCase{"host name, lowest port", "rfc2217://device-server.example:1", "device-server.example", "1",
                5000},
        UrlCase{"IPv6 address, highest port", "rfc2217://[::1]:65535", "::1", "65535", 5000},
        UrlCase{"IPv6 address with a timeout", "rfc2217://[fe80::1:2]:7000?timeout=2", "fe80::1:2", "7000",
                2000},
        UrlCase{"fractional timeout", "rfc2217://host:23?timeout=0.25", "host", "23", 250},
        UrlCase{"fraction without a whole part", "rfc2217://host:23?timeout=.5", "host", "23", 500},
        UrlCase{"a millisecond once rounded", "rfc2217://host:23?timeout=0.0005", "host", "23", 1},
        UrlCase{"scheme in capitals", "RFC2217://host:23", "host", "23", 5000},
        UrlCase{"TLS scheme in mixed case", "Rfc2217+TLS://host:23", "host", "23", 5000},
        UrlCase{"IPv6 all zeros", "rfc2217://[::]:23", "::", "23", 5000},
        UrlCase{"IPv6 eight groups", "rfc2217://[2001:db8:0:0:1:0:0:1]:23", "2001:db8:0:0:1:0:0:1", "23",
                5000},
        UrlCase{"IPv6 gap for the last group", "rfc2217://[1:2:3:4:5:6:7::]:23", "1:2:3:4:5:6:7::", "23",
                5000},
        UrlCase{"IPv6 with IPv4 tail", "rfc2217://[::ffff:192.0.2.1]:23", "::ffff:192.0.2.1", "23", 5000},
        UrlCase{"IPv6 six groups and IPv4 tail", "rfc2217://[1:2:3:4:5:6:10.0.0.1]:23",
                "1:2:3:4:5:6:10.0.0.1", "23", 5000},
        UrlCase{"IPv6 upper case hex", "rfc2217://[FE80::ABCD]:23", "FE80::ABCD", "23", 5000},
        // An absolute name is resolved and verified without its dot.
        UrlCase{"absolute host name", "rfc2217+tls://device-server.example.:23", "device-server.example",
                "23", 5000}),
    scftest::CaseName());

// The parser answers only yes or no, so a row cannot show which rule refused it. Keep each text
// correct but for the one fault in its name, or the row may pass because of another fault and
// prove nothing.
struct MalformedUrl {
    const char* m_Name;
    const char* m_Text;
};

void PrintTo(const MalformedUrl& test, std::ostream* out) { *out << test.m_Name; }

class RemoteUrlMalformed : public ::testing::TestWithParam<MalformedUrl> {};

// Only the refusal is checked. What a failed parse leaves in the object is not pinned down here,
// so a caller should not read it.
TEST_P(RemoteUrlMalformed, IsRefused) {
    RemoteUrl url;
    EXPECT_FALSE(ParseRemoteUrl(GetParam().m_Text, url)) << GetParam().m_Text;
}

// The rows go through host and port, IPv6 forms, the timeout, then the TLS options. A gap must
// stand for at least one group, so "1:2:3:4::5:6:7:8" with eight written groups fails, as do seven
// groups and an IPv4 tail, which add up to nine. The timeout is plain decimal seconds: no sign,
// exponent, unit or trailing point, and 86401, a second more than a day, is too long. On TLS ports
// cert and key are accepted only together, no option may come twice, and a percent sign needs two
// hex digits after it.
INSTANTIATE_TEST_SUITE_P(
    Ports, RemoteUrlMalformed,
    ::testing::Values(MalformedUrl{"no host", "rfc2217://"}, MalformedUrl{"no port", "rfc2217://host"},
                      MalformedUrl{"empty port", "rfc2217://host:"},
                      MalformedUrl{"no host before the port", "rfc2217://:4000"},
                      MalformedUrl{"port zero", "rfc2217://host:0"},
                      MalformedUrl{"port above 65535", "rfc2217://host:65536"},
                      MalformedUrl{"port with a letter", "rfc2217://host:40a0"},
                      MalformedUrl{"host name ending in two dots", "rfc2217://host..:4000"},
                      MalformedUrl{"host name of a dot alone", "rfc2217://.:4000"},
                      MalformedUrl{"a path after the port", "rfc2217://host:4000/path"},
                      MalformedUrl{"IPv6 address without brackets", "rfc2217://::1:4000"},
                      MalformedUrl{"IPv6 address with no closing bracket", "rfc2217://[::1:4000"},
                      MalformedUrl{"no colon after the bracket", "rfc2217://[::1]4000"},
                      MalformedUrl{"not an address in brackets", "rfc2217://[not-an-address]:4000"},
                      MalformedUrl{"empty brackets", "rfc2217://[]:4000"},
                      MalformedUrl{"IPv4 address in brackets", "rfc2217://[127.0.0.1]:4000"},
                      MalformedUrl{"IPv6 two gaps", "rfc2217://[1::2::3]:4000"},
                      MalformedUrl{"IPv6 triple colon", "rfc2217://[1:::2]:4000"},
                      MalformedUrl{"IPv6 seven groups", "rfc2217://[1:2:3:4:5:6:7]:4000"},
                      MalformedUrl{"IPv6 nine groups", "rfc2217://[1:2:3:4:5:6:7:8:9]:4000"},
                      MalformedUrl{"IPv6 gap among eight groups", "rfc2217://[1:2:3:4::5:6:7:8]:4000"},
                      MalformedUrl{"IPv6 group of five digits", "rfc2217://[12345::1]:4000"},
                      MalformedUrl{"IPv6 leading single colon", "rfc2217://[:1::2]:4000"},
                      MalformedUrl{"IPv6 trailing single colon", "rfc2217://[1::2:]:4000"},
                      MalformedUrl{"IPv6 with a zone", "rfc2217://[fe80::1%eth0]:4000"},
                      MalformedUrl{"IPv6 IPv4 tail not last", "rfc2217://[::1.2.3.4:1]:4000"},
                      MalformedUrl{"IPv6 IPv4 tail out of range", "rfc2217://[::1.2.3.256]:4000"},
                      MalformedUrl{"IPv6 IPv4 tail with three parts", "rfc2217://[::1.2.3]:4000"},
                      MalformedUrl{"IPv6 IPv4 tail with a leading zero", "rfc2217://[::1.2.3.04]:4000"},
                      MalformedUrl{"IPv6 IPv4 tail after seven groups",
                                   "rfc2217://[1:2:3:4:5:6:7:1.2.3.4]:4000"},
                      MalformedUrl{"space in the host", "rfc2217://ho st:4000"},
                      MalformedUrl{"host name starting with a hyphen", "rfc2217://-h:1"},
                      MalformedUrl{"empty query", "rfc2217://host:4000?"},
                      MalformedUrl{"timeout without a value", "rfc2217://host:4000?timeout"},
                      MalformedUrl{"timeout with an empty value", "rfc2217://host:4000?timeout="},
                      MalformedUrl{"timeout zero", "rfc2217://host:4000?timeout=0"},
                      MalformedUrl{"negative timeout", "rfc2217://host:4000?timeout=-1"},
                      MalformedUrl{"timeout with a unit", "rfc2217://host:4000?timeout=5s"},
                      MalformedUrl{"timeout not a number", "rfc2217://host:4000?timeout=nan"},
                      MalformedUrl{"timeout too long", "rfc2217://host:4000?timeout=86401"},
                      MalformedUrl{"timeout with an exponent", "rfc2217://host:4000?timeout=1e1"},
                      MalformedUrl{"timeout with a trailing point", "rfc2217://host:4000?timeout=5."},
                      MalformedUrl{"timeout with a plus sign", "rfc2217://host:4000?timeout=+5"},
                      MalformedUrl{"timeout below a millisecond", "rfc2217://host:4000?timeout=0.0004"},
                      MalformedUrl{"timeout given twice", "rfc2217://host:4000?timeout=1&timeout=2"},
                      MalformedUrl{"unknown option", "rfc2217://host:4000?ign_set_control"},
                      MalformedUrl{"ca on a clear port", "rfc2217://host:4000?ca=ca.pem"},
                      MalformedUrl{"tls: cert without key", "rfc2217+tls://host:4000?cert=c.pem"},
                      MalformedUrl{"tls: key without cert", "rfc2217+tls://host:4000?ca=a.pem&key=k.pem"},
                      MalformedUrl{"tls: empty ca", "rfc2217+tls://host:4000?ca="},
                      MalformedUrl{"tls: ca twice", "rfc2217+tls://host:4000?ca=a&ca=b"},
                      MalformedUrl{"tls: unencoded question mark", "rfc2217+tls://host:4000?ca=a?b"},
                      MalformedUrl{"tls: unencoded equals", "rfc2217+tls://host:4000?ca=a=b"},
                      MalformedUrl{"tls: unencoded hash", "rfc2217+tls://host:4000?ca=a#b"},
                      MalformedUrl{"tls: percent without digits", "rfc2217+tls://host:4000?ca=100%"},
                      MalformedUrl{"tls: percent with one digit", "rfc2217+tls://host:4000?ca=a%4"},
                      MalformedUrl{"tls: encoded NUL", "rfc2217+tls://host:4000?ca=a%00b"},
                      MalformedUrl{"tls: unknown option", "rfc2217+tls://host:4000?verify=no"},
                      MalformedUrl{"tls: no port", "rfc2217+tls://host"},
                      MalformedUrl{"another scheme", "telnet://host:4000"}),
    scftest::CaseName());

// One accepted TLS address and the three paths expected after percent decoding. Host and port have
// no fields, since the test compares them with fixed values.
struct TlsUrlCase {
    const char* m_Name;
    const char* m_Text;
    const char* m_Ca;
    const char* m_Cert;
    const char* m_Key;
};

void PrintTo(const TlsUrlCase& test, std::ostream* out) { *out << test.m_Name; }

class RemoteUrlTls : public ::testing::TestWithParam<TlsUrlCase> {};

// Each row has to use host "h" and port 9, because those are compared as literals. A timeout in a
// row only has to be accepted; its value is not looked at.
TEST_P(RemoteUrlTls, GivesTheDecodedPaths) {
    const TlsUrlCase& c = GetParam();
    RemoteUrl url;
    ASSERT_TRUE(ParseRemoteUrl(c.m_Text, url)) << c.m_Text;
    EXPECT_TRUE(url.m_Tls);
    EXPECT_EQ(url.m_Host, "h");
    EXPECT_EQ(url.m_Port, "9");
    EXPECT_EQ(url.m_Ca, c.m_Ca);
    EXPECT_EQ(url.m_Cert, c.m_Cert);
    EXPECT_EQ(url.m_Key, c.m_Key);
}

// The row with the five specials mixes "%3d" and "%3F", so hex digits have to decode in either
// case. Spaces, colons and backslashes need no encoding; the doubled backslashes are C++ escapes,
// and the parser sees single ones. The same row gives cert and key without a ca, which is allowed,
// while one of the pair alone is refused.
INSTANTIATE_TEST_SUITE_P(
    Ports, RemoteUrlTls,
    ::testing::Values(TlsUrlCase{"no options: the system's trust", "rfc2217+tls://h:9", "", "", ""},
                      TlsUrlCase{"relative ca", "rfc2217+tls://h:9?ca=certs/ca.pem", "certs/ca.pem", "", ""},
                      TlsUrlCase{"all five specials encoded", "rfc2217+tls://h:9?ca=%26%3d%3F%23%25.pem",
                                 "&=?#%.pem", "", ""},
                      TlsUrlCase{"drive letter and spaces as they are",
                                 "rfc2217+tls://h:9?cert=C:\\my certs\\c.pem&key=C:/k.pem&timeout=1", "",
                                 "C:\\my certs\\c.pem", "C:/k.pem"},
                      TlsUrlCase{"options in any order", "rfc2217+tls://h:9?key=k&ca=a&cert=c", "a", "c",
                                 "k"}),
    scftest::CaseName());

TEST(RemoteUrlSchemes, AClearPortIsNoTlsPort) {
    RemoteUrl url;
    ASSERT_TRUE(ParseRemoteUrl("rfc2217+tls://h:9", url));
    // Parses into the same object on purpose. With a fresh one, a parser that sets the TLS flag
    // but does not clear it would go unnoticed.
    ASSERT_TRUE(ParseRemoteUrl("rfc2217://h:9", url));
    EXPECT_FALSE(url.m_Tls) << "a parse keeps nothing of the one before";
    EXPECT_TRUE(platform::remote::IsRemoteUrl("rfc2217+tls://h:9"));
    EXPECT_TRUE(platform::remote::IsRemoteUrl("RFC2217://h:9")) << "a scheme is matched in any case";
    // One slash is missing, so the scheme name and colon alone do not make a remote address.
    EXPECT_FALSE(platform::remote::IsRemoteUrl("RFC2217:/h:9"));
}

}  // namespace
