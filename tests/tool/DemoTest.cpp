// serialscf demo: the road over a virtual null-modem.
#include <gtest/gtest.h>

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

TEST(ToolDemo, EveryStepGivesTheExpectedResult) {
    // One run of the tool serves all the checks, so the exit code and the printed road belong to
    // the same demo.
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
    // Each search starts where the last step was found, so a step printed too early counts as
    // missing.
    std::size_t at = 0;
    for (const char* step : road) {
        at = result.m_Out.find(step, at);
        // Stopping here matters: with the position at npos, each later search would fail too and
        // hide the step that was really missing.
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << result.m_Out;
    }
    // The search skips over the text between two steps, so a failure printed there would otherwise
    // go unnoticed.
    EXPECT_FALSE(Contains(result.m_Out, "FAILED")) << result.m_Out;
}

}  // namespace
