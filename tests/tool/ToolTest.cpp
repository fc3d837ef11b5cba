// The built serialscf against pseudo-terminal pairs, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "PtyPair.h"
#include "ToolProcess.h"

using scftest::PtyPair;
using scftest::RunTool;
using scftest::ToolProcess;
using scftest::ToolResult;
using scftest::ToolSetup;
using namespace std::chrono_literals;

namespace {

const std::string kNoSuchPort = "/dev/serialscf-no-such-port";

// Every byte value, the session's own keys (Ctrl-C, Ctrl-]) and line ends
// among them: from a pipe they are data like any other.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + seed + i / 256) & 0xFF);
    return data;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What the program sends on the line. Until it has opened the port, the
// master side reads as hung up, so an empty read is tried again.
std::string ReadLine(PtyPair& pty, std::size_t count, std::chrono::milliseconds timeout = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string data;
    while (data.size() < count && std::chrono::steady_clock::now() < deadline) {
        const std::string got = pty.ReadExactly(count - data.size(), 100ms);
        if (got.empty()) std::this_thread::sleep_for(5ms);
        data += got;
    }
    return data;
}

class TempFile {
public:
    explicit TempFile(const std::string& contents) {
        char pattern[] = "/tmp/serialscf-test-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        close(fd);
        m_Path = pattern;
        std::ofstream(m_Path, std::ios::binary) << contents;
    }
    ~TempFile() { std::remove(m_Path.c_str()); }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

// A terminal for the program's standard streams: a pseudo-terminal pair set
// up as a login terminal is, the test typing at and reading the master side.
class Terminal {
public:
    Terminal() {
        termios cooked = m_Pty.PeerAttributes();
        cooked.c_iflag |= ICRNL | IXON;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        m_Pty.SetPeerAttributes(cooked);
        m_Fd = open(m_Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Terminal() { close(m_Fd); }

    int Fd() const { return m_Fd; }
    PtyPair& Pty() { return m_Pty; }
    bool Cooked() const {
        return (m_Pty.PeerAttributes().c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
    }
    bool BecomesRaw() const {
        const auto deadline = std::chrono::steady_clock::now() + 5000ms;
        while (Cooked() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return (m_Pty.PeerAttributes().c_lflag & (ICANON | ECHO | ISIG)) == 0;
    }

private:
    PtyPair m_Pty;
    int m_Fd = -1;
};

// An open session whose connection is proven: a byte it was given came out
// on the line.
class OpenSession {
public:
    explicit OpenSession(PtyPair& pty, std::vector<std::string> extra = {})
        : m_Tool(Args(pty, std::move(extra))) {
        m_Tool.Write("!");
        m_Connected = ReadLine(pty, 1) == "!";
    }
    bool Connected() const { return m_Connected; }
    ToolProcess& Tool() { return m_Tool; }
    ToolResult End() {
        m_Tool.CloseInput();
        return m_Tool.Wait();
    }

private:
    static std::vector<std::string> Args(PtyPair& pty, std::vector<std::string> extra) {
        std::vector<std::string> args = {"open", "--port", pty.SlavePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    ToolProcess m_Tool;
    bool m_Connected = false;
};

TEST(ToolOpen, CarriesKilobytesBothWaysUnchanged) {
    PtyPair pty;
    OpenSession session(pty, {"--baud", "115200"});
    ASSERT_TRUE(session.Connected());
    const std::string out = Pattern(6000, 1);
    const std::string in = Pattern(5000, 2);
    std::thread peer([&] { EXPECT_TRUE(pty.WriteAll(in.data(), in.size(), 5000ms)); });
    ASSERT_TRUE(session.Tool().Write(out));
    const std::string line = ReadLine(pty, out.size());
    peer.join();
    const ToolResult result = session.End();
    EXPECT_EQ(line.size(), out.size());
    EXPECT_TRUE(line == out) << "the line did not carry the input unchanged";
    EXPECT_EQ(result.out.size(), in.size());
    EXPECT_TRUE(result.out == in) << "standard output did not get the line's bytes unchanged";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "6001 bytes sent, 5000 bytes received, 0 errors; end of input"))
        << result.err;
}

// The answer comes only after the input has ended, as with a piped request.
TEST(ToolOpen, LingersForTheAnswerToAPipedRequest) {
    PtyPair pty;
    ToolProcess tool({"open", "--port", pty.SlavePath(), "--linger", "1500"});
    ASSERT_TRUE(tool.Write("ping\n"));
    tool.CloseInput();
    ASSERT_EQ(ReadLine(pty, 5), "ping\n");
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(pty.WriteAll("pong\n"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.out, "pong\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(ToolOpen, HexShowsWhatArrivesAsADump) {
    PtyPair pty;
    OpenSession session(pty, {"--hex"});
    ASSERT_TRUE(session.Connected());
    ASSERT_TRUE(pty.WriteAll(std::string("Hi\0\x7f\n", 5)));
    const ToolResult result = session.End();
    EXPECT_EQ(result.out, "00000000  48 69 00 7f 0a" + std::string(34, ' ') + "  |Hi...|\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(ToolOpen, EndsWithStatusOneWhenTheDeviceIsLost) {
    PtyPair pty;
    OpenSession session(pty);
    ASSERT_TRUE(session.Connected());
    pty.CloseMaster();
    const ToolResult result = session.Tool().Wait();  // input still open: only the loss can end it
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(Contains(result.err, "device lost (ReceivePacket: -94 SCF_ERR_NOTCONNECTED)")) << result.err;
}

TEST(ToolOpen, AtAKeyboardKeysGoOutAsTypedUntilAnEndKey) {
    for (const char* end : {"\x1d", "\x03"}) {
        PtyPair pty;
        Terminal terminal;
        ToolProcess tool({"open", "--port", pty.SlavePath()}, ToolSetup{terminal.Fd(), -1, {}});
        ASSERT_TRUE(terminal.BecomesRaw());
        ASSERT_TRUE(terminal.Pty().WriteAll("ab"));
        EXPECT_EQ(ReadLine(pty, 2), "ab") << "keys held back, as a cooked terminal holds a line";
        ASSERT_TRUE(terminal.Pty().WriteAll(std::string("c") + end + "d"));
        const ToolResult result = tool.Wait();
        EXPECT_EQ(pty.ReadFor(200ms), "c") << "the end key, or what followed it, went out";
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(Contains(result.err, "3 bytes sent, 0 bytes received, 0 errors; ended from the keyboard"))
            << result.err;
        EXPECT_TRUE(terminal.Cooked()) << "the terminal was not restored";
    }
}

TEST(ToolOpen, APortHeldByAnotherProgramIsNamedSo) {
    PtyPair pty;
    OpenSession holder(pty);
    ASSERT_TRUE(holder.Connected());
    const ToolResult second = RunTool({"open", "--port", pty.SlavePath()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(Contains(second.err, "held by another program")) << second.err;
    EXPECT_TRUE(Contains(second.err, "-97 SCF_ERR_OPEN, platform error 5 ERROR_ACCESS_DENIED")) << second.err;
    EXPECT_EQ(holder.End().exitCode, 0);
}

TEST(ToolSend, SendsAFileOrStandardInputWithoutProgressOffATerminal) {
    const std::string data = Pattern(3000, 3);
    TempFile file(data);
    for (bool fromFile : {true, false}) {
        PtyPair pty;
        std::vector<std::string> args = {"send", "--port", pty.SlavePath(), "--baud", "115200"};
        if (fromFile) args.insert(args.end(), {"--file", file.Path()});
        ToolProcess tool(args);
        if (!fromFile) tool.Write(data);
        tool.CloseInput();
        EXPECT_TRUE(ReadLine(pty, data.size()) == data) << (fromFile ? "file" : "standard input");
        const ToolResult result = tool.Wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(Contains(result.err, "serialscf: 3000 bytes sent in ")) << result.err;
        EXPECT_FALSE(Contains(result.err, "\r")) << "a progress bar on a pipe";
    }
}

TEST(ToolSend, ShowsProgressOnATerminal) {
    PtyPair pty;
    Terminal terminal;
    TempFile file(Pattern(4000, 4));
    ToolProcess tool({"send", "--port", pty.SlavePath(), "--file", file.Path(), "--baud", "38400"},
                     ToolSetup{-1, terminal.Fd(), {}});
    EXPECT_EQ(ReadLine(pty, 4000).size(), 4000u);
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.exitCode, 0);
    const std::string screen = terminal.Pty().ReadFor(300ms);
    for (const char* part : {"\r[#", "100%  3.9 KiB / 3.9 KiB", "KiB/s", "4000 bytes sent in "}) {
        EXPECT_TRUE(Contains(screen, part)) << part << " not in: " << screen;
    }
}

TEST(ToolDemo, EveryStepGivesTheExpectedResult) {
    const ToolResult result = RunTool({"demo"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The road in order, each step with its result and name.
    const char* road[] = {"GetSCF()",
                          "Connect(",
                          "1  SCF_SUCCESS",
                          "SendPacket(12 bytes",
                          "12  byte count",
                          "-88  SCF_ERR_NODATA",
                          "far end hangs up",
                          "-94  SCF_ERR_NOTCONNECTED",
                          "isConnected() false",
                          "ReleseSCF(",
                          "all 9 steps gave the expected result"};
    std::size_t at = 0;
    for (const char* step : road) {
        at = result.out.find(step, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << result.out;
    }
    EXPECT_FALSE(Contains(result.out, "FAILED")) << result.out;
}

struct Failure {
    std::vector<std::string> args;
    std::vector<std::string> said;  // what standard error must name
    ToolSetup setup = {};
};

TEST(ToolErrors, NameTheCauseWithStatusOne) {
    TempFile regular("not a port");
    const Failure cases[] = {
        {{"open", "--port", kNoSuchPort},
         {"cannot open " + kNoSuchPort, "no such port", "-97 SCF_ERR_OPEN", "ERROR_FILE_NOT_FOUND"}},
        {{"send", "--port", regular.Path()},
         {"not a serial device", "-97 SCF_ERR_OPEN", "ERROR_NOT_SUPPORTED"}},
        {{"send", "--port", kNoSuchPort, "--file", "/nonexistent/file"}, {"cannot read /nonexistent/file"}},
        {{"demo", "--plugin", "/nonexistent/libSerialSCF.so"}, {"cannot load the transport plug-in"}},
        {{"demo"},
         {"cannot load the transport plug-in: /nonexistent/lib.so"},
         ToolSetup{-1, -1, "/nonexistent/lib.so"}},
    };
    for (const Failure& c : cases) {
        const ToolResult result = RunTool(c.args, c.setup);
        EXPECT_EQ(result.exitCode, 1) << c.args[0] << ": " << result.err;
        for (const std::string& part : c.said) EXPECT_TRUE(Contains(result.err, part)) << result.err;
    }
}

TEST(ToolErrors, BadUsageIsStatusTwoWithAUsageLine) {
    const Failure cases[] = {
        {{}, {"usage: serialscf demo|open|send|list"}},
        {{"frobnicate"}, {"usage: serialscf demo|open|send|list"}},
        {{"open"}, {"--port is required", "usage: serialscf open --port PATH"}},
        {{"open", "--port", kNoSuchPort, "--baud", "0"}, {"speed '0'", "usage: serialscf open"}},
        {{"open", "--port", kNoSuchPort, "--bytesize", "9"}, {"data bits '9'", "usage: serialscf open"}},
        {{"send", "--port", kNoSuchPort, "--parity", "sometimes"},
         {"parity 'sometimes'", "usage: serialscf send"}},
        {{"open", "--port", kNoSuchPort, "--stopbits", "3"}, {"stop bits '3'", "usage: serialscf open"}},
        {{"open", "--port", kNoSuchPort, "--linger", "-1"}, {"usage: serialscf open"}},
        {{"send", "--port", kNoSuchPort, "--colour"}, {"--colour", "usage: serialscf send"}},
    };
    for (const Failure& c : cases) {
        const ToolResult result = RunTool(c.args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        for (const std::string& part : c.said) EXPECT_TRUE(Contains(result.err, part)) << result.err;
    }
}

TEST(ToolHelp, EachCommandDescribesItsOptions) {
    const Failure cases[] = {
        {{"--help"}, {"demo", "open", "send", "list"}},
        {{"demo", "--help"}, {"--port", "--plugin"}},
        {{"open", "--help"},
         {"--port", "--baud", "--bytesize", "--parity", "--stopbits", "--hex", "--linger"}},
        {{"send", "--help"}, {"--port", "--file", "--baud"}},
        {{"list", "--help"}, {"serial ports"}},
    };
    for (const Failure& c : cases) {
        const ToolResult result = RunTool(c.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        for (const std::string& part : c.said) EXPECT_TRUE(Contains(result.out, part)) << result.out;
    }
}

TEST(ToolList, PrintsOneDevicePathALine) {
    const ToolResult result = RunTool({"list"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
}

}  // namespace
