// The tool's words for a refused port string against the library's parser:
// a part the tool calls wrong is one the parser refuses, so that no good
// string is ever blamed, and each part the tool names is refused.
#include <gtest/gtest.h>

#include <string>

#include "RemotePort.h"
#include "RemoteUrl.h"

namespace {

// Runs each string through both ExplainRemotePort and ParseRemoteUrl and demands that they agree.
// Words for a string the parser takes fail the test, and so does a refusal without words. The list
// does not mark which strings are good, as the parser decides that, so a change to its rules must
// be matched in the tool's words.
TEST(RemotePortWords, BlameOnlyWhatTheParserRefuses) {
    // Many entries sit on either side of a rule, such as port 65535 beside 65536, or a certificate
    // with its key beside one without. When either side gains an option or a limit, add a string
    // that keeps it and one that breaks it.
    const char* const strings[] = {
        "rfc2217://host:4001",
        "rfc2217://host:4001?timeout=0.5",
        "rfc2217://[::1]:1",
        "rfc2217://10.0.0.1:65535",
        "rfc2217://a-b.c:2",
        "rfc2217://host:0",
        "rfc2217://host:65536",
        "rfc2217://host:000001",
        "rfc2217://host:99999999999",
        "rfc2217://host:telnet",
        "rfc2217://host",
        "rfc2217://host:",
        "rfc2217://:4001",
        "rfc2217://",
        "rfc2217://[::1:4001",
        "rfc2217://[::1]",
        "rfc2217://[::1]4001",
        "rfc2217://my host:4001",
        "rfc2217://-host:1",
        "rfc2217://::1:4001",
        "rfc2217://host:1?bogus=1",
        "rfc2217://host:1?timeout=0",
        "rfc2217://host:1?timeout=-1",
        "rfc2217://host:1?timeout=5s",
        "rfc2217://host:1?timeout=86401",
        "rfc2217://host:1?timeout=1&timeout=2",
        "rfc2217://host:1?timeout",
        "rfc2217://host:1?",
        "rfc2217://host:1?timeout=.5",
        "rfc2217://[zz::1]:1",
        "rfc2217://host:1?timeout=1e3",
        "rfc2217://host:1?timeout=1e1",
        "rfc2217://host:1?timeout=0.0001",
        "rfc2217://host:1?timeout=0.0005",
        "rfc2217://host:1?timeout=5.",
        "RFC2217://host:1",
        "RFC2217://host:0",
        "rfc2217://host:1?ca=ca.pem",
        "rfc2217+tls://host:4001",
        "Rfc2217+TLS://host:4001?timeout=.5",
        "rfc2217+tls://host:0",
        "rfc2217+tls://host",
        "rfc2217+tls://",
        "rfc2217+tls://[::1]:1?ca=C:/certs/ca%26b.pem",
        "rfc2217+tls://host:1?timeout=0",
        "rfc2217+tls://host:1?ca=",
        "rfc2217+tls://host:1?ca",
        "rfc2217+tls://host:1?ca=%ZZ",
        "rfc2217+tls://host:1?ca=100%",
        "rfc2217+tls://host:1?ca=a%00",
        "rfc2217+tls://host:1?ca=a?b",
        "rfc2217+tls://host:1?ca=a=b",
        "rfc2217+tls://host:1?ca=a#b",
        "rfc2217+tls://host:1?ca=a&ca=b",
        "rfc2217+tls://host:1?cert=",
        "rfc2217+tls://host:1?cert=c.pem",
        "rfc2217+tls://host:1?key=k.pem",
        "rfc2217+tls://host:1?cert=c.pem&key=k.pem",
        "rfc2217+tls://host:1?cert=c.p12&key=c.p12",
        "rfc2217+tls://host:1?verify=no",
        "rfc2217+tls://host:1?",
    };
    for (const std::string text : strings) {
        // A fresh result for each string, so that no option parsed from one can carry over to the
        // next.
        platform::remote::RemoteUrl url;
        const bool parsed = platform::remote::ParseRemoteUrl(text, url);
        const std::string problem = ExplainRemotePort(text);
        if (!problem.empty()) {
            // Neither this check nor the one below is fatal, so a single run reports every string
            // on which the two disagree.
            EXPECT_FALSE(parsed) << text << " is taken, yet the tool says: " << problem;
        }
        // Each of these has its words; subtler IPv6 mistakes ([1::2::3]) would
        // get the transport's generic one.
        if (!parsed && problem.empty()) ADD_FAILURE() << text << " is refused with no words for why";
    }
}

}  // namespace
