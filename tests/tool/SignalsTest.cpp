// Signals and job control: what ends serialscf, stops it and continues it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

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
    const bool keyboard = std::string(command) == "open";
    ToolProcess tool({command, "--port", pty.SlavePath()}, Streams(keyboard ? terminal.Fd() : -1, -1));
    if (keyboard) {
        ASSERT_TRUE(terminal.BecomesRaw());
        ASSERT_TRUE(terminal.Pty().WriteAll("x"));
    } else {
        ASSERT_TRUE(tool.Write("x"));
    }
    ASSERT_EQ(ReadLine(pty, 1), "x");
    tool.Signal(signal);
    const ToolResult result = tool.Wait();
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
                                           EndingSignal{"send, SIGHUP", "send", SIGHUP},
                                           EndingSignal{"open, SIGQUIT", "open", SIGQUIT},
                                           EndingSignal{"open, SIGUSR1", "open", SIGUSR1},
                                           EndingSignal{"open, SIGUSR2", "open", SIGUSR2},
                                           EndingSignal{"open, SIGALRM", "open", SIGALRM},
                                           EndingSignal{"send, SIGQUIT", "send", SIGQUIT}),
                         scftest::CaseName());

struct Continue {
    const char* m_Name;
    bool m_Late;  // the continue handler comes too late to take raw mode back
};

void PrintTo(const Continue& test, std::ostream* out) { *out << test.m_Name; }

class ToolJobControl : public ::testing::TestWithParam<Continue> {};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Under a thread sanitizer a stop signal is at times lost before the
// program's handler sees it: the kernel hands it to the sanitizer's own
// handler, which defers it and then never calls the program's (a kernel
// trace shows the delivery, a trace in the handler shows no call). The stop
// is then asked for once more, as a user presses Ctrl-Z again.
bool StopJob(ToolProcess& tool) {
    tool.Signal(SIGTSTP);
    if (!kThreadSanitizer) return tool.WaitStopped();
    if (tool.WaitStopped(2000ms)) return true;
    std::fprintf(stderr, "the stop signal was lost; asking again\n");
    tool.Signal(SIGTSTP);
    return tool.WaitStopped();
}

// Stopped from the shell, the session gives the terminal back; continued, it
// takes raw mode again, also when its continue handler comes late (as under
// a thread sanitizer), and Ctrl-Z typed in it is a byte for the device. Each
// stop finds the terminal given back: raw mode is never taken between the
// stop handler's restore and the stop.
TEST_P(ToolJobControl, GivesTheTerminalBackWhileStoppedAndTakesItAgain) {
    PtyPair pty;
    Terminal terminal;
    ToolSetup setup = Streams(terminal.Fd(), -1);
    setup.m_Job = ToolSetup::Job::Foreground;
    if (GetParam().m_Late) setup.m_Environment = {{"SERIALSCF_TEST_LATE_CONTINUE", "1"}};
    ToolProcess tool({"open", "--port", pty.SlavePath()}, setup);
    ASSERT_TRUE(terminal.BecomesRaw());
    for (int stop = 0; stop < 3; ++stop) {
        ASSERT_TRUE(StopJob(tool)) << "not stopped, stop " << stop;
        EXPECT_TRUE(terminal.Cooked()) << "stopped with the terminal in raw mode, stop " << stop;
        ASSERT_TRUE(tool.Foreground());
        ASSERT_TRUE(terminal.BecomesRaw()) << "raw mode not taken again, stop " << stop;
    }
    ASSERT_TRUE(terminal.Pty().WriteAll("a\x1a"));
    EXPECT_EQ(ReadLine(pty, 2), "a\x1a");
    ASSERT_TRUE(terminal.Pty().WriteAll("\x1d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_TRUE(terminal.Cooked());
}

INSTANTIATE_TEST_SUITE_P(Handlers, ToolJobControl,
                         ::testing::Values(Continue{"continue handler on time", false},
                                           Continue{"continue handler late", true}),
                         scftest::CaseName());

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
    while (cfgetospeed(&static_cast<const termios&>(pty.PeerAttributes())) != B4800 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(pty.WriteAll("x"));
    EXPECT_EQ(tool.OutputAfter(500ms), "x") << "nothing shown while in the background";
    EXPECT_TRUE(terminal.Cooked()) << "a background job changed the terminal";
    ASSERT_TRUE(tool.Foreground());
    EXPECT_TRUE(terminal.BecomesRaw());
    ASSERT_TRUE(terminal.Pty().WriteAll("y"));
    EXPECT_EQ(ReadLine(pty, 1), "y");
    ASSERT_TRUE(terminal.Pty().WriteAll("\x1d"));
    const ToolResult result = tool.Wait();
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    EXPECT_EQ(result.m_Out, "x");
    EXPECT_TRUE(terminal.Cooked());
}

}  // namespace
