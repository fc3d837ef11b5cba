// serialscf's flow control, DTR and RTS options and its line-control keys.
// A pseudo-terminal's far end shows the flow control asked for; it has no
// modem lines, so DTR, RTS, the modem lines and a refused speed are shown
// over the fake device's plug-in, which records the calls made.
#include <gtest/gtest.h>

#include <termios.h>

#include <ostream>

#include "NamedCases.h"
#include "ToolSupport.h"

using scftest::Contains;
using scftest::Filled;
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

struct FlowCase {
    const char* m_Name;
    std::vector<std::string> m_Args;  // "@" stands for the port
    tcflag_t m_ControlFlags;          // of CRTSCTS, on the far end
    tcflag_t m_InputFlags;            // of IXON and IXOFF
};

void PrintTo(const FlowCase& test, std::ostream* out) { *out << test.m_Name; }

class ToolFlow : public ::testing::TestWithParam<FlowCase> {};

// From a pipe: the bytes go out, and the line has the flow control asked for.
TEST_P(ToolFlow, TheFarEndHasTheFlowControlAsked) {
    PtyPair pty;
    ToolProcess tool(Filled(GetParam().m_Args, "@", pty.SlavePath()));
    ASSERT_TRUE(tool.Write("hi"));
    ASSERT_EQ(ReadLine(pty, 2), "hi");
    const termios far = pty.PeerAttributes();
    tool.CloseInput();
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_EQ(far.c_cflag & CRTSCTS, GetParam().m_ControlFlags);
    EXPECT_EQ(far.c_iflag & (IXON | IXOFF), GetParam().m_InputFlags);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ToolFlow,
    ::testing::Values(FlowCase{"open --flow rts", {"open", "--flow", "rts", "@"}, CRTSCTS, 0},
                      FlowCase{"open -f h", {"open", "-f", "h", "@"}, CRTSCTS, 0},
                      FlowCase{"open -f x", {"open", "-f", "x", "@"}, 0, IXON | IXOFF},
                      FlowCase{"open -f n", {"open", "-f", "n", "@"}, 0, 0},
                      FlowCase{"send --flow xon", {"send", "--flow", "xon", "@"}, 0, IXON | IXOFF}),
    scftest::CaseName());

struct Refusal {
    const char* m_Name;
    std::vector<std::string> m_Args;  // "@" stands for the port
    int m_Status;
    const char* m_Named;
};

void PrintTo(const Refusal& test, std::ostream* out) { *out << test.m_Name; }

class ToolLineControlRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(ToolLineControlRefused, NamesWhatIsWrong) {
    PtyPair pty;
    const ToolResult result = RunTool(Filled(GetParam().m_Args, "@", pty.SlavePath()));
    EXPECT_EQ(result.m_ExitCode, GetParam().m_Status) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, GetParam().m_Named)) << result.m_Err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, ToolLineControlRefused,
    ::testing::Values(
        Refusal{"a flow control no option names",
                {"open", "-f", "rtscts", "@"},
                2,
                "flow control 'rtscts' is not none, rts, dsr or xon (or n, h, x)"},
        Refusal{"DTR neither on nor off", {"open", "--dtr", "1", "@"}, 2, "--dtr '1' is not on or off"},
        Refusal{"RTS that the flow control drives",
                {"send", "--flow", "rts", "--rts", "on", "@"},
                2,
                "--rts is taken by the flow control"},
        // A pseudo-terminal has no DTR line to set.
        Refusal{"DTR on a pseudo-terminal",
                {"open", "--dtr", "off", "@"},
                1,
                "lacks the line control asked for (--flow, --dtr, --rts)"}),
    scftest::CaseName());

// At a keyboard on a pseudo-terminal: the banner, Ctrl-T s and a new speed
// keep the flow control, a break goes out, and the lines a pseudo-terminal
// lacks are named as refused.
TEST(ToolLineKeys, AtATerminalOnAPseudoTerminal) {
    PtyPair pty;
    Terminal terminal;
    ToolProcess tool({"open", "-f", "x", pty.SlavePath()}, Streams(terminal.Fd(), -1));
    ASSERT_TRUE(terminal.BecomesRaw());
    ASSERT_TRUE(tool.WaitForError("asked for 9600 8N1; flow XON/XOFF, DTR on, RTS on; Ctrl-]", 5000ms));
    ASSERT_TRUE(terminal.Pty().WriteAll("\x14k"));
    EXPECT_TRUE(tool.WaitForError("break sent (250 ms)", 5000ms));
    ASSERT_TRUE(
        terminal.Pty().WriteAll("\x14"
                                "d"));
    EXPECT_TRUE(
        tool.WaitForError("DTR off: the port refused it (platform error 50 ERROR_NOT_SUPPORTED)", 5000ms));
    ASSERT_TRUE(terminal.Pty().WriteAll("\x14m"));
    EXPECT_TRUE(tool.WaitForError("modem lines: the port refused it", 5000ms));
    ASSERT_TRUE(
        terminal.Pty().WriteAll("\x14"
                                "b4800\r"));
    ASSERT_TRUE(tool.WaitForError("connected again, asked for 4800 8N1; flow XON/XOFF", 5000ms));
    EXPECT_EQ(pty.PeerAttributes().c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF))
        << "the flow control was not carried to the new speed";
    ASSERT_TRUE(terminal.Pty().WriteAll("\x14s\x14?"));
    EXPECT_TRUE(tool.WaitForError(
        "k send a break (250 ms), d DTR on or off, r RTS on or off, m show the modem lines", 5000ms));
    ASSERT_TRUE(terminal.Pty().WriteAll("\x14q"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "asked for 4800 8N1; flow XON/XOFF, DTR on, RTS on; 0 bytes sent"))
        << result.m_Err;
}

// The fake device's plug-in, with its record in a file of the test's.
class OverTheFake {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // The plug-in's variables, besides the record's.
    explicit OverTheFake(Environment environment) : m_Record("") {
        m_Setup = Streams(m_Terminal.Fd(), -1, SERIALSCF_FAKE_PLUGIN);
        m_Setup.m_Environment = std::move(environment);
        m_Setup.m_Environment.emplace_back("SERIALSCF_FAKE_RECORD", m_Record.Path());
    }
    const ToolSetup& Setup() const { return m_Setup; }
    Terminal& Keyboard() { return m_Terminal; }
    std::string Record() const { return scftest::FileContents(m_Record.Path()); }

private:
    Terminal m_Terminal;
    TempFile m_Record;
    ToolSetup m_Setup;
};

// Each key's call, and DTR and RTS as the keys left them asked for again
// when a new speed connects once more.
TEST(ToolLineKeys, MakeTheirCallsAndAreCarriedToTheNextConnect) {
    OverTheFake fake(OverTheFake::Environment{{"SERIALSCF_FAKE_MODEM", "144"}});  // MS_CTS_ON and MS_RLSD_ON
    ToolProcess tool({"open", "--rts", "off", "COM3"}, fake.Setup());
    ASSERT_TRUE(fake.Keyboard().BecomesRaw());
    ASSERT_TRUE(tool.WaitForError("flow none, DTR on, RTS off; Ctrl-]", 5000ms));
    ASSERT_TRUE(
        fake.Keyboard().Pty().WriteAll("\x14"
                                       "d"));
    ASSERT_TRUE(tool.WaitForError("serialscf: DTR off\n", 5000ms));
    ASSERT_TRUE(fake.Keyboard().Pty().WriteAll("\x14r"));
    ASSERT_TRUE(tool.WaitForError("serialscf: RTS on\n", 5000ms));
    ASSERT_TRUE(fake.Keyboard().Pty().WriteAll("\x14m"));
    EXPECT_TRUE(tool.WaitForError("serialscf: CTS on, DSR off, RING off, DCD on\n", 5000ms));
    ASSERT_TRUE(fake.Keyboard().Pty().WriteAll("\x14k"));
    ASSERT_TRUE(tool.WaitForError("break sent", 5000ms));
    ASSERT_TRUE(
        fake.Keyboard().Pty().WriteAll("\x14"
                                       "b19200\r"));
    ASSERT_TRUE(
        tool.WaitForError("connected again, asked for 19200 8N1; flow none, DTR off, RTS on", 5000ms));
    ASSERT_TRUE(
        fake.Keyboard().Pty().WriteAll("\x14"
                                       "d"));
    ASSERT_TRUE(tool.WaitForError("serialscf: DTR on\n", 5000ms));
    ASSERT_TRUE(fake.Keyboard().Pty().WriteAll("\x1d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_EQ(fake.Record(),
              "EscapeCommFunction 4\n"  // --rts off, at the connect
              "EscapeCommFunction 6\n"  // Ctrl-T d
              "EscapeCommFunction 3\n"  // Ctrl-T r
              "GetCommModemStatus\n"
              "SetCommBreak\n"
              "ClearCommBreak\n"
              "EscapeCommFunction 6\n"  // the new speed's connect: DTR off, RTS on, as the keys left them
              "EscapeCommFunction 3\n"
              "EscapeCommFunction 5\n");
}

// A speed the port cannot run at leaves the line at the one it had: the
// banner says so, as does Ctrl-T s.
TEST(ToolLineKeys, TheBannerSaysTheSpeedTheLineReportsWhenItDiffers) {
    OverTheFake fake(OverTheFake::Environment{{"SERIALSCF_FAKE_REFUSE_SPEED", "1"}});
    ToolProcess tool({"open", "-b", "12345678", "COM3"}, fake.Setup());
    ASSERT_TRUE(fake.Keyboard().BecomesRaw());
    ASSERT_TRUE(tool.WaitForError("asked for 12345678 8N1 (the line reports 1200 7E2); flow none", 5000ms))
        << tool.Wait().m_Err;
    ASSERT_TRUE(fake.Keyboard().Pty().WriteAll("\x14s\x1d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "COM3, asked for 12345678 8N1 (the line reports 1200 7E2); flow none"))
        << result.m_Err;
}

// A line the flow control drives is left to it: the key says so and calls nothing.
TEST(ToolLineKeys, LeaveTheLineTheFlowControlDrives) {
    OverTheFake fake(OverTheFake::Environment{});
    ToolProcess tool({"open", "--flow", "rts", "COM3"}, fake.Setup());
    ASSERT_TRUE(fake.Keyboard().BecomesRaw());
    ASSERT_TRUE(tool.WaitForError("flow RTS/CTS, DTR on, RTS flow; Ctrl-]", 5000ms));
    ASSERT_TRUE(fake.Keyboard().Pty().WriteAll("\x14r"));
    ASSERT_TRUE(tool.WaitForError("RTS stays flow: the flow control drives it", 5000ms));
    ASSERT_TRUE(fake.Keyboard().Pty().WriteAll("\x1d"));
    EXPECT_EQ(tool.Wait().m_ExitCode, 0);
    EXPECT_EQ(fake.Record(), "");
}

// A call that waits on the port (a remote port's server may take its
// timeout to answer) leaves the keys heard: the next key is answered at once,
// and an end key ends the session without waiting for the call to end.
TEST(ToolLineKeys, AreHeardWhileALineCallWaits) {
    OverTheFake fake(OverTheFake::Environment{{"SERIALSCF_FAKE_MODEM_WAIT_MS", "5000"}});
    ToolProcess tool({"open", "COM3"}, fake.Setup());
    ASSERT_TRUE(fake.Keyboard().BecomesRaw());
    ASSERT_TRUE(tool.WaitForError("Ctrl-T ? lists the keys", 5000ms));
    ASSERT_TRUE(fake.Keyboard().Pty().WriteAll("\x14m\x14?"));
    // Well within the call's 5 s, with room for a loaded machine.
    EXPECT_TRUE(tool.WaitForError("Ctrl-T then:", 2500ms)) << "the keys wait for the modem lines";
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(fake.Keyboard().Pty().WriteAll("\x1d"));
    const ToolResult result = tool.Wait(4500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 3000ms);
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_FALSE(Contains(result.m_Err, "CTS")) << result.m_Err;
}

// From a pipe the keys are bytes like any other; the options still hold.
TEST(ToolLineKeys, FromAPipeTheKeysAreBytesAndTheOptionsHold) {
    TempFile record("");
    ToolSetup setup;
    setup.m_Plugin = SERIALSCF_FAKE_PLUGIN;
    setup.m_Environment = {{"SERIALSCF_FAKE_RECORD", record.Path()}};
    ToolProcess tool({"open", "--dtr", "off", "COM3"}, setup);
    ASSERT_TRUE(
        tool.Write("\x14"
                   "d\x14k"));
    tool.CloseInput();
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(Contains(result.m_Err, "4 bytes sent")) << result.m_Err;
    EXPECT_EQ(scftest::FileContents(record.Path()), "EscapeCommFunction 6\n");
}

}  // namespace
