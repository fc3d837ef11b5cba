// serialscf list, run as a user runs it.
#include <gtest/gtest.h>

#include <sstream>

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

// Runs the list command once and checks that it exits with 0 and that each line it prints starts
// with /dev/.
TEST(ToolList, PrintsOneDevicePathALine) {
    const ToolResult result = RunTool({"list"});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Err;
    std::istringstream lines(result.m_Out);
    // From position 0 rfind can match only at the line's start. Empty output passes, so a machine
    // without ports does too.
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
}

}  // namespace
