// The command-line host takes remote ports as they are and names their failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "FakeServer.h"
#include "NamedCases.h"
#include "PtyPair.h"
#include "RemoteSupport.h"
#include "TlsSupport.h"
#include "ToolProcess.h"

namespace {

using namespace std::chrono_literals;
using scftest::RunTool;
using scftest::ToolProcess;
using scftest::ToolResult;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A port on 127.0.0.1 where nothing listens: one the kernel hands out, given back.
int ClosedPort() {
    // Close-on-exec keeps the socket out of any tool started meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from the braces, which asks the kernel to choose a free one at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Each step runs only if the one before it worked. getsockname overwrites `address` with the
    // port the kernel chose; as the socket never listens, a connection there is refused.
    const bool found = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Kept now, because close may change errno before the message is built.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!found) ADD_FAILURE() << "no free port on 127.0.0.1: " << std::strerror(error);
    return found ? ntohs(address.sin_port) : 0;
}

// Sends bytes that Telnet treats specially, 0xFF and CR LF, and expects them unchanged at the far
// end with the count given in data bytes, not wire bytes.
TEST(RemoteTool, SendTakesARemotePort) {
    scftest::RemoteFixture remote;
    ASSERT_TRUE(remote.Start());
    {
        ToolProcess tool({"send", "--port", remote.Url(), "--baud", "115200"});
        // Five letters, 0xFF, CR and LF make the 8 bytes that the message and the far end must
        // both show.
        ASSERT_TRUE(tool.Write(std::string("hello\xff\r\n", 8)));
        // `send` runs until its input ends, so without this the Wait below would not see it
        // finish.
        tool.CloseInput();
        const ToolResult result = tool.Wait();
        EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
        // The server's kernel takes what its serial line has not: no client
        // can confirm more than the hand-over.
        EXPECT_TRUE(Contains(result.m_Err, "8 bytes handed to the device server in")) << result.m_Err;
    }
    EXPECT_EQ(remote.Pty().ReadExactly(8), std::string("hello\xff\r\n", 8));
}

// Both commands over TLS, with a client certificate: what goes in reaches the
// far pty, and what the far pty says comes out of open. Each has a server of
// its own.
TEST(RemoteTool, SendAndOpenTakeATlsPort) {
    const std::string options = scftest::TlsOptions("ca.pem", "client.pem", "client.key");
    {
        // This server asks for a client certificate and checks it against AuthDir, so the cert and
        // key in `options` are needed.
        scftest::RemoteFixture remote(scftest::MutualSsl("localhost"), scftest::AuthDir());
        ASSERT_TRUE(remote.Start());
        ToolProcess tool({"send", "--port", remote.TlsUrl("localhost", options)});
        ASSERT_TRUE(tool.Write(std::string("hello\xff\r\n", 8)));
        tool.CloseInput();
        const ToolResult result = tool.Wait();
        EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
        EXPECT_EQ(remote.Pty().ReadExactly(8), std::string("hello\xff\r\n", 8));
    }
    scftest::RemoteFixture remote(scftest::MutualSsl("localhost"), scftest::AuthDir());
    ASSERT_TRUE(remote.Start());
    // The input ends long before "pong" is sent, so the linger has to keep the port open for the
    // answer.
    ToolProcess tool({"open", "--port", remote.TlsUrl("localhost", options), "--linger", "1500"});
    ASSERT_TRUE(tool.Write("ping\n"));
    tool.CloseInput();
    // Seeing "ping" at the far end proves that the connection is up before anything is sent back.
    EXPECT_EQ(remote.Pty().ReadExactly(5), "ping\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(remote.Pty().WriteAll("pong\n"));
    const ToolResult result = tool.Wait();
    // An exact match: the tool's own messages must stay out of standard output, which carries only
    // what the port received.
    EXPECT_EQ(result.m_Out, "pong\n");
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
}

// The line-control keys at a keyboard reach the server as SET-CONTROL, and
// the modem lines come from its NOTIFY-MODEMSTATE.
TEST(RemoteTool, TheLineControlKeysReachTheServer) {
    scftest::FakeServer::Behaviour behaviour;
    // Plays a serial port that accepts whatever it is asked. A value of 0 asks for the current
    // setting and gets 9600 baud, 8 data bits, or 1 for the rest, which means no parity and one
    // stop bit; other values are echoed as accepted.
    behaviour.m_AnswerWith = [](std::uint8_t command, std::uint32_t value) -> std::uint32_t {
        if (command == 7) return 0xB0;  // NOTIFY-MODEMSTATE: CTS, DSR and carrier on
        if (value != 0) return value;
        return command == 1 ? 9600U : command == 2 ? 8U : 1U;
    };
    scftest::FakeServer server(behaviour);
    // A keyboard: the banner comes once the program has the terminal raw.
    scftest::PtyPair keyboard;
    // O_NOCTTY keeps the pseudo-terminal from becoming this test's controlling terminal.
    const platform::posix::UniqueFd terminal(
        ::open(keyboard.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(terminal.Valid());
    scftest::ToolSetup setup;
    // Lent, not given: `terminal` still owns the descriptor and closes it at the end of the test.
    setup.m_TerminalInput = terminal.Get();
    ToolProcess tool({"open", "--dtr", "off", server.Url()}, setup);
    ASSERT_TRUE(tool.WaitForError("Ctrl-T ? lists the keys", 5000ms));
    // Everything up to here belongs to opening the port. The keys are judged by what follows this
    // prefix.
    const std::string before = server.Requests();
    // Ctrl-T, then d. The literal is split because d is a hex digit and "\x14d" would be read as
    // one escape; k and m below are not hex digits and need no split.
    ASSERT_TRUE(
        keyboard.WriteAll("\x14"
                          "d"));
    // Each key waits for the message of the one before it, which fixes the order of the requests
    // compared at the end.
    ASSERT_TRUE(tool.WaitForError("serialscf: DTR on\n", 5000ms));
    ASSERT_TRUE(keyboard.WriteAll("\x14k"));
    ASSERT_TRUE(tool.WaitForError("break sent", 5000ms));
    ASSERT_TRUE(keyboard.WriteAll("\x14m"));
    // These are the bits of 0xB0: 0x80 carrier, 0x20 DSR and 0x10 CTS are set, 0x40 for ring is
    // not.
    ASSERT_TRUE(tool.WaitForError("serialscf: CTS on, DSR on, RING off, DCD on\n", 5000ms));
    // Ctrl-] leaves the program.
    ASSERT_TRUE(keyboard.WriteAll("\x1d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(Contains(before, "5:9\n")) << "--dtr off: " << before;
    // Compares the whole remainder, so an extra or repeated request from a key fails as surely as
    // a missing one.
    EXPECT_EQ(server.Requests().substr(before.size()),
              "5:8\n5:5\n5:6\n7:0\n");  // DTR on, the break, the lines
}

// One failure to open a port: the port string, and the two texts that standard error must hold,
// the cause in plain words and the name of the error code.
struct ToolFailure {
    const char* m_Name;
    std::string m_Port;  // "@held" and "@closed" stand for the fixture's ports
    const char* m_Cause;
    const char* m_Error;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace; without it
// a case would print as raw bytes.
void PrintTo(const ToolFailure& test, std::ostream* out) { *out << test.m_Name; }

// A port held by another client of a ser2net, one where nothing listens, and
// a ser2net serving TLS ("@tls" stands for its port, "@/" for the
// certificates' folder).
class RemoteToolFailure : public ::testing::TestWithParam<ToolFailure> {
protected:
    // The holder connects before the tool runs and stays connected for the whole case, which is
    // what makes "@held" a busy port.
    void SetUp() override {
        ASSERT_TRUE(m_Remote.Start());
        ASSERT_EQ(scftest::ConnectTo(m_Holder, m_Remote.Url()), SCF_SUCCESS);
        ASSERT_TRUE(m_Tls.Start());
    }

    // "@held" and "@closed" must be the whole string, while "@tls" and "@/" are replaced wherever
    // they occur. With port 40001 and folder /tmp/c, "localhost:@tls?ca=@/ca.pem" becomes
    // "localhost:40001?ca=/tmp/c/ca.pem".
    std::string Port(std::string port) {
        if (port == "@held") return m_Remote.Url();
        if (port == "@closed") return "rfc2217://127.0.0.1:" + std::to_string(ClosedPort());
        for (const auto& [mark, text] :
             {std::pair<std::string, std::string>{"@tls", std::to_string(m_Tls.Server().Port())},
              {"@/", scftest::TlsCertificates::Get().Folder() + "/"}}) {
            // The search resumes after the inserted text, so a replacement is not itself searched
            // for the same mark.
            for (std::size_t at = port.find(mark); at != std::string::npos;
                 at = port.find(mark, at + text.size()))
                port.replace(at, mark.size(), text);
        }
        return port;
    }

    // Declared before the holder and so destroyed after it: the connection is released while its
    // server still exists.
    scftest::RemoteFixture m_Remote;
    scftest::Probe m_Holder;
    scftest::RemoteFixture m_Tls{scftest::ServerSsl("localhost")};
};

// Exit code 1 stands for a port that was well formed as far as the tool could tell but did not
// open; 2 is kept for bad usage.
TEST_P(RemoteToolFailure, IsNamedByBothCommands) {
    const ToolFailure& c = GetParam();
    const std::string port = Port(c.m_Port);
    for (const char* command : {"send", "open"}) {
        const ToolResult result = RunTool({command, "--port", port});
        EXPECT_EQ(result.m_ExitCode, 1) << command << " " << port;
        EXPECT_TRUE(Contains(result.m_Err, c.m_Cause)) << result.m_Err;
        EXPECT_TRUE(Contains(result.m_Err, c.m_Error)) << result.m_Err;
    }
}

// The marks are resolved when a case runs, since the servers' ports are unknown while this table
// is built. The last address has "::" twice, which IPv6 does not allow, yet it ends with 1 and not
// 2 because the transport is the one to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Ports, RemoteToolFailure,
    ::testing::Values(ToolFailure{"held", "@held", "held by another program", "ERROR_ACCESS_DENIED"},
                      ToolFailure{"refused", "@closed", "refused", "ERROR_CONNECTION_REFUSED"},
                      ToolFailure{"clear client, TLS server", "rfc2217://127.0.0.1:@tls",
                                  "or the server expects TLS (rfc2217+tls://)", "ERROR_ACCESS_DENIED"},
                      ToolFailure{"untrusted server", "rfc2217+tls://localhost:@tls?ca=@/other-ca.pem",
                                  "certificate is not trusted", "SEC_E_UNTRUSTED_ROOT"},
                      ToolFailure{
                          "encrypted key",
                          "rfc2217+tls://localhost:@tls?ca=@/ca.pem&cert=@/client.pem&key=@/encrypted.key",
                          "the key is encrypted (there is no passphrase option", "ERROR_INVALID_DATA"},
                      ToolFailure{"wrong address", "rfc2217+tls://127.0.0.1:@tls?ca=@/ca.pem",
                                  "not for this host name or address", "SEC_E_WRONG_PRINCIPAL"},
                      ToolFailure{"key others can read",
                                  "rfc2217+tls://localhost:@tls?ca=@/ca.pem&cert=@/client.pem&key=@/open.key",
                                  "readable by other users", "SEC_E_NO_CREDENTIALS"},
                      ToolFailure{"missing ca", "rfc2217+tls://localhost:@tls?ca=@/missing.pem",
                                  "missing or unreadable", "CRYPT_E_FILE_ERROR"},
                      // Past the tool's own check: the transport's word, with the forms.
                      ToolFailure{"malformed IPv6 address", "rfc2217+tls://[1::2::3]:1",
                                  "rfc2217+tls://HOST:PORT[?ca=FILE]", "ERROR_INVALID_NAME"}),
    scftest::CaseName());

// A port string the tool itself refuses, used exactly as written, with the words that must follow
// it in the message. No marks are replaced here, as no server is involved.
struct MalformedPort {
    const char* m_Name;
    const char* m_Port;
    const char* m_Words;
};

void PrintTo(const MalformedPort& test, std::ostream* out) { *out << test.m_Name; }

class RemoteToolMalformed : public ::testing::TestWithParam<MalformedPort> {};

// The part at fault is named before anything opens, and the run is bad
// usage (2), as a bad speed is.
TEST_P(RemoteToolMalformed, IsBadUsageNamingThePart) {
    // Both commands must refuse the string in the same words, so a check made in only one of them
    // fails here.
    const MalformedPort& c = GetParam();
    for (const char* command : {"send", "open"}) {
        const ToolResult result = RunTool({command, "--port", c.m_Port});
        EXPECT_EQ(result.m_ExitCode, 2) << command << " " << c.m_Port;
        EXPECT_TRUE(Contains(result.m_Err, std::string("malformed port ") + c.m_Port + ": " + c.m_Words))
            << result.m_Err;
        // The usage shown has to be that of the command that was run.
        EXPECT_TRUE(Contains(result.m_Err, std::string("usage: serialscf ") + command)) << result.m_Err;
    }
}

// The clear and TLS schemes both appear for a bad port and a zero timeout, so the shared rules are
// checked under each of them.
INSTANTIATE_TEST_SUITE_P(
    Ports, RemoteToolMalformed,
    ::testing::Values(
        MalformedPort{"no port", "rfc2217://127.0.0.1", "no port (rfc2217://HOST:PORT)"},
        MalformedPort{"port 0", "rfc2217://127.0.0.1:0", "port 0 is not from 1 to 65535"},
        MalformedPort{"an unknown option", "rfc2217://127.0.0.1:4001?bogus=1", "unknown option 'bogus'"},
        MalformedPort{"a timeout of no time", "rfc2217://127.0.0.1:4001?timeout=0",
                      "timeout '0' is not above 0"},
        MalformedPort{"capitals", "RFC2217://127.0.0.1:0", "port 0 is not from 1 to 65535"},
        MalformedPort{"TLS: port 0", "rfc2217+tls://localhost:0", "port 0 is not from 1 to 65535"},
        MalformedPort{"TLS: cert without key", "rfc2217+tls://localhost:1?cert=c.pem", "cert without key"},
        MalformedPort{"TLS: an empty ca", "rfc2217+tls://localhost:1?ca=", "ca has no file"},
        MalformedPort{"TLS: a bad escape", "rfc2217+tls://localhost:1?ca=%ZZ",
                      "ca '%ZZ': '%ZZ' is not an escape"},
        MalformedPort{"TLS: a timeout of no time", "rfc2217+tls://localhost:1?timeout=0",
                      "timeout '0' is not above 0"}),
    scftest::CaseName());

// A Telnet accepter without (rfc2217) answers no COM-PORT-OPTION: the
// message says so and points at the accepter that does.
TEST(RemoteTool, AServerWithoutTheComPortOptionIsNamedWithTheFix) {
    // The `false` leaves RFC 2217 out of the accepter, so the connection itself succeeds and only
    // the negotiation fails.
    scftest::PtyPair pty;
    scftest::Ser2NetServer server(pty.SlavePath(), false);
    ASSERT_TRUE(server.Start());
    const ToolResult result = RunTool({"open", server.Url()});
    // The port string is good and the trouble shows only once connected, hence 1 and not the 2 of
    // bad usage.
    EXPECT_EQ(result.m_ExitCode, 1) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err,
                         "the server does not offer RFC 2217's COM-PORT-OPTION (a ser2net accepter "
                         "needs telnet(rfc2217)"))
        << result.m_Err;
    // The message must carry the error's name as well as the advice, as it does for the other
    // failures to open.
    EXPECT_TRUE(Contains(result.m_Err, "ERROR_NOT_SUPPORTED")) << result.m_Err;
}

}  // namespace
