// Where the program looks for the plug-in when told nothing: a copy of it in
// a made-up tree, with a file planted where the build would have put the
// plug-in. Only a program in its build tree (the build's cache above it)
// may look there: elsewhere that folder is anyone's to make.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "NamedCases.h"

namespace fs = std::filesystem;

namespace {

struct SearchCase {
    std::string m_Name;
    bool m_BuildCache;     // the tree has the build's CMakeCache.txt at its top
    const char* m_Output;  // what the program says of the plug-in
};

void PrintTo(const SearchCase& test, std::ostream* out) { *out << test.m_Name; }

// The program's output and status, run with no plug-in named.
std::string RunWithoutPlugin(const fs::path& program) {
    const std::string command = "env -u SERIALSCF_PLUGIN '" + program.string() + "' demo 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

class ToolPluginSearch : public ::testing::TestWithParam<SearchCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/serialscf-search-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_Root = pattern;
    }
    void TearDown() override { fs::remove_all(m_Root); }

    fs::path m_Root;
};

TEST_P(ToolPluginSearch, LooksWhereTheBuildPutItOnlyInABuildTree) {
    const SearchCase& c = GetParam();
    const fs::path program = m_Root / SERIALSCF_TOOL_FROM_TOP / "serialscf";
    fs::create_directories(program.parent_path());
    fs::copy_file(SERIALSCF_TOOL_PATH, program);
    const fs::path planted = (m_Root / SERIALSCF_PLUGIN_FROM_TOP / SERIALSCF_PLUGIN_FILE).lexically_normal();
    fs::create_directories(planted.parent_path());
    std::ofstream(planted) << "not a library\n";
    if (c.m_BuildCache) std::ofstream(m_Root / "CMakeCache.txt") << "# a build tree\n";
    const std::string output = RunWithoutPlugin(program);
    EXPECT_NE(output.find(c.m_Output), std::string::npos) << output;
    EXPECT_EQ(output.find(planted.string()) != std::string::npos, c.m_BuildCache) << output;
}

INSTANTIATE_TEST_SUITE_P(Trees, ToolPluginSearch,
                         ::testing::Values(SearchCase{"a copy outside a build tree", false,
                                                      "was not found; give its path with --plugin"},
                                           SearchCase{"a program in its build tree", true,
                                                      "cannot load the transport plug-in"}),
                         scftest::CaseName());

}  // namespace
