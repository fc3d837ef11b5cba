// The built serialscf against pseudo-terminal pairs, run as a user runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "NamedCases.h"
#include "PtyPair.h"
#include "ToolProcess.h"

using scftest::PtyPair;
using scftest::RunTool;
using scftest::ToolProcess;
using scftest::ToolResult;
using scftest::ToolSetup;
using namespace std::chrono_literals;

namespace {

// A path where no device is expected. The usage tests name it too: an attempt to open it ends with
// status 1, so their status 2 shows that the arguments were refused before the port was touched.
const std::string kNoSuchPort = "/dev/serialscf-no-such-port";

// A descriptor of -1 leaves that stream on its ToolProcess pipe, so Streams(-1, fd) puts only
// standard error on the terminal. With an empty plugin, SERIALSCF_PLUGIN is removed from the
// child's environment rather than set to nothing.
ToolSetup Streams(int terminalInput, int terminalError, std::string plugin = {}) {
    ToolSetup setup;
    setup.m_TerminalInput = terminalInput;
    setup.m_TerminalError = terminalError;
    setup.m_Plugin = std::move(plugin);
    return setup;
}

// Every byte value, the session's own keys (Ctrl-C, Ctrl-]) and line ends
// among them: from a pipe they are data like any other.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    // 7 is odd, so each aligned block of 256 bytes has every value once, and i / 256 shifts the
    // next block by one, so that a lost or repeated block shows. With seed 1, byte 0 is 1, byte 1
    // is 8 and byte 256 is 1792 + 1 + 1 = 1794, which is 2 after the mask. The whole pattern
    // repeats after 65536 bytes.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + seed + i / 256) & 0xFF);
    return data;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What the program sends on the line. Until it has opened the port, the
// master side reads as hung up, so an empty read is tried again.
std::string ReadLine(PtyPair& pty, std::size_t count, std::chrono::milliseconds timeout = 10000ms) {
    // One deadline covers the whole read, however many pieces it comes in. When it passes, the
    // result is shorter than `count`, which callers see by comparing it. A `count` of 0 returns at
    // once without touching the line; table rows that expect nothing on the line rely on that.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string data;
    while (data.size() < count && std::chrono::steady_clock::now() < deadline) {
        // Only the missing bytes are asked for, so what follows them stays on the line for a later
        // read. The short slice of 100 ms lets the loop look at its own deadline often.
        const std::string got = pty.ReadExactly(count - data.size(), 100ms);
        if (got.empty()) std::this_thread::sleep_for(5ms);
        data += got;
    }
    return data;
}

class TempFile {
public:
    explicit TempFile(const std::string& contents) {
        // mkstemp writes the unique name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/serialscf-test-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        close(fd);
        m_Path = pattern;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so a
        // program started after the constructor finds the whole contents.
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
    // The settings are made before any test starts the program, so they are the state it finds and
    // has to bring back. Cooked() tests three of these local flags again at the end.
    Terminal() {
        termios cooked = m_Pty.PeerAttributes();
        cooked.c_iflag |= ICRNL | IXON;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        m_Pty.SetPeerAttributes(cooked);
        // O_NOCTTY keeps the test process from taking this as its controlling terminal; with a
        // job, JobShell claims it for its own session. The child gets the terminal through dup2,
        // whose copy does not carry O_CLOEXEC.
        m_Fd = open(m_Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Terminal() { close(m_Fd); }

    int Fd() const { return m_Fd; }
    PtyPair& Pty() { return m_Pty; }
    // True only with all three flags set. It is not the opposite of raw: with one flag cleared,
    // the terminal is neither.
    bool Cooked() const {
        return (m_Pty.PeerAttributes().c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
    }
    // Polls for up to 5 s until the terminal is no longer cooked, then asks for all three flags to
    // be clear. If the program cleared ICANON alone, the loop would end at once and the result
    // would be false.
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
    // Gives the program one byte and waits up to 10 s to see it on the line. Tests must allow for
    // that byte: it is in the count of bytes sent, and it is shown when the session echoes.
    explicit OpenSession(PtyPair& pty, std::vector<std::string> extra = {})
        : m_Tool(Args(pty, std::move(extra))) {
        // No wait for the program's start is needed: the pipe holds the byte until the port is
        // open and the input is read.
        m_Tool.Write("!");
        m_Connected = ReadLine(pty, 1) == "!";
    }
    bool Connected() const { return m_Connected; }
    ToolProcess& Tool() { return m_Tool; }
    // The input has to be closed before the wait. A session still waiting for input would
    // otherwise run to the timeout of Wait(), be killed there and give the exit code -1.
    ToolResult End() {
        m_Tool.CloseInput();
        return m_Tool.Wait();
    }

private:
    // Static, because it runs in the initialiser of m_Tool, before the object is complete. The
    // extra options go behind the port.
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
    // The far end writes from a thread of its own so that both directions are busy at once, and
    // neither has to wait until the other has been emptied.
    std::thread peer([&] { EXPECT_TRUE(pty.WriteAll(in.data(), in.size(), 5000ms)); });
    ASSERT_TRUE(session.Tool().Write(out));
    const std::string line = ReadLine(pty, out.size());
    // Joined before the session ends: closing the input while the far end is still writing could
    // end the session before the last bytes are in.
    peer.join();
    const ToolResult result = session.End();
    EXPECT_EQ(line.size(), out.size());
    // Compared with == inside EXPECT_TRUE so that a failure does not print kilobytes of binary
    // data; the sizes are compared apart, which tells a loss from a change.
    EXPECT_TRUE(line == out) << "the line did not carry the input unchanged";
    EXPECT_EQ(result.m_Out.size(), in.size());
    EXPECT_TRUE(result.m_Out == in) << "standard output did not get the line's bytes unchanged";
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    // 6001 is the 6000 bytes of the pattern and the "!" with which OpenSession proved the
    // connection.
    EXPECT_TRUE(Contains(result.m_Err, "6001 bytes sent, 5000 bytes received, 0 errors; end of input"))
        << result.m_Err;
}

// The answer comes only after the input has ended, as with a piped request.
TEST(ToolOpen, LingersForTheAnswerToAPipedRequest) {
    PtyPair pty;
    ToolProcess tool({"open", "--port", pty.SlavePath(), "--linger", "1500"});
    ASSERT_TRUE(tool.Write("ping\n"));
    tool.CloseInput();
    ASSERT_EQ(ReadLine(pty, 5), "ping\n");
    // The request has been read from the line and the input is closed, so the answer comes about
    // 200 ms into the 1500 ms that the session lingers. An answer sent at once would not show that
    // the session stays after its input has ended.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(pty.WriteAll("pong\n"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_Out, "pong\n");
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
}

TEST(ToolOpen, HexShowsWhatArrivesAsADump) {
    PtyPair pty;
    OpenSession session(pty, {"--hex"});
    ASSERT_TRUE(session.Connected());
    // The length is given because the data has a null byte: without it the string would stop after
    // "Hi".
    ASSERT_TRUE(pty.WriteAll(std::string("Hi\0\x7f\n", 5)));
    const ToolResult result = session.End();
    // The five bytes take 14 characters, and the 34 spaces fill the hex column up to 48, so that
    // the text column stands where it would in a full row. The null byte, 0x7f and the line feed
    // are shown as dots.
    EXPECT_EQ(result.m_Out, "00000000  48 69 00 7f 0a" + std::string(34, ' ') + "  |Hi...|\n");
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
}

TEST(ToolOpen, EndsWithStatusOneWhenTheDeviceIsLost) {
    PtyPair pty;
    OpenSession session(pty);
    ASSERT_TRUE(session.Connected());
    // Nothing is being sent at this point, so the loss has to be noticed by the receiving side.
    // That is why the message expected below names ReceivePacket.
    pty.CloseMaster();
    const ToolResult result = session.Tool().Wait();  // input still open: only the loss can end it
    EXPECT_EQ(result.m_ExitCode, 1);
    EXPECT_TRUE(Contains(result.m_Err, "device lost (ReceivePacket: -94 SCF_ERR_NOTCONNECTED)"))
        << result.m_Err;
}

struct EndKey {
    const char* m_Name;
    const char* m_Key;
};

// GoogleTest finds this overload through the type's namespace and uses it to print the parameter;
// without it a failure would show the raw bytes of the struct. The other parameter types here have
// one for the same reason.
void PrintTo(const EndKey& test, std::ostream* out) { *out << test.m_Name; }

class ToolOpenEndKey : public ::testing::TestWithParam<EndKey> {};

TEST_P(ToolOpenEndKey, AtAKeyboardKeysGoOutAsTypedUntilAnEndKey) {
    PtyPair pty;
    Terminal terminal;
    ToolProcess tool({"open", "--port", pty.SlavePath()}, Streams(terminal.Fd(), -1));
    // Typing has to wait for raw mode: in the cooked terminal "ab" would be held for a line end,
    // and the checks below would test the terminal driver and not the program.
    ASSERT_TRUE(terminal.BecomesRaw());
    ASSERT_TRUE(terminal.Pty().WriteAll("ab"));
    EXPECT_EQ(ReadLine(pty, 2), "ab") << "keys held back, as a cooked terminal holds a line";
    // The end key is written together with a key before it and one after it, so the program may
    // get all three in one read. "c" must still go out, and neither the end key nor "d" may, which
    // makes 3 bytes sent with "ab".
    ASSERT_TRUE(terminal.Pty().WriteAll(std::string("c") + GetParam().m_Key + "d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(pty.ReadFor(200ms), "c") << "the end key, or what followed it, went out";
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "3 bytes sent, 0 bytes received, 0 errors; ended from the keyboard"))
        << result.m_Err;
    EXPECT_TRUE(terminal.Cooked()) << "the terminal was not restored";
}

INSTANTIATE_TEST_SUITE_P(Keys, ToolOpenEndKey,
                         ::testing::Values(EndKey{"Ctrl-] the end key", "\x1d"},
                                           EndKey{"Ctrl-C an interrupt", "\x03"}),
                         scftest::CaseName());

TEST(ToolOpen, APortHeldByAnotherProgramIsNamedSo) {
    PtyPair pty;
    OpenSession holder(pty);
    // The first session must be proven to have the port before the second program starts;
    // otherwise the two would race for it and either could be refused.
    ASSERT_TRUE(holder.Connected());
    const ToolResult second = RunTool({"open", "--port", pty.SlavePath()});
    EXPECT_EQ(second.m_ExitCode, 1);
    EXPECT_TRUE(Contains(second.m_Err, "held by another program")) << second.m_Err;
    EXPECT_TRUE(Contains(second.m_Err, "-97 SCF_ERR_OPEN, platform error 5 ERROR_ACCESS_DENIED"))
        << second.m_Err;
    // The refused attempt must leave the first session working: it still ends normally when its
    // input is closed.
    EXPECT_EQ(holder.End().m_ExitCode, 0);
}

struct SendInput {
    const char* m_Name;
    bool m_FromFile;  // --file, else standard input
};

void PrintTo(const SendInput& test, std::ostream* out) { *out << test.m_Name; }

class ToolSendInput : public ::testing::TestWithParam<SendInput> {};

TEST_P(ToolSendInput, SendsAFileOrStandardInputWithoutProgressOffATerminal) {
    const bool fromFile = GetParam().m_FromFile;
    const std::string data = Pattern(3000, 3);
    TempFile file(data);
    PtyPair pty;
    std::vector<std::string> args = {"send", "--port", pty.SlavePath(), "--baud", "115200"};
    if (fromFile) args.insert(args.end(), {"--file", file.Path()});
    ToolProcess tool(args);
    // With a file, nothing is written to standard input, and it is closed all the same. There is
    // no proving byte here as in OpenSession, so the count expected below is exactly 3000.
    if (!fromFile) tool.Write(data);
    tool.CloseInput();
    EXPECT_TRUE(ReadLine(pty, data.size()) == data) << (fromFile ? "file" : "standard input");
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "serialscf: 3000 bytes sent in ")) << result.m_Err;
    // A carriage return is how the progress bar is redrawn in place, so its absence shows that no
    // bar was drawn. ShowsProgressOnATerminal looks for the same mark the other way round.
    EXPECT_FALSE(Contains(result.m_Err, "\r")) << "a progress bar on a pipe";
}

INSTANTIATE_TEST_SUITE_P(Inputs, ToolSendInput,
                         ::testing::Values(SendInput{"a file", true}, SendInput{"standard input", false}),
                         scftest::CaseName());

TEST(ToolSend, ShowsProgressOnATerminal) {
    PtyPair pty;
    Terminal terminal;
    TempFile file(Pattern(4000, 4));
    ToolProcess tool({"send", "--port", pty.SlavePath(), "--file", file.Path(), "--baud", "38400"},
                     Streams(-1, terminal.Fd()));
    EXPECT_EQ(ReadLine(pty, 4000).size(), 4000u);
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0);
    // Standard error is the terminal here, so the text is read from the master side and not from
    // result.m_Err. The terminal also turns line feeds into "\r\n", which is why a bar is
    // recognised by "\r[#" and not by a carriage return alone. 4000 bytes are 4000 / 1024 = 3.9
    // KiB.
    const std::string screen = terminal.Pty().ReadFor(300ms);
    for (const char* part : {"\r[#", "100%  3.9 KiB / 3.9 KiB", "KiB/s", "4000 bytes sent in "}) {
        EXPECT_TRUE(Contains(screen, part)) << part << " not in: " << screen;
    }
}

TEST(ToolDemo, EveryStepGivesTheExpectedResult) {
    const ToolResult result = RunTool({"demo"});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Out << result.m_Err;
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
        // Each search starts where the previous step was found, so the steps must come in this
        // order, with other text allowed between them. A neighbour whose text began with the same
        // words would match the same place again.
        at = result.m_Out.find(step, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << result.m_Out;
    }
    EXPECT_FALSE(Contains(result.m_Out, "FAILED")) << result.m_Out;
}

// One row type for three suites. ToolErrors and ToolUsage look for m_Said on standard error,
// ToolHelp on standard output. Only ToolErrors passes m_Setup on to the program, so setting it in
// a row of the other two has no effect.
struct Failure {
    const char* m_Name;
    std::vector<std::string> m_Args;
    std::vector<std::string> m_Said;  // what the program must name
    ToolSetup m_Setup = {};
};

void PrintTo(const Failure& test, std::ostream* out) { *out << test.m_Name; }

// `mark` in the arguments stands for what the test made: a file, a port.
std::vector<std::string> Filled(std::vector<std::string> args, const std::string& mark,
                                const std::string& value) {
    // The rows of a table are written before the test has its file or pseudo-terminal, so they
    // hold a mark that is replaced when the test runs. Only an argument equal to the mark as a
    // whole is replaced, not one that merely contains it.
    for (std::string& arg : args) {
        if (arg == mark) arg = value;
    }
    return args;
}

class ToolErrors : public ::testing::TestWithParam<Failure> {};

TEST_P(ToolErrors, NameTheCauseWithStatusOne) {
    const Failure& c = GetParam();
    TempFile regular("not a port");
    // The file is made for every row, though only a row with "@regular" uses it. The message below
    // reads m_Args[0], so a row of this suite needs at least one argument.
    const ToolResult result = RunTool(Filled(c.m_Args, "@regular", regular.Path()), c.m_Setup);
    EXPECT_EQ(result.m_ExitCode, 1) << c.m_Args[0] << ": " << result.m_Err;
    for (const std::string& part : c.m_Said) EXPECT_TRUE(Contains(result.m_Err, part)) << result.m_Err;
}

// The row with the unreadable input file also names a port that does not exist, yet expects the
// file to be named: the input is checked before the port is opened. The last two rows reach the
// plug-in by the two ways there are to name it, the option and the variable.
INSTANTIATE_TEST_SUITE_P(
    Causes, ToolErrors,
    ::testing::Values(Failure{"no such port",
                              {"open", "--port", kNoSuchPort},
                              {"cannot open " + kNoSuchPort, "no such port", "-97 SCF_ERR_OPEN",
                               "ERROR_FILE_NOT_FOUND"}},
                      Failure{"a regular file as the port",
                              {"send", "--port", "@regular"},
                              {"not a serial device", "-97 SCF_ERR_OPEN", "ERROR_NOT_SUPPORTED"}},
                      Failure{"an input file that cannot be read",
                              {"send", "--port", kNoSuchPort, "--file", "/nonexistent/file"},
                              {"cannot read /nonexistent/file"}},
                      Failure{"a plug-in option that names nothing",
                              {"demo", "--plugin", "/nonexistent/libSerialSCF.so"},
                              {"cannot load the transport plug-in"}},
                      Failure{"a plug-in variable that names nothing",
                              {"demo"},
                              {"cannot load the transport plug-in: /nonexistent/lib.so"},
                              Streams(-1, -1, "/nonexistent/lib.so")}),
    scftest::CaseName());

class ToolUsage : public ::testing::TestWithParam<Failure> {};

TEST_P(ToolUsage, BadUsageIsStatusTwoWithAUsageLine) {
    const ToolResult result = RunTool(GetParam().m_Args);
    EXPECT_EQ(result.m_ExitCode, 2) << result.m_Err;
    // The usage line itself is checked only where a row lists it; the other rows check that the
    // mistake is named.
    for (const std::string& part : GetParam().m_Said)
        EXPECT_TRUE(Contains(result.m_Err, part)) << result.m_Err;
}

// Many rows sit just past a limit or look like a valid number: 600001 is one above the highest
// linger, 0x10 and 1e3 are numbers only to a more lenient reader, and 5s starts with a digit. The
// row with two mistakes gives a bad linger before a bad mapping and expects the linger to be
// named.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, ToolUsage,
    ::testing::Values(
        Failure{"no command", {}, {"usage: serialscf demo|open|send|list"}},
        Failure{"unknown command", {"frobnicate"}, {"usage: serialscf demo|open|send|list"}},
        Failure{"no port", {"open"}, {"--port is required", "usage: serialscf open --port PATH"}},
        Failure{"speed zero",
                {"open", "--port", kNoSuchPort, "--baud", "0"},
                {"speed '0'", "usage: serialscf open"}},
        Failure{"nine data bits",
                {"open", "--port", kNoSuchPort, "--bytesize", "9"},
                {"data bits '9'", "usage: serialscf open"}},
        Failure{"unknown parity",
                {"send", "--port", kNoSuchPort, "--parity", "sometimes"},
                {"parity 'sometimes'", "usage: serialscf send"}},
        Failure{"three stop bits",
                {"open", "--port", kNoSuchPort, "--stopbits", "3"},
                {"stop bits '3'", "usage: serialscf open"}},
        Failure{"negative linger",
                {"open", "--port", kNoSuchPort, "--linger", "-1"},
                {"--linger '-1' is not a number", "usage: serialscf open"}},
        Failure{"hexadecimal linger",
                {"open", "--port", kNoSuchPort, "--linger", "0x10"},
                {"--linger '0x10' is not a number"}},
        Failure{"linger with an exponent",
                {"open", "--port", kNoSuchPort, "--linger", "1e3"},
                {"--linger '1e3' is not a number"}},
        Failure{"linger above ten minutes",
                {"open", "--port", kNoSuchPort, "--linger", "600001"},
                {"--linger '600001' is above 600000"}},
        Failure{"hexadecimal speed",
                {"send", "--port", kNoSuchPort, "--baud", "0x2580"},
                {"speed '0x2580' is not a number"}},
        Failure{"one and a half stop bits with eight data bits",
                {"open", "--port", kNoSuchPort, "--stopbits", "1.5"},
                {"stop bits '1.5' need --bytesize 5"}},
        Failure{"reconnect timeout with a unit",
                {"open", "--port", kNoSuchPort, "--reconnect", "--reconnect-timeout", "5s"},
                {"--reconnect-timeout '5s' is not a number"}},
        Failure{"reconnect timeout without reconnect",
                {"open", "--port", kNoSuchPort, "--reconnect-timeout", "5"},
                {"--reconnect-timeout requires --reconnect"}},
        Failure{"empty reconnect timeout",
                {"open", "--port", kNoSuchPort, "--reconnect", "--reconnect-timeout", ""},
                {"--reconnect-timeout '' is not a number"}},
        Failure{"the first of two mistakes named",
                {"open", "--port", kNoSuchPort, "--linger", "x", "--imap", "foo"},
                {"--linger 'x' is not a number"}},
        Failure{"unknown input mapping",
                {"open", "--port", kNoSuchPort, "--imap", "crlf,lfcr"},
                {"--imap 'lfcr' is not crlf, crcrlf"}},
        Failure{"output mapping in capitals",
                {"open", "--port", kNoSuchPort, "--omap", "CRLF"},
                {"--omap 'CRLF' is not crlf, crcrlf"}},
        Failure{"hex with timestamps",
                {"open", "--port", kNoSuchPort, "--hex", "--timestamp"},
                {"--hex excludes --timestamp"}},
        Failure{"empty log path", {"open", "--port", kNoSuchPort, "--log", ""}, {"--log: is empty"}},
        Failure{"empty port", {"demo", "--port", ""}, {"--port: is empty", "usage: serialscf demo"}},
        Failure{"empty plug-in", {"demo", "--plugin", ""}, {"--plugin: is empty", "usage: serialscf demo"}},
        Failure{"empty file", {"send", "--port", kNoSuchPort, "--file", ""}, {"--file: is empty"}},
        Failure{"unknown option",
                {"send", "--port", kNoSuchPort, "--colour"},
                {"--colour", "usage: serialscf send"}}),
    scftest::CaseName());

class ToolHelp : public ::testing::TestWithParam<Failure> {};

// Help that was asked for is a result and not an error: it is expected on standard output with
// status 0, while the usage line after a mistake goes to standard error with status 2.
TEST_P(ToolHelp, EachCommandDescribesItsOptions) {
    const ToolResult result = RunTool(GetParam().m_Args);
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    for (const std::string& part : GetParam().m_Said)
        EXPECT_TRUE(Contains(result.m_Out, part)) << result.m_Out;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolHelp,
    ::testing::Values(Failure{"the program", {"--help"}, {"demo", "open", "send", "list"}},
                      Failure{"demo", {"demo", "--help"}, {"--port", "--plugin"}},
                      Failure{"open",
                              {"open", "--help"},
                              {"--port", "--baud", "--bytesize", "--parity", "--stopbits", "--hex",
                               "--linger", "--timestamp", "--log", "--echo", "--imap", "--omap",
                               "--reconnect", "--reconnect-timeout"}},
                      Failure{"send", {"send", "--help"}, {"--port", "--file", "--baud"}},
                      Failure{"list", {"list", "--help"}, {"serial ports"}}),
    scftest::CaseName());

TEST(ToolList, PrintsOneDevicePathALine) {
    const ToolResult result = RunTool({"list"});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    std::istringstream lines(result.m_Out);
    // rfind with position 0 can match only at the start, so this tests for a prefix. On a machine
    // without serial ports an empty list has no lines to check, and the test passes.
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
}

// What a failed send leaves known: the bytes of the sends before it are
// confirmed, and only the failed chunk is in doubt.
struct SendOutcome {
    unsigned long long m_Confirmed = 0;
    // The size of the chunk whose send failed: from none to all of it may have reached the line.
    unsigned long long m_InDoubt = 0;
};

// Finds the outcome anywhere in the error text. "8192 bytes confirmed sent; of the next 4096, any
// number" gives {8192, 4096}. Without such a sentence the result is empty, so a test can tell a
// missing report from a report of zero.
std::optional<SendOutcome> ParseSendOutcome(const std::string& err) {
    std::smatch match;
    if (!std::regex_search(err, match,
                           std::regex("(\\d+) bytes confirmed sent; of the next (\\d+), any number"))) {
        return std::nullopt;
    }
    return SendOutcome{std::stoull(match[1]), std::stoull(match[2])};
}

// Both causes carry the same SCF_ERR_SEND. The platform error tells them apart, 995 for a stall
// and 109 for a lost device, so the texts are compared with their numbers.
const char kStalled[] =
    "the device took no byte within the write wait (stalled, or held by flow control) (SendPacket: -95 "
    "SCF_ERR_SEND, platform error 995 ERROR_OPERATION_ABORTED)";
const char kKilled[] = "device lost (SendPacket: -95 SCF_ERR_SEND, platform error 109 ERROR_BROKEN_PIPE)";

struct FailedSend {
    const char* m_Name;
    const char* m_Command;
    bool m_PeerKilled;  // else it stops reading, for longer than the write wait
    const char* m_Cause;
};

void PrintTo(const FailedSend& test, std::ostream* out) { *out << test.m_Name; }

class ToolPipedSendFailure : public ::testing::TestWithParam<FailedSend> {};

// The far end stops taking bytes in the middle of a transfer from a pipe or a
// file: the run ends at the first failed send, with no hole in what arrived.
TEST_P(ToolPipedSendFailure, EndsTheRunWithWhatIsKnownOfTheBytesAndTheCause) {
    const FailedSend& c = GetParam();
    // Much more than the line holds unread, so that the transfer is still going when the far end
    // stops taking bytes.
    const std::string data = Pattern(400000, 5);
    TempFile file(data);
    PtyPair pty;
    std::vector<std::string> args = {c.m_Command, "--port", pty.SlavePath(), "--baud", "4000000"};
    if (std::string(c.m_Command) == "send") args.insert(args.end(), {"--file", file.Path()});
    ToolProcess tool(args);
    // The data does not fit in the pipe, so writing it blocks for as long as the program is
    // stalled; in this thread it does not keep the test from Wait(). For "send" the thread has
    // nothing to do, since the data comes from the file.
    std::thread feeder([&] {
        if (std::string(c.m_Command) == "open") tool.Write(data);  // fails once the program has ended
    });
    std::string arrived;
    if (c.m_PeerKilled) {
        // Reading 8192 bytes first puts the loss in the middle of the transfer. Closing at once
        // could take the device away before the program has opened it or sent anything.
        arrived = ReadLine(pty, 8192);
        pty.CloseMaster();
    }
    // The timeout is longer than the usual 10 s because the program first has to wait out its own
    // write wait.
    const ToolResult result = tool.Wait(30000ms);
    // The stalled line is read only after the program has ended: reading earlier would make room
    // and undo the stall.
    if (!c.m_PeerKilled) arrived = pty.ReadFor(500ms);
    // The feeder can be joined only now. It may be blocked in Write() until the program's end
    // closes the reading side of the pipe, which makes the write fail.
    feeder.join();
    EXPECT_EQ(result.m_ExitCode, 1) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, std::string("send failed: ") + c.m_Cause)) << result.m_Err;
    const std::optional<SendOutcome> outcome = ParseSendOutcome(result.m_Err);
    ASSERT_TRUE(outcome) << result.m_Err;
    EXPECT_GT(outcome->m_InDoubt, 0u);
    // Once the master side is closed, what it had not read is gone, so the bytes that arrived
    // cannot be compared with the report.
    if (c.m_PeerKilled) return;
    // What arrived must be a prefix of the data: bytes sent after a failed chunk would leave a gap
    // and shift the rest.
    EXPECT_TRUE(arrived == data.substr(0, arrived.size())) << "a hole in what arrived";
    // The count that arrived must lie between the confirmed bytes and those plus the chunk in
    // doubt. With 8192 confirmed and 4096 in doubt, 8192 to 12288 would be accepted.
    EXPECT_GE(arrived.size(), outcome->m_Confirmed) << "bytes said to be sent did not arrive";
    EXPECT_LE(arrived.size(), outcome->m_Confirmed + outcome->m_InDoubt) << "more arrived than was said";
}

INSTANTIATE_TEST_SUITE_P(Ends, ToolPipedSendFailure,
                         ::testing::Values(FailedSend{"send with the peer stalled", "send", false, kStalled},
                                           FailedSend{"open with the peer stalled", "open", false, kStalled},
                                           FailedSend{"send with the peer killed", "send", true, kKilled}),
                         scftest::CaseName());

// At a keyboard a failed send is reported and the session goes on: the user
// sees it and decides.
TEST(ToolSendFailure, AtAKeyboardIsReportedAndTheSessionGoesOn) {
    PtyPair pty;
    Terminal terminal;
    ToolProcess tool({"open", "--port", pty.SlavePath(), "--baud", "4000000"}, Streams(terminal.Fd(), -1));
    ASSERT_TRUE(terminal.BecomesRaw());
    const std::string keys(60000, 'k');  // more than the line's far end holds unread
    std::atomic<bool> typed{false};
    // Typing this much blocks once the program stops reading keys, so it runs beside the main
    // test, which has to wait for the error and then read the line to let things move again.
    std::thread typist([&] {
        terminal.Pty().WriteAll(keys.data(), keys.size(), 60000ms);
        typed = true;
    });
    // Nothing reads the line until this error has come; that is what makes the stall last longer
    // than the write wait.
    EXPECT_TRUE(tool.WaitForError(std::string("send failed: ") + kStalled, 20000ms));
    std::string line;
    // One deadline for both loops below: letting the typist finish and finding the "z" must take
    // no more than 20 s together.
    const auto deadline = std::chrono::steady_clock::now() + 20000ms;
    while (!typed && std::chrono::steady_clock::now() < deadline) line += pty.ReadFor(100ms);
    typist.join();
    // The earlier keys are all "k", so a "z" on the line can only be this key, typed after the
    // failed send. It must also be the last byte there.
    ASSERT_TRUE(terminal.Pty().WriteAll("z"));
    while (line.find('z') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        line += pty.ReadFor(100ms);
    }
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), 'z') << "the session did not go on";
    // The user's own end is a success: the failure was reported when it came.
    ASSERT_TRUE(terminal.Pty().WriteAll("\x1d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "1 errors; ended from the keyboard")) << result.m_Err;
}

struct ClosedStreams {
    const char* m_Name;
    std::vector<int> m_Closed;
    const char* m_Command;
    int m_Status;
    // Null in the rows that close descriptor 2: nothing can be read from a closed standard error.
    const char* m_Said;  // on standard error, when it is open
};

void PrintTo(const ClosedStreams& test, std::ostream* out) { *out << test.m_Name; }

class ToolStreams : public ::testing::TestWithParam<ClosedStreams> {};

// A program started without its standard streams must not open the port on
// one of them, nor hang on a closed input, nor show what arrives to nothing.
TEST_P(ToolStreams, ClosedStandardDescriptorsAreNeverThePort) {
    const ClosedStreams& c = GetParam();
    const std::string data = Pattern(2000, 6);
    TempFile file(data);
    PtyPair pty;
    std::vector<std::string> args = {c.m_Command, "--port", pty.SlavePath(), "--baud", "115200"};
    if (std::string(c.m_Command) == "send") args.insert(args.end(), {"--file", file.Path()});
    ToolSetup setup;
    // A newly opened file gets the lowest free descriptor. With 0, 1 and 2 closed, the first files
    // the program opens would become its standard streams, and a message meant for standard error
    // could then go out on the port.
    setup.m_Closed = c.m_Closed;
    ToolProcess tool(args, setup);
    const std::string expected = std::string(c.m_Command) == "send" ? data : "";
    // One byte more than expected is asked for, so that a stray byte on the line is caught. When
    // all is well that byte does not come, and the read takes the full second.
    const std::string line = ReadLine(pty, expected.size() + 1, 1000ms);
    // The test does not close the input first: each of these runs has to end by itself, or Wait()
    // kills it and the exit code is -1.
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, c.m_Status) << result.m_Err;
    EXPECT_TRUE(line == expected) << "the line got: " << line.substr(expected.size());
    if (c.m_Said != nullptr) {
        EXPECT_TRUE(Contains(result.m_Err, c.m_Said)) << result.m_Err;
    }
}

// "send" shows nothing on standard output and works without it, so it succeeds with all three
// closed. "open" has nowhere to show what arrives when its output is closed and refuses with
// status 2, while a closed input counts as one that has ended.
INSTANTIATE_TEST_SUITE_P(
    Closed, ToolStreams,
    ::testing::Values(ClosedStreams{"send with all three closed", {0, 1, 2}, "send", 0, nullptr},
                      ClosedStreams{"open with all three closed", {0, 1, 2}, "open", 2, nullptr},
                      ClosedStreams{
                          "open with output closed", {1}, "open", 2, "serialscf: standard output is closed"},
                      ClosedStreams{"open with input closed",
                                    {0},
                                    "open",
                                    0,
                                    "0 bytes sent, 0 bytes received, 0 errors; end of input"}),
    scftest::CaseName());

struct BrokenPlugin {
    const char* m_Name;
    std::vector<std::string> m_Args;  // "@port" stands for the test's port
    const char* m_Said;               // on standard error, or for demo on standard output
};

void PrintTo(const BrokenPlugin& test, std::ostream* out) { *out << test.m_Name; }

class ToolBrokenPlugin : public ::testing::TestWithParam<BrokenPlugin> {};

TEST_P(ToolBrokenPlugin, AFailingGetScfIsNamedWithStatusOne) {
    const BrokenPlugin& c = GetParam();
    PtyPair pty;
    const ToolResult result = RunTool(Filled(c.m_Args, "@port", pty.SlavePath()));
    EXPECT_EQ(result.m_ExitCode, 1) << c.m_Args[0] << " " << c.m_Args.back() << ": " << result.m_Out
                                    << result.m_Err;
    // Both streams are searched, because demo reports its steps on standard output and the other
    // commands report on standard error.
    EXPECT_TRUE(Contains(result.m_Out + result.m_Err, c.m_Said)) << result.m_Out << result.m_Err;
}

// In the throwing rows, the text after "GetSCF: " is the message of the exception in
// ThrowingPlugin.cpp, so the two must be changed together. The demo rows have no "@port" and go
// through Filled() unchanged.
INSTANTIATE_TEST_SUITE_P(
    Plugins, ToolBrokenPlugin,
    ::testing::Values(BrokenPlugin{"open, null",
                                   {"open", "--port", "@port", "--plugin", SERIALSCF_NULL_PLUGIN},
                                   "GetSCF returned null"},
                      BrokenPlugin{"send, null",
                                   {"send", "--port", "@port", "--plugin", SERIALSCF_NULL_PLUGIN},
                                   "GetSCF returned null"},
                      BrokenPlugin{
                          "demo, null", {"demo", "--plugin", SERIALSCF_NULL_PLUGIN}, "GetSCF returned null"},
                      BrokenPlugin{"open, throwing",
                                   {"open", "--port", "@port", "--plugin", SERIALSCF_THROWING_PLUGIN},
                                   "GetSCF: no descriptor for an event"},
                      BrokenPlugin{"send, throwing",
                                   {"send", "--port", "@port", "--plugin", SERIALSCF_THROWING_PLUGIN},
                                   "GetSCF: no descriptor for an event"},
                      BrokenPlugin{"demo, throwing",
                                   {"demo", "--plugin", SERIALSCF_THROWING_PLUGIN},
                                   "GetSCF: no descriptor for an event"}),
    scftest::CaseName());

// The real plug-in out of descriptors: it loads, and its events find none.
TEST(ToolPlugin, OutOfDescriptorsIsNamedWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes need descriptors of their own";
#endif
    PtyPair pty;
    ToolSetup limited;
    // The limit is one above the highest number allowed, so with 0, 1 and 2 in use only descriptor
    // 3 is left. That is enough for files opened one after another while loading, but not for
    // several that must stay open together.
    limited.m_DescriptorLimit = 4;
    const ToolResult result = RunTool({"open", "--port", pty.SlavePath()}, limited);
    EXPECT_EQ(result.m_ExitCode, 1) << result.m_Err;
    // The text is checked only up to the opening of the plug-in's own message, which is left to
    // the plug-in.
    EXPECT_TRUE(Contains(result.m_Err, "the plug-in could not make a transport (GetSCF: ")) << result.m_Err;
}

struct EndingSignal {
    const char* m_Name;
    const char* m_Command;
    int m_Signal;
};

void PrintTo(const EndingSignal& test, std::ostream* out) { *out << test.m_Name; }

class ToolSignals : public ::testing::TestWithParam<EndingSignal> {};

// A session or a transfer ended by a signal: the terminal is restored, then
// the signal ends the program as it would have without a handler.
TEST_P(ToolSignals, EndTheProgramAsTheSignalWouldOnceTheTerminalIsRestored) {
    const char* command = GetParam().m_Command;
    const int signal = GetParam().m_Signal;
    PtyPair pty;
    Terminal terminal;
    // Only "open" is given the terminal. "send" reads from the pipe, so in its rows the check for
    // a cooked terminal at the end holds from the start.
    const bool keyboard = std::string(command) == "open";
    ToolProcess tool({command, "--port", pty.SlavePath()}, Streams(keyboard ? terminal.Fd() : -1, -1));
    if (keyboard) {
        ASSERT_TRUE(terminal.BecomesRaw());
        ASSERT_TRUE(terminal.Pty().WriteAll("x"));
    } else {
        ASSERT_TRUE(tool.Write("x"));
    }
    // Seeing the byte on the line shows that the program is past its start and at work. A signal
    // sent earlier could arrive before the program is ready for it.
    ASSERT_EQ(ReadLine(pty, 1), "x");
    tool.Signal(signal);
    const ToolResult result = tool.Wait();
    // ToolProcess::Wait() gives 128 plus the signal for a program ended by one: SIGTERM is 15, so
    // 143 is expected.
    EXPECT_EQ(result.m_ExitCode, 128 + signal) << command << " " << signal << ": " << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "interrupted")) << result.m_Err;
    EXPECT_TRUE(terminal.Cooked()) << "the terminal was not restored";
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolSignals,
                         ::testing::Values(EndingSignal{"open, SIGINT", "open", SIGINT},
                                           EndingSignal{"open, SIGTERM", "open", SIGTERM},
                                           EndingSignal{"open, SIGHUP", "open", SIGHUP},
                                           EndingSignal{"send, SIGINT", "send", SIGINT},
                                           EndingSignal{"send, SIGTERM", "send", SIGTERM},
                                           EndingSignal{"send, SIGHUP", "send", SIGHUP}),
                         scftest::CaseName());

// Stopped from the shell, the session gives the terminal back; continued, it
// takes raw mode again, and Ctrl-Z typed in it is a byte for the device.
TEST(ToolOpen, GivesTheTerminalBackWhileStoppedAndTakesItAgain) {
    PtyPair pty;
    Terminal terminal;
    ToolSetup setup = Streams(terminal.Fd(), -1);
    // The job is needed for the stop to work: by default SIGTSTP does not stop a process in an
    // orphaned process group. JobShell is a parent in the same session but in another group, so
    // the program's group is not orphaned.
    setup.m_Job = ToolSetup::Job::Foreground;
    ToolProcess tool({"open", "--port", pty.SlavePath()}, setup);
    ASSERT_TRUE(terminal.BecomesRaw());
    tool.Signal(SIGTSTP);
    // JobShell reports the stop only after it has taken the terminal back, so what is read next is
    // the state the stopped program left.
    ASSERT_TRUE(tool.WaitStopped());
    EXPECT_TRUE(terminal.Cooked()) << "stopped with the terminal in raw mode";
    // JobShell makes the job the foreground group before it sends SIGCONT, so the program has the
    // terminal again when it runs on.
    ASSERT_TRUE(tool.Foreground());
    EXPECT_TRUE(terminal.BecomesRaw()) << "raw mode not taken again";
    // 0x1a is Ctrl-Z. In a cooked terminal it would stop the job; here it has to reach the line as
    // a byte like the "a" before it.
    ASSERT_TRUE(terminal.Pty().WriteAll("a\x1a"));
    EXPECT_EQ(ReadLine(pty, 2), "a\x1a");
    ASSERT_TRUE(terminal.Pty().WriteAll("\x1d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(terminal.Cooked());
}

// Started in the background, the session leaves the terminal alone and still
// shows what arrives; brought forward, it takes raw mode.
TEST(ToolOpen, InTheBackgroundLeavesTheTerminalAloneUntilForeground) {
    PtyPair pty;
    Terminal terminal;
    ToolSetup setup = Streams(terminal.Fd(), -1);
    setup.m_Job = ToolSetup::Job::Background;
    ToolProcess tool({"open", "--port", pty.SlavePath(), "--baud", "4800"}, setup);
    // The port is open once it has the speed asked for.
    const auto deadline = std::chrono::steady_clock::now() + 5000ms;
    // The session cannot be proven by a typed byte, as a background job does not get the keyboard,
    // so the speed on the pseudo-terminal serves as the sign. The cast gives the result a name
    // whose address cfgetospeed can take.
    while (cfgetospeed(&static_cast<const termios&>(pty.PeerAttributes())) != B4800 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(pty.WriteAll("x"));
    // The output is collected for the whole 500 ms even if "x" comes at once, so anything shown
    // besides it would fail the comparison.
    EXPECT_EQ(tool.OutputAfter(500ms), "x") << "nothing shown while in the background";
    EXPECT_TRUE(terminal.Cooked()) << "a background job changed the terminal";
    ASSERT_TRUE(tool.Foreground());
    EXPECT_TRUE(terminal.BecomesRaw());
    ASSERT_TRUE(terminal.Pty().WriteAll("y"));
    EXPECT_EQ(ReadLine(pty, 1), "y");
    ASSERT_TRUE(terminal.Pty().WriteAll("\x1d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    // Only the byte from the far end is shown: "y" was typed and sent but, without --echo, not
    // repeated on standard output.
    EXPECT_EQ(result.m_Out, "x");
    EXPECT_TRUE(terminal.Cooked());
}

struct Habit {
    const char* m_Name;
    std::vector<std::string> m_Options;
    std::string m_Typed;  // piped to the program
    std::string m_Line;   // what the line must get
    std::string m_Far;    // what the far end sends
    std::string m_Shown;  // a regular expression over standard output
};

void PrintTo(const Habit& test, std::ostream* out) { *out << test.m_Name; }

class ToolOpenHabits : public ::testing::TestWithParam<Habit> {};

TEST_P(ToolOpenHabits, TerminalHabitsMapStampAndEcho) {
    const Habit& c = GetParam();
    PtyPair pty;
    OpenSession session(pty, c.m_Options);
    ASSERT_TRUE(session.Connected());
    ASSERT_TRUE(session.Tool().Write(c.m_Typed));
    // In the rows with an empty m_Line this returns at once: they type nothing and look only at
    // what is shown.
    EXPECT_EQ(ReadLine(pty, c.m_Line.size()), c.m_Line) << c.m_Options[0];
    ASSERT_TRUE(pty.WriteAll(c.m_Far));
    // Gives the far end's bytes time to arrive before End() closes the input, since the session
    // does not linger here.
    std::this_thread::sleep_for(200ms);
    const ToolResult result = session.End();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    // The byte that proved the connection is shown when echoed, mapped
    // like any other.
    const std::string shown = Contains(c.m_Options[0], "--echo") ? "!" + c.m_Shown : c.m_Shown;
    // regex_match has to cover the whole output, so an empty m_Shown means that nothing at all may
    // be shown.
    EXPECT_TRUE(std::regex_match(result.m_Out, std::regex(shown))) << c.m_Options[0] << ": " << result.m_Out;
}

// Hours, minutes, seconds and milliseconds, then a space. The seconds go up to 69 in the pattern,
// which leaves room for a leap second such as 23:59:60.
const std::string kStamp = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ";

// A mapping is applied to each byte as it came, not to its own result: with "crlf,ignlf" the input
// "a\r\nb" loses its line feed, but the one made from the carriage return stays, giving "a\nb".
// The echo shows the mapped text, as "hi\r\n" shows. Stamps go on after the mapping, so "a\rb\r"
// gives two stamped lines, and an unfinished last line such as "thr" is stamped as well.
INSTANTIATE_TEST_SUITE_P(
    Habits, ToolOpenHabits,
    ::testing::Values(
        Habit{"imap crlf", {"--imap", "crlf"}, "", "", "one\rtwo\n", "one\ntwo\n"},
        Habit{"imap igncr and ignlf", {"--imap", "igncr,ignlf"}, "", "", "a\r\nb\n", "ab"},
        Habit{"imap crcrlf", {"--imap", "crcrlf"}, "", "", "a\rb", "a\r\nb"},
        Habit{"omap lfcrlf", {"--omap", "lfcrlf"}, "hi\n", "hi\r\n", "", ""},
        Habit{"omap crlf and ignlf", {"--omap", "crlf,ignlf"}, "a\r\nb", "a\nb", "", ""},
        Habit{"echo with omap lfcrlf", {"--echo", "--omap", "lfcrlf"}, "hi\n", "hi\r\n", "", "hi\r\n"},
        Habit{"timestamp",
              {"--timestamp"},
              "",
              "",
              "one\ntwo\nthr",
              kStamp + "one\n" + kStamp + "two\n" + kStamp + "thr"},
        Habit{"timestamp with imap crlf",
              {"--timestamp", "--imap", "crlf"},
              "",
              "",
              "a\rb\r",
              kStamp + "a\n" + kStamp + "b\n"}),
    scftest::CaseName());

// The log has every byte as it came, before any mapping, and is written out
// while the session runs, not only at its end.
TEST(ToolOpen, LogKeepsWhatArrivesRawAndFlushesWithinASecond) {
    // The file already has a line, which must still be there at the end: the log is appended to
    // and not emptied.
    TempFile log("before\n");
    PtyPair pty;
    OpenSession session(pty, {"--log", log.Path(), "--imap", "igncr"});
    ASSERT_TRUE(session.Connected());
    const std::string far = std::string("a\r\nb\0\xff", 6);
    ASSERT_TRUE(pty.WriteAll(far));
    std::this_thread::sleep_for(1500ms);
    const auto contents = [&] {
        std::ifstream in(log.Path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(contents() == "before\n" + far) << "not flushed within a second: " << contents();
    // The signal follows this byte at once, before a flush would be due, so the log depends on
    // being written out as the program ends.
    ASSERT_TRUE(pty.WriteAll("c"));
    session.Tool().Signal(SIGTERM);
    const ToolResult result = session.Tool().Wait();
    EXPECT_EQ(result.m_ExitCode, 128 + SIGTERM) << result.m_Err;
    EXPECT_TRUE(contents() == "before\n" + far + "c") << "the end did not flush: " << contents();
    // Standard output has lost the carriage return to "igncr", while the log kept it. The "!" of
    // OpenSession is in neither, as both hold what arrives and not what is sent.
    EXPECT_TRUE(result.m_Out == std::string("a\nb\0\xff", 5) + "c") << result.m_Out;
}

std::string FileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A far end that never pauses long enough for the receiver to idle: the log
// is written out all the same, while the stream goes on.
TEST(ToolOpen, LogIsWrittenOutWhileDataKeepsComing) {
    TempFile log("");
    PtyPair pty;
    OpenSession session(pty, {"--log", log.Path()});
    ASSERT_TRUE(session.Connected());
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> written{0};
    std::thread peer([&] {
        for (int i = 0; i < 250 && !stop; ++i) {  // a byte every 20 ms, for at most 5 s
            // Counted only after a successful write, so `written` does not run ahead of what was
            // put on the line.
            if (pty.WriteAll("x")) ++written;
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    // About 25 bytes at one every 20 ms. The 1600 ms that follow are longer than the second within
    // which the log must have them.
    const std::size_t before = written;  // all of these are due in the log within a second
    std::this_thread::sleep_for(1600ms);
    const std::size_t logged = FileContents(log.Path()).size();
    // Taken before the stream is stopped: had the far end fallen silent, an idle receiver could
    // have written the log, and the test would prove nothing.
    const bool streaming = written > before;
    stop = true;
    peer.join();
    session.Tool().Signal(SIGTERM);
    session.Tool().Wait();
    EXPECT_TRUE(streaming);
    EXPECT_GE(logged, before) << "the log was not written out while data kept coming";
}

// The log is made only once the port is open, so a failed connect leaves no
// file behind, and it is the program's own: no child it starts inherits it.
TEST(ToolOpen, LogIsMadeOnlyOnceConnectedAndNotInherited) {
    const std::string path = "/tmp/serialscf-test-log-" + std::to_string(getpid());
    // The process id keeps test programs that run side by side apart. A file left by an earlier
    // run is removed, as it would look like one made by the failed connect.
    std::remove(path.c_str());
    const ToolResult failed = RunTool({"open", "--port", kNoSuchPort, "--log", path});
    EXPECT_EQ(failed.m_ExitCode, 1) << failed.m_Err;
    EXPECT_FALSE(std::ifstream(path).good()) << "a failed connect left a log behind";

    PtyPair pty;
    OpenSession session(pty, {"--log", path});
    ASSERT_TRUE(session.Connected());
    const std::string fds = "/proc/" + std::to_string(session.Tool().Pid()) + "/fd/";
    std::optional<std::string> flags;
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        std::error_code error;
        // Each entry in this directory is a link to the open file. One that is gone by now gives
        // an error and an empty path, which does not match and is passed over.
        if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
        std::ifstream info("/proc/" + std::to_string(session.Tool().Pid()) + "/fdinfo/" +
                           entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            // Drops the six characters of "flags:". The number behind it is octal, and stoul skips
            // the white space in front of it.
            if (line.rfind("flags:", 0) == 0) flags = line.substr(6);
        }
    }
    session.End();
    std::remove(path.c_str());
    ASSERT_TRUE(flags) << "the log is not open";
    EXPECT_NE(std::stoul(*flags, nullptr, 8) & O_CLOEXEC, 0u) << "the log is inherited: " << *flags;
}

struct UnreadableInput {
    const char* m_Name;
    const char* m_Command;
    bool m_AsFile;  // --file, else standard input
};

void PrintTo(const UnreadableInput& test, std::ostream* out) { *out << test.m_Name; }

class ToolInput : public ::testing::TestWithParam<UnreadableInput> {};

// An input that fails to read is no end of input: the run fails, names the
// cause and tells what was sent.
TEST_P(ToolInput, AReadErrorEndsTheRunWithStatusOne) {
    const UnreadableInput& c = GetParam();
    PtyPair pty;
    std::vector<std::string> args = {c.m_Command, "--port", pty.SlavePath()};
    if (c.m_AsFile) args.insert(args.end(), {"--file", "/proc/self/mem"});
    // Memory at offset 0 is never mapped: every read of it fails with EIO.
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(memory, 0);
    const ToolResult result = RunTool(args, Streams(c.m_AsFile ? -1 : memory, -1));
    close(memory);
    EXPECT_EQ(result.m_ExitCode, 1) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "0 bytes sent")) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, std::strerror(EIO))) << result.m_Err;
}

INSTANTIATE_TEST_SUITE_P(Unreadable, ToolInput,
                         ::testing::Values(UnreadableInput{"send from a file", "send", true},
                                           UnreadableInput{"send from standard input", "send", false},
                                           UnreadableInput{"open from standard input", "open", false}),
                         scftest::CaseName());

// A pseudo-terminal made again at the same name, as a USB adapter plugged
// back in comes back under its link.
class PortLink {
public:
    explicit PortLink(const std::string& target) : m_Path(MakePath()) { PointAt(target); }
    ~PortLink() { std::remove(m_Path.c_str()); }
    const std::string& Path() const { return m_Path; }
    // While the device is gone the link leads nowhere: the number of a closed
    // pty may be handed to another test's pair at once.
    void PointNowhere() { PointAt(m_Path + ".gone"); }
    // The new link is made beside the old one and renamed over it. rename replaces the name in one
    // step, so a program that keeps trying the path does not find a moment without a link. The
    // constructor uses the same way to make the first one.
    void PointAt(const std::string& target) {
        const std::string next = m_Path + ".next";
        std::remove(next.c_str());
        if (symlink(target.c_str(), next.c_str()) != 0 || std::rename(next.c_str(), m_Path.c_str()) != 0) {
            throw std::runtime_error("cannot link " + m_Path);
        }
    }

private:
    // The process id separates test programs, and the counter separates links within one: a test
    // may hold two at a time.
    static std::string MakePath() {
        return "/tmp/serialscf-test-port-" + std::to_string(getpid()) + "-" + std::to_string(s_Count++);
    }
    static inline int s_Count = 0;
    std::string m_Path;
};

TEST(ToolReconnect, WaitsForTheDeviceAndDropsKeysMeanwhile) {
    auto first = std::make_unique<PtyPair>();
    // Made before the tool, so that the tool is ended before either pty goes:
    // a pty's freed number goes to the next pty made, perhaps another test's.
    PtyPair second;
    PortLink port(first->SlavePath());
    Terminal terminal;
    ToolProcess tool({"open", "--port", port.Path(), "--reconnect"}, Streams(terminal.Fd(), -1));
    ASSERT_TRUE(terminal.BecomesRaw());
    ASSERT_TRUE(terminal.Pty().WriteAll("a"));
    ASSERT_EQ(ReadLine(*first, 1), "a");
    // The link is turned away before the pseudo-terminal is closed, so a first try to reconnect
    // cannot follow it to a number that has been given out again.
    port.PointNowhere();
    first.reset();
    ASSERT_TRUE(tool.WaitForError("device lost", 10000ms));
    ASSERT_TRUE(terminal.Pty().WriteAll("b"));
    // The message has to be seen before the device returns; otherwise "b" could still be waiting
    // in the terminal and go out on the new line.
    ASSERT_TRUE(tool.WaitForError("key dropped", 10000ms));
    port.PointAt(second.SlavePath());
    // A key typed before the program is back on the line is dropped.
    ASSERT_TRUE(tool.WaitForError("reconnected to", 10000ms));
    ASSERT_TRUE(terminal.Pty().WriteAll("c"));
    EXPECT_EQ(ReadLine(second, 1), "c") << "not connected again";
    ASSERT_TRUE(second.WriteAll("d"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(terminal.Pty().WriteAll("\x1d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_EQ(result.m_Out, "d");
    for (const std::string& part :
         {"device lost; waiting for " + port.Path() + " to come back",
          std::string("not connected; 1 key dropped"), "reconnected to " + port.Path(),
          std::string("2 bytes sent, 1 bytes received, 0 errors; ended from the keyboard")}) {
        EXPECT_TRUE(Contains(result.m_Err, part)) << part << " not in: " << result.m_Err;
    }
}

// From a pipe, only the reading side waits for the device; a timeout ends
// the wait.
TEST(ToolReconnect, PipedSessionsReadOnAfterTheDeviceReturnsOrEndAtTheTimeout) {
    auto first = std::make_unique<PtyPair>();
    PtyPair second;  // before the tool, as above
    PortLink port(first->SlavePath());
    ToolProcess tool({"open", "--port", port.Path(), "--reconnect"});
    // This byte on the first line shows that the session was connected before the device is taken
    // away. A port missing at the start would be another case.
    ASSERT_TRUE(tool.Write("!"));
    ASSERT_EQ(ReadLine(*first, 1), "!");
    port.PointNowhere();
    first.reset();
    port.PointAt(second.SlavePath());
    ASSERT_TRUE(tool.WaitForError("reconnected to", 10000ms));
    ASSERT_TRUE(second.WriteAll("back"));
    std::this_thread::sleep_for(200ms);
    // The input stays open until the answer has come, so the session is not ended by its input
    // while it waits for the device.
    tool.CloseInput();
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_EQ(result.m_Out, "back");

    PtyPair gone;
    PortLink lost(gone.SlavePath());
    ToolProcess waiting({"open", "--port", lost.Path(), "--reconnect", "--reconnect-timeout", "1"});
    ASSERT_TRUE(waiting.Write("!"));
    ASSERT_EQ(ReadLine(gone, 1), "!");
    lost.PointNowhere();
    gone.CloseMaster();
    // The input is still open, so only the reconnect timeout of 1 s can end the program. If it did
    // not, Wait() would kill it after 5 s and the exit code would be -1 and not 1.
    const ToolResult timedOut = waiting.Wait(5000ms);
    EXPECT_EQ(timedOut.m_ExitCode, 1) << timedOut.m_Err;
    EXPECT_TRUE(Contains(timedOut.m_Err, lost.Path() + " not back within 1 s")) << timedOut.m_Err;
}

}  // namespace
