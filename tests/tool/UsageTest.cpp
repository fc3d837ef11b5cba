// What every command does with bad usage, help, causes of failure, closed
// standard streams and broken plug-ins.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "CommandKeys.h"
#include "NamedCases.h"
#include "ToolSupport.h"

using scftest::Contains;
using scftest::Filled;
using scftest::kNoSuchPort;
using scftest::OpenSession;
using scftest::Pattern;
using scftest::PtyPair;
using scftest::ReadLine;
using scftest::RunTool;
using scftest::Streams;
using scftest::TempFile;
using scftest::Terminal;
using scftest::ToolProcess;
using scftest::ToolResult;
using scftest::ToolSetup;
using namespace std::chrono_literals;

namespace {

// One row type for three suites: ToolErrors, ToolUsage and ToolHelp all run the program with
// m_Args and look for every string of m_Said. Only ToolErrors replaces the "@regular" mark and
// passes m_Setup on; the other two do neither.
struct Failure {
    const char* m_Name;
    std::vector<std::string> m_Args;
    // Each string is searched for by itself, in no set order: in standard error for ToolErrors and
    // ToolUsage, in standard output for ToolHelp.
    std::vector<std::string> m_Said;  // what the program must name
    // The default lets a row stop after m_Said, as all rows but the one for the plug-in variable
    // do.
    ToolSetup m_Setup = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Failure. Without it a failing case would show its parameter as raw bytes.
void PrintTo(const Failure& test, std::ostream* out) { *out << test.m_Name; }

class ToolErrors : public ::testing::TestWithParam<Failure> {};

// Status 1 is for a command line that is well formed but cannot be carried out, against the 2 that
// ToolUsage expects for one that is wrong in itself.
TEST_P(ToolErrors, NameTheCauseWithStatusOne) {
    const Failure& c = GetParam();
    // The file serves two kinds of row: as a port that is no serial device, and as an input of
    // exactly 10 bytes. The row with --skip 11 expects "it ends after 10 bytes", so a change to
    // this text needs a change there.
    TempFile regular("not a port");
    // Filled works on a copy of the row's arguments and replaces only an argument that equals the
    // mark as a whole, so rows without "@regular" pass through unchanged.
    const ToolResult result = RunTool(Filled(c.m_Args, "@regular", regular.Path()), c.m_Setup);
    EXPECT_EQ(result.m_ExitCode, 1) << c.m_Args[0] << ": " << result.m_Err;
    for (const std::string& part : c.m_Said) EXPECT_TRUE(Contains(result.m_Err, part)) << result.m_Err;
}

// The rows that combine kNoSuchPort with a bad input also check the order of work: if the port
// were opened first, the message would be that of the first row. The last row gives its plug-in
// through Streams, with -1 for both terminals, so the path travels in the ToolSetup and not as an
// argument.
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
                      Failure{"a skip past the end of the input, before the port is opened",
                              {"send", "--port", kNoSuchPort, "--file", "@regular", "--skip", "11"},
                              {"cannot skip 11 bytes of ", "it ends after 10 bytes, before byte 11"}},
                      Failure{"a plug-in option that names nothing",
                              {"demo", "--plugin", "/nonexistent/libSerialSCF.so"},
                              {"cannot load the transport plug-in"}},
                      Failure{"a plug-in variable that names nothing",
                              {"demo"},
                              {"cannot load the transport plug-in: /nonexistent/lib.so"},
                              Streams(-1, -1, "/nonexistent/lib.so")}),
    scftest::CaseName());

class ToolUsage : public ::testing::TestWithParam<Failure> {};

// Many rows name a port that does not exist, and ToolErrors expects status 1 when such a port is
// opened. A status of 2 here therefore also shows that the mistake was found before the port was
// tried.
TEST_P(ToolUsage, BadUsageIsStatusTwoWithAUsageLine) {
    const ToolResult result = RunTool(GetParam().m_Args);
    // Unlike in ToolErrors, the message must not use m_Args[0]: the row without a command has no
    // arguments at all.
    EXPECT_EQ(result.m_ExitCode, 2) << result.m_Err;
    for (const std::string& part : GetParam().m_Said)
        EXPECT_TRUE(Contains(result.m_Err, part)) << result.m_Err;
}

// Numbers are tried just past a limit, as 600001 is for a linger of at most 600000, and in forms a
// lenient parser would accept: 0x10, 1e3, 5s and "5.". Mapping lists are judged word by word, so
// of "crlf,lfxx" it is lfxx that must be named. Other rows join options that are valid alone, such
// as --hex with --echo. The row with two mistakes puts the bad --linger before the bad --imap and
// looks for the first.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, ToolUsage,
    ::testing::Values(
        Failure{"no command", {}, {"usage: serialscf demo|open|send|list"}},
        Failure{"unknown command",
                {"frobnicate", "--port", kNoSuchPort},
                {"unknown command 'frobnicate'; the commands are demo, open, send and list",
                 "usage: serialscf demo|open|send|list"}},
        Failure{"no port",
                {"open"},
                {"no port given: PORT as the last word, or --port PORT", "usage: serialscf open"}},
        Failure{"the port twice",
                {"send", "--port", "/dev/ttyS0", "/dev/ttyS1"},
                {"the port is given twice: --port /dev/ttyS0 and /dev/ttyS1", "usage: serialscf send"}},
        Failure{"two ports", {"open", "--port", kNoSuchPort, kNoSuchPort}, {"usage: serialscf open"}},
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
                {"open", "--port", kNoSuchPort, "--imap", "crlf,lfxx"},
                {"--imap 'lfxx' is not crlf, crcrlf"}},
        Failure{"unknown echo mapping",
                {"open", "--port", kNoSuchPort, "--echo", "--emap", "delbs,nope"},
                {"--emap 'nope' is not crlf, crcrlf"}},
        Failure{
            "hex with echo", {"open", "--port", kNoSuchPort, "--hex", "--echo"}, {"--hex excludes --echo"}},
        Failure{"reconnect timeout of zero",
                {"open", "--port", kNoSuchPort, "--reconnect", "--reconnect-timeout", "0"},
                {"--reconnect-timeout '0' is not above 0"}},
        Failure{"reconnect timeout with a bare point",
                {"open", "--port", kNoSuchPort, "--reconnect", "--reconnect-timeout", "5."},
                {"--reconnect-timeout '5.' is not a number"}},
        Failure{"skip that is not a number",
                {"send", "--port", kNoSuchPort, "--skip", "-1"},
                {"--skip '-1' is not a number", "usage: serialscf send"}},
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

// Uses Failure for runs that are meant to succeed, with m_Said holding what the help must contain.
// The plain TEST below shares only the suite's name: it does not use this fixture and takes no
// parameter.
class ToolHelp : public ::testing::TestWithParam<Failure> {};

// Help that was asked for is a success, so it is expected on standard output with status 0, while
// the usage line after a mistake goes to standard error with status 2.
TEST_P(ToolHelp, EachCommandDescribesItsOptions) {
    const ToolResult result = RunTool(GetParam().m_Args);
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    for (const std::string& part : GetParam().m_Said)
        EXPECT_TRUE(Contains(result.m_Out, part)) << result.m_Out;
}

// The row for open takes the key descriptions from CommandKeys::KeyLines() and holds no copy of
// them, so it follows a change made there. It fails if the help does not print that text unbroken,
// exactly as KeyLines() returns it.
INSTANTIATE_TEST_SUITE_P(
    Commands, ToolHelp,
    ::testing::Values(
        Failure{"the program",
                {"--help"},
                {"demo", "open", "send", "list", "a device path (/dev/ttyUSB0)", "COMn on Windows",
                 "rfc2217://HOST:PORT", "rfc2217+tls://HOST:PORT",
                 "a setting the device refuses leaves the line as it was"}},
        Failure{"demo", {"demo", "--help"}, {"--port", "--plugin"}},
        Failure{"open",
                {"open", "--help"},
                {"--port", "-b,--baud", "-d,--bytesize", "-p,--parity", "-s,--stopbits", "-x,--hex",
                 "--linger", "-t,--timestamp", "--log", "-e,--echo", "--imap", "--omap", "--emap",
                 "--reconnect", "--reconnect-timeout", "Ctrl-T", "rfc2217+tls://", CommandKeys::KeyLines(),
                 "a setting the device refuses leaves the line as it was"}},
        Failure{"send", {"send", "--help"}, {"--port", "-f,--file", "-b,--baud", "--skip", "rfc2217+tls://"}},
        Failure{"list", {"list", "--help"}, {"serial ports"}}),
    scftest::CaseName());

// The port's description and the forms of a PORT appear once, and only
// where a command takes a port.
TEST(ToolHelp, SaysEachThingOnceAndOnlyWhereItApplies) {
    // Counts by searching again from one past the last hit, until find returns npos. For a part
    // found at 5 and at 40, the loop body runs with at = 5 and at = 40 and the count is 2.
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    };
    // This has to match the help letter for letter. If the help were reworded, the counts of 0 for
    // list and demo would still hold; it is the count of exactly 1 for open and send that would
    // fail and reveal it.
    const std::string forms = "A PORT is a device path";
    for (const char* command : {"open", "send"}) {
        const std::string help = RunTool({command, "--help"}).m_Out;
        // The port can be given as the last word or with --port. The help must still describe it
        // only once, and must not mark it as REQUIRED, since neither form is needed when the other
        // is there.
        EXPECT_EQ(count(help, "The serial port"), 1U) << help;
        EXPECT_EQ(count(help, "REQUIRED"), 0U) << help;
        EXPECT_EQ(count(help, forms), 1U) << help;
    }
    // The help of demo does list --port, as the ToolHelp row for it expects, yet the paragraph on
    // the forms of a PORT must be absent there too.
    for (const char* command : {"list", "demo"}) {
        const std::string help = RunTool({command, "--help"}).m_Out;
        EXPECT_EQ(count(help, forms), 0U) << command << ": " << help;
    }
}

// One start of the program with the descriptors in m_Closed closed: 0 is standard input, 1
// standard output and 2 standard error.
struct ClosedStreams {
    const char* m_Name;
    std::vector<int> m_Closed;
    const char* m_Command;
    int m_Status;
    // Null in the rows that close descriptor 2, because no message can come back from there; only
    // the status and the line are checked then.
    const char* m_Said;  // on standard error, when it is open
};

void PrintTo(const ClosedStreams& test, std::ostream* out) { *out << test.m_Name; }

class ToolStreams : public ::testing::TestWithParam<ClosedStreams> {};

// A program started without its standard streams must not open the port on
// one of them, nor hang on a closed input, nor show what arrives to nothing.
TEST_P(ToolStreams, ClosedStandardDescriptorsAreNeverThePort) {
    const ClosedStreams& c = GetParam();
    // With seed 6 the bytes start 6, 13, 20, and byte 256 is (1792 + 6 + 1) & 0xFF = 7. Each block
    // of 256 thus starts one higher than the block before, so a block lost or sent twice would
    // change the comparison below.
    const std::string data = Pattern(2000, 6);
    TempFile file(data);
    PtyPair pty;
    std::vector<std::string> args = {c.m_Command, "--port", pty.SlavePath(), "--baud", "115200"};
    // The data comes from a file because standard input is closed in the send row.
    if (std::string(c.m_Command) == "send") args.insert(args.end(), {"--file", file.Path()});
    ToolSetup setup;
    setup.m_Closed = c.m_Closed;
    // The process is started here and waited for later, so that the line can be read while the
    // program is running.
    ToolProcess tool(args, setup);
    const std::string expected = std::string(c.m_Command) == "send" ? data : "";
    // One byte more than expected is asked for, so that a stray byte is caught too. For send that
    // is 2001 bytes: the loop cannot be satisfied by the right 2000 and goes on until the second
    // is over. For open a single byte is asked for and none should come, not even a message meant
    // for a closed stream.
    const std::string line = ReadLine(pty, expected.size() + 1, 1000ms);
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, c.m_Status) << result.m_Err;
    EXPECT_TRUE(line == expected) << "the line got: " << line.substr(expected.size());
    if (c.m_Said != nullptr) {
        EXPECT_TRUE(Contains(result.m_Err, c.m_Said)) << result.m_Err;
    }
}

// Sending a file needs none of the standard streams, so send succeeds with all three closed. An
// open session has to show what arrives, so a closed output is refused with status 2. A closed
// input is only an input that has already ended: the session finishes with status 0 and its
// summary.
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

// A run with a plug-in that loads but whose GetSCF gives no transport.
struct BrokenPlugin {
    const char* m_Name;
    std::vector<std::string> m_Args;  // "@port" stands for the test's port
    const char* m_Said;               // on standard error, or for demo on standard output
};

void PrintTo(const BrokenPlugin& test, std::ostream* out) { *out << test.m_Name; }

class ToolBrokenPlugin : public ::testing::TestWithParam<BrokenPlugin> {};

// The failure is the plug-in's and not the user's, so the status is 1, and a GetSCF that throws
// must end in a message just as one that returns null does.
TEST_P(ToolBrokenPlugin, AFailingGetScfIsNamedWithStatusOne) {
    const BrokenPlugin& c = GetParam();
    PtyPair pty;
    // The port is a real pseudo-terminal, so a port that cannot be opened is not what makes the
    // run fail. The demo rows have no "@port" and run unchanged.
    const ToolResult result = RunTool(Filled(c.m_Args, "@port", pty.SlavePath()));
    EXPECT_EQ(result.m_ExitCode, 1) << c.m_Args[0] << " " << c.m_Args.back() << ": " << result.m_Out
                                    << result.m_Err;
    // Both streams are searched together, since demo reports on standard output and the other
    // commands on standard error.
    EXPECT_TRUE(Contains(result.m_Out + result.m_Err, c.m_Said)) << result.m_Out << result.m_Err;
}

// Each of the three commands runs with each of the two plug-ins. The text after "GetSCF: " in the
// throwing rows has to be that of the exception, so it must be kept in step with the plug-in.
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

// The real plug-in out of descriptors: it loads, its events find none, and
// GetSCF says so in the last error.
TEST(ToolPlugin, OutOfDescriptorsIsNamedWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes need descriptors of their own";
#endif
    PtyPair pty;
    ToolSetup limited;
    // A limit of 4 allows the descriptors 0 to 3. Past the three standard streams at most one is
    // left, while a transport needs two events when it is built.
    limited.m_DescriptorLimit = 4;
    const ToolResult result = RunTool({"open", "--port", pty.SlavePath()}, limited);
    EXPECT_EQ(result.m_ExitCode, 1) << result.m_Err;
    // The 4 in this text is the platform's code for ERROR_TOO_MANY_OPEN_FILES and has nothing to
    // do with the limit of 4 set above.
    EXPECT_TRUE(Contains(result.m_Err, "GetSCF returned null: platform error 4 ERROR_TOO_MANY_OPEN_FILES"))
        << result.m_Err;
}

// One way for a command to meet an input whose reads fail.
struct UnreadableInput {
    const char* m_Name;
    const char* m_Command;
    // When true the program opens the unreadable file by its path; when false the test opens it
    // and hands the descriptor over as standard input.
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
    // The program resolves this path itself and so reads its own memory, while the descriptor
    // opened below refers to the memory of the test. Offset 0 is unmapped in both.
    if (c.m_AsFile) args.insert(args.end(), {"--file", "/proc/self/mem"});
    // Memory at offset 0 is never mapped: every read of it fails with EIO.
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(memory, 0);
    // In the --file case -1 is passed, so that the failing read can only be that of the named
    // file.
    const ToolResult result = RunTool(args, Streams(c.m_AsFile ? -1 : memory, -1));
    // Closed only after RunTool has returned with the result, when the program no longer needs it.
    close(memory);
    EXPECT_EQ(result.m_ExitCode, 1) << result.m_Err;
    // The summary has to appear even though the run failed; the very first read fails, so nothing
    // can have been sent.
    EXPECT_TRUE(Contains(result.m_Err, "0 bytes sent")) << result.m_Err;
    // The wording of EIO is asked of the C library, because it differs between libraries.
    EXPECT_TRUE(Contains(result.m_Err, std::strerror(EIO))) << result.m_Err;
}

INSTANTIATE_TEST_SUITE_P(Unreadable, ToolInput,
                         ::testing::Values(UnreadableInput{"send from a file", "send", true},
                                           UnreadableInput{"send from standard input", "send", false},
                                           UnreadableInput{"open from standard input", "open", false}),
                         scftest::CaseName());

}  // namespace
