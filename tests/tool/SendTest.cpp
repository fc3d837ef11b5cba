// serialscf send against pseudo-terminal pairs, and what a failed send of
// piped input leaves known.
#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <optional>
#include <regex>
#include <thread>

#include "NamedCases.h"
#include "ToolSupport.h"

using scftest::Contains;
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

// Each test starts the real program on one end of a pseudo-terminal pair and plays the device on
// the other, then compares the bytes that arrived with the program's exit code and messages.
// Leaving the pair unread stalls the line, and closing its master end loses the device. The data
// comes from Pattern, so what arrives can be checked as an unbroken start of what was sent. After
// a failed or interrupted send, the confirmed count is the least that may have arrived, and that
// count plus the doubtful bytes is the most.
struct SendInput {
    const char* m_Name;
    std::vector<std::string> m_Options;  // "@port" and "@file" stand for the test's
    bool m_FromFile;                     // else standard input
    std::size_t m_Skip;                  // what --skip says
};

void PrintTo(const SendInput& test, std::ostream* out) { *out << test.m_Name; }

class ToolSendInput : public ::testing::TestWithParam<SendInput> {};

TEST_P(ToolSendInput, SendsAFileOrStandardInputFromItsSkipWithoutProgressOffATerminal) {
    const SendInput& c = GetParam();
    const std::string data = Pattern(3000, 3);
    TempFile file(data);
    PtyPair pty;
    std::vector<std::string> args =
        scftest::Filled(scftest::Filled(c.m_Options, "@port", pty.SlavePath()), "@file", file.Path());
    args.insert(args.begin(), "send");
    ToolProcess tool(args);
    if (!c.m_FromFile) tool.Write(data);
    tool.CloseInput();
    const std::string expected = data.substr(c.m_Skip);
    EXPECT_TRUE(ReadLine(pty, expected.size()) == expected) << c.m_Name;
    EXPECT_EQ(pty.ReadFor(100ms), "") << "more than the input from its skip";
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "serialscf: " + std::to_string(expected.size()) +
                                           (expected.size() == 1 ? " byte" : " bytes") + " sent in "))
        << result.m_Err;
    EXPECT_FALSE(Contains(result.m_Err, "\r")) << "a progress bar on a pipe";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ToolSendInput,
    ::testing::Values(
        SendInput{"a file", {"--port", "@port", "--baud", "115200", "--file", "@file"}, true, 0},
        SendInput{"standard input", {"--port", "@port", "--baud", "115200"}, false, 0},
        SendInput{"short forms and the port last", {"-b", "115200", "-f", "@file", "@port"}, true, 0},
        SendInput{"a file from byte 1000", {"@port", "-f", "@file", "--skip", "1000"}, true, 1000},
        SendInput{"standard input from its last byte", {"@port", "--skip", "2999"}, false, 2999}),
    scftest::CaseName());

// An interrupt while SendPacket waits on a stalled line is the cause of the
// end, which comes at once: the send's chunk is reported uncertain, with
// the skip that resumes it.
TEST(ToolSend, AnInterruptDuringAStallIsNamedAndEndsAtOnce) {
    const std::string data = Pattern(200000, 7);
    TempFile file(data);
    PtyPair pty;
    ToolProcess tool({"send", pty.SlavePath(), "-b", "4000000", "-f", file.Path()});
    ASSERT_TRUE(scftest::WaitStalled(pty));
    tool.Signal(SIGINT);
    const auto signalled = std::chrono::steady_clock::now();
    const ToolResult result = tool.Wait();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    EXPECT_EQ(result.m_ExitCode, 128 + SIGINT) << result.m_Err;
    EXPECT_LT(took.count(), 2000) << "the interrupt waited behind the stalled send";
    EXPECT_FALSE(Contains(result.m_Err, "took no byte")) << result.m_Err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        result.m_Err, match,
        std::regex("serialscf: (\\d+) bytes? sent in [^;]*; interrupted; of the next (\\d+) "
                   "bytes?, any number may or may not have left; --skip (\\d+) may send up to")))
        << result.m_Err;
    const std::size_t confirmed = std::stoul(match[1]), inDoubt = std::stoul(match[2]);
    EXPECT_EQ(std::stoul(match[3]), confirmed);
    const std::string arrived = pty.ReadFor(500ms);
    EXPECT_TRUE(arrived == data.substr(0, arrived.size())) << "a hole in what arrived";
    EXPECT_GE(arrived.size(), confirmed);
    EXPECT_LE(arrived.size(), confirmed + inDoubt);
}

TEST(ToolSend, ShowsProgressOnATerminal) {
    PtyPair pty;
    Terminal terminal;
    TempFile file(Pattern(4000, 4));
    // The terminal is the second stream here, where the progress is shown; the keyboard tests pass
    // it as the first.
    ToolProcess tool({"send", "--port", pty.SlavePath(), "--file", file.Path(), "--baud", "38400"},
                     Streams(-1, terminal.Fd()));
    EXPECT_EQ(ReadLine(pty, 4000).size(), 4000u);
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0);
    const std::string screen = terminal.Pty().ReadFor(300ms);
    // 4000 bytes are 3.9 KiB, so the finished bar shows that figure on both sides of the slash,
    // while the closing message gives the exact count.
    for (const char* part : {"\r[#", "100%  3.9 KiB / 3.9 KiB", "KiB/s", "4000 bytes sent in "}) {
        EXPECT_TRUE(Contains(screen, part)) << part << " not in: " << screen;
    }
}

// What a failed send leaves known: the bytes of the sends before it are
// confirmed, and only the failed chunk is in doubt.
struct SendOutcome {
    unsigned long long m_Confirmed = 0;
    unsigned long long m_InDoubt = 0;
};

// open's report names the confirmed count beside the doubt; send's gives it
// once, first ("N bytes sent in ..."), and the doubt after the cause.
std::optional<SendOutcome> ParseSendOutcome(const std::string& err) {
    std::smatch confirmed, inDoubt;
    if (!std::regex_search(err, confirmed, std::regex("(\\d+) bytes? (confirmed sent; |sent in )")) ||
        !std::regex_search(err, inDoubt,
                           std::regex("of the next (\\d+) bytes?, any number may or may not have left"))) {
        return std::nullopt;
    }
    return SendOutcome{std::stoull(confirmed[1]), std::stoull(inDoubt[1])};
}

// The full cause as the program prints it. SendPacket's own code is -95 here and in kKilled; the
// words and the platform error tell the two apart.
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
    const std::string data = Pattern(400000, 5);
    TempFile file(data);
    PtyPair pty;
    std::vector<std::string> args = {c.m_Command, "--port", pty.SlavePath(), "--baud", "4000000"};
    if (std::string(c.m_Command) == "send") args.insert(args.end(), {"--file", file.Path()});
    ToolProcess tool(args);
    // The program stops taking input while the line is stalled, so this write could block; on its
    // own thread it leaves the test free to wait for the end. For send the thread has nothing to
    // do.
    std::thread feeder([&] {
        if (std::string(c.m_Command) == "open") tool.Write(data);  // fails once the program has ended
    });
    std::string arrived;
    if (c.m_PeerKilled) {
        // These 8192 bytes show that the transfer is under way before the device is taken away.
        arrived = ReadLine(pty, 8192);
        pty.CloseMaster();
    }
    const ToolResult result = tool.Wait(30000ms);
    // The stall lasts only while nobody reads, so what arrived is collected after the program has
    // ended.
    if (!c.m_PeerKilled) arrived = pty.ReadFor(500ms);
    // Joined before the ASSERT below, which can leave the test: destroying a thread not yet joined
    // ends the whole test program.
    feeder.join();
    EXPECT_EQ(result.m_ExitCode, 1) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, std::string("send failed: ") + c.m_Cause)) << result.m_Err;
    const std::optional<SendOutcome> outcome = ParseSendOutcome(result.m_Err);
    ASSERT_TRUE(outcome) << result.m_Err;
    EXPECT_GT(outcome->m_InDoubt, 0u);
    // At ten bits a byte, 4000000 baud carries 400000 bytes a second, which is 4000 in 10 ms.
    EXPECT_LE(outcome->m_InDoubt, 4000u) << "more in doubt than 10 ms of the line at 4 Mbaud";
    // With the master closed, only the 8192 bytes read earlier are at hand, too few to hold
    // against the counts.
    if (c.m_PeerKilled) return;
    EXPECT_TRUE(arrived == data.substr(0, arrived.size())) << "a hole in what arrived";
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
// Keys are sent with open: send from a terminal with no file would read them
// silently under its progress line.
TEST(ToolSend, FromATerminalWithoutAFileIsBadUsage) {
    PtyPair pty;
    Terminal terminal;
    ToolProcess tool({"send", "--port", pty.SlavePath()}, Streams(terminal.Fd(), -1));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 2) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "standard input is a terminal: give --file FILE")) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "usage: serialscf send")) << result.m_Err;
    EXPECT_EQ(pty.ReadFor(100ms), "") << "the port was opened";
}

TEST(ToolSendFailure, AtAKeyboardIsReportedAndTheSessionGoesOn) {
    PtyPair pty;
    Terminal terminal;
    ToolProcess tool({"open", "--port", pty.SlavePath(), "--baud", "4000000"}, Streams(terminal.Fd(), -1));
    ASSERT_TRUE(terminal.BecomesRaw());
    const std::string keys(60000, 'k');  // more than the line's far end holds unread
    std::atomic<bool> typed{false};
    std::thread typist([&] {
        terminal.Pty().WriteAll(keys.data(), keys.size(), 60000ms);
        typed = true;
    });
    EXPECT_TRUE(tool.WaitForError(std::string("send failed: ") + kStalled, 20000ms));
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 20000ms;
    while (!typed && std::chrono::steady_clock::now() < deadline) line += pty.ReadFor(100ms);
    typist.join();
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
    EXPECT_TRUE(Contains(result.m_Err, "1 error; ended from the keyboard")) << result.m_Err;
}

}  // namespace
