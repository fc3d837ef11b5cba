// The TLS policy's table (tls_cases.txt) through the loaded plug-in, and
// through serialscf: each row's server is started on 127.0.0.1, the plug-in
// (or the tool) connects to it, and the row's verdict, time and what reached
// the server are checked. The Windows DLL runs the same table under Wine, so
// the two platforms agree row by row.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "LoadedPlugin.h"
#include "NamedCases.h"
#include "RemoteSupport.h"
#include "SerialDevice.h"
#include "TlsSupport.h"
#ifdef SERIALSCF_TOOL_PATH
#include "ToolProcess.h"
#endif

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using scftest::TlsCertificates;

// One row of tls_cases.txt; its header says what each column means.
struct TlsCase {
    std::string m_Name;
    std::string m_Server;
    std::string m_Host;
    std::string m_Options;
    std::string m_Code;
    platform::DWORD m_Error = 0;
    std::string m_Reached;
    int m_Within = 0;
};

void PrintTo(const TlsCase& test, std::ostream* out) { *out << test.m_Name; }

std::vector<TlsCase> ReadCases() {
    std::ifstream in(SERIALSCF_TLS_CASES);
    std::vector<TlsCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        TlsCase row;
        std::string value;
        std::string on;
        fields >> row.m_Name >> row.m_Server >> row.m_Host >> row.m_Options >> row.m_Code >> value >>
            row.m_Reached >> row.m_Within >> on;
        if (!fields) throw std::runtime_error("malformed row in tls_cases.txt: " + line);
        row.m_Error = static_cast<platform::DWORD>(std::stoul(value, nullptr, 0));
        if (on == "both" || on == "linux") cases.push_back(row);
    }
    return cases;
}

// The row's options as a port string's query: files from the certificates'
// folder, a client identity as its PEM pair, a second's timeout unless given.
std::string PortOptions(const std::string& options) {
    const TlsCertificates& files = TlsCertificates::Get();
    std::string query;
    bool timeout = false;
    std::istringstream items(options == "-" ? "" : options);
    for (std::string item; std::getline(items, item, '&');) {
        const std::string key = item.substr(0, item.find('='));
        const std::string value = item.substr(key.size() + 1);
        if (key == "id") {
            item = "cert=" + files.Path(value + ".pem") + "&key=" + files.Path(value + ".key");
        } else if (key == "ca" || key == "cert" || key == "key") {
            item = key + "=" + files.Path(value);
        }
        timeout = timeout || key == "timeout";
        query += (query.empty() ? "?" : "&") + item;
    }
    return timeout ? query : query + (query.empty() ? "?" : "&") + "timeout=1";
}

// The row's far end: the recording server in a mode, or ser2net demanding a
// client certificate, with what reached it.
class CaseServer {
public:
    explicit CaseServer(const std::string& server) {
        const std::size_t colon = server.find(':');
        const std::string mode = colon == std::string::npos ? "" : server.substr(0, colon);
        const std::string cert = server.substr(colon == std::string::npos ? 0 : colon + 1);
        if (mode == "ser2net-mutual") {
            m_Ser2Net =
                std::make_unique<scftest::RemoteFixture>(scftest::MutualSsl(cert), scftest::AuthDir());
            if (!m_Ser2Net->Start()) throw std::runtime_error("ser2net did not start");
            m_SpeedBefore = m_Ser2Net->Pty().PeerSpeed();
        } else {
            m_Recorder = std::make_unique<scftest::RecordingTlsServer>(cert, scftest::RecorderMode{mode});
        }
    }
    int Port() const { return m_Ser2Net ? m_Ser2Net->Server().Port() : m_Recorder->Port(); }

    // Empty when the server got what `reached` says; else what it got.
    std::string Unexpected(const std::string& reached) {
        if (reached == "none") return "";
        if (m_Ser2Net) {
            const std::string got = m_Ser2Net->Pty().ReadFor(100ms);
            if (!got.empty()) return "the far pty received " + got;
            return m_Ser2Net->Pty().PeerSpeed() == m_SpeedBefore ? "" : "the far pty's line was set";
        }
        const std::string record = m_Recorder->Record();
        const std::size_t end = record.find('\n');
        const std::string outcome = record.substr(0, end);
        const std::string bytes = end == std::string::npos ? "" : record.substr(end + 1);
        // The session's first bytes are its option negotiation, which opens with IAC.
        const bool telnet = outcome == "handshake ok" && !bytes.empty() && bytes.front() == '\xff';
        const bool shown = outcome.find("with a client certificate") != std::string::npos;
        const bool expected = reached == "telnet"        ? telnet
                              : reached == "certificate" ? bytes.empty() && shown
                                                         : bytes.empty() && !shown;
        return expected ? "" : "the server recorded: " + record;
    }

private:
    std::unique_ptr<scftest::RecordingTlsServer> m_Recorder;
    std::unique_ptr<scftest::RemoteFixture> m_Ser2Net;
    std::uint32_t m_SpeedBefore = 0;
};

class RemoteTlsPolicy : public ::testing::TestWithParam<TlsCase> {};

TEST_P(RemoteTlsPolicy, EachRuleGivesTheTablesVerdict) {
    const TlsCase& row = GetParam();
    CaseServer server(row.m_Server);
    const std::string port =
        "rfc2217+tls://" + row.m_Host + ":" + std::to_string(server.Port()) + PortOptions(row.m_Options);
    scftest::LoadedPlugin plugin(SERIALSCF_PLUGIN_PATH);
    SCF* transport = plugin.Get();
    const auto start = Clock::now();
    EXPECT_EQ(scftest::ConnectTo(*transport, port), SCF_ERR_OPEN) << port;
    const platform::DWORD error = platform::GetLastError();
    const auto took = Clock::now() - start;
    EXPECT_EQ(error, row.m_Error) << row.m_Code << " wanted, for " << port;
    EXPECT_LT(took, std::chrono::seconds(row.m_Within)) << port;
    transport->Disconnect();
    plugin.Release(transport);
    EXPECT_EQ(server.Unexpected(row.m_Reached), "") << port;
}

#ifdef SERIALSCF_TOOL_PATH
// What serialscf says for each verdict: the cause a user can act on.
std::string ToolWords(const TlsCase& row) {
    if (row.m_Code == "SEC_E_UNTRUSTED_ROOT") {
        return row.m_Options.find("ca=") == std::string::npos
                   ? "not trusted by the system's certificates"
                   : "not from the ca given, or weaker than the policy";
    }
    static const std::pair<const char*, const char*> kWords[] = {
        {"SEC_E_WRONG_PRINCIPAL", "not for this host name or address"},
        {"SEC_E_CERT_WRONG_USAGE", "not for a TLS server (its extendedKeyUsage lacks serverAuth)"},
        {"SEC_E_CERT_EXPIRED", "has expired or is not yet valid"},
        {"SEC_E_CERT_UNKNOWN", "the server did not accept the client certificate"},
        {"SEC_E_ILLEGAL_MESSAGE", "broke off the TLS handshake or speaks no TLS"},
        {"SEC_E_ALGORITHM_MISMATCH", "no TLS version or cipher in common"},
        {"SEC_E_NO_CREDENTIALS", "readable by other users"},
        {"ERROR_INVALID_DATA", "a ca, cert or key file is malformed"},
        {"ERROR_SEM_TIMEOUT", "the server did not answer in time"},
    };
    for (const auto& [code, words] : kWords) {
        if (row.m_Code == code) return words;
    }
    return "no words for " + row.m_Code;
}

TEST_P(RemoteTlsPolicy, TheToolNamesEachVerdict) {
    const TlsCase& row = GetParam();
    CaseServer server(row.m_Server);
    const std::string port =
        "rfc2217+tls://" + row.m_Host + ":" + std::to_string(server.Port()) + PortOptions(row.m_Options);
    scftest::ToolSetup setup;
    setup.m_Plugin = SERIALSCF_PLUGIN_PATH;
    const scftest::ToolResult result = scftest::RunTool({"open", "--port", port}, setup);
    EXPECT_EQ(result.m_ExitCode, 1) << port;
    EXPECT_NE(result.m_Err.find(row.m_Code), std::string::npos) << result.m_Err;
    EXPECT_NE(result.m_Err.find(ToolWords(row)), std::string::npos) << result.m_Err;
    EXPECT_EQ(server.Unexpected(row.m_Reached), "") << port;
}
#endif

INSTANTIATE_TEST_SUITE_P(Table, RemoteTlsPolicy, ::testing::ValuesIn(ReadCases()), scftest::CaseName());

}  // namespace
