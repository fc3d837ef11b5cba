// Finding the program's folder with and without /proc/self/exe, over a made-up
// tree: bin/prog (executable), other/prog (not executable), a link to bin/prog.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "NamedCases.h"
#include "ProgramFolder.h"

namespace fs = std::filesystem;

namespace {

// Each case gets a fresh tree under /tmp whose root is the working folder, and asks
// os::ProgramFolder where the program is from three inputs: a link path, the name it was started
// as and a search path. SetUp builds the tree, the test turns the case's "@" texts into real
// paths, and TearDown leaves the tree and deletes it. The cases expect the link to win over the
// other two, then a started path with a slash, then the search path. When none of them leads to an
// executable, the working folder is expected.
struct FolderCase {
    std::string m_Name;
    bool m_SelfLinkReadable;
    const char* m_StartedAs;   // "@" stands for the tree's root; null: unknown
    const char* m_SearchPath;  // likewise
    std::string m_Expected;    // relative to the root; "" is the root, the working folder
};

void PrintTo(const FolderCase& test, std::ostream* out) { *out << test.m_Name; }

// The search goes on where the root was put in, so the root must hold no '@' or the loop would not
// end. With root /tmp/r, "@/a:@/b" becomes "/tmp/r/a:/tmp/r/b".
std::string Rooted(const char* text, const fs::path& root) {
    std::string result = text;
    for (std::size_t at = result.find('@'); at != std::string::npos; at = result.find('@', at))
        result.replace(at, 1, root.string());
    return result;
}

class ProgramFolderTest : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/serialscf-folder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Resolved here so that a link in the path to the tree cannot make a right answer compare
        // unequal.
        m_Root = fs::canonical(pattern);
        Program("bin/prog", 0755);
        Program("other/prog", 0644);
        fs::create_directories(m_Root / "links");
        fs::create_symlink(m_Root / "bin/prog", m_Root / "links/prog");
        fs::create_symlink(m_Root / "bin/prog", m_Root / "self-exe");
        // The working folder is the root, not the test program's folder.
        m_Before = fs::current_path();
        fs::current_path(m_Root);
    }
    void TearDown() override {
        // Back first: the process would otherwise stand in a deleted folder.
        fs::current_path(m_Before);
        fs::remove_all(m_Root);
    }

    void Program(const fs::path& path, mode_t mode) {
        fs::create_directories((m_Root / path).parent_path());
        // The unnamed stream closes the file at the end of this statement, before chmod.
        std::ofstream(m_Root / path) << "#!/bin/sh\n";
        ASSERT_EQ(chmod((m_Root / path).c_str(), mode), 0);
    }

    fs::path m_Root;
    fs::path m_Before;
};

TEST_P(ProgramFolderTest, FindsTheFolderTheProgramIsIn) {
    const FolderCase& c = GetParam();
    // Nothing creates no-proc, so reading that link fails as it would without /proc.
    const fs::path link = m_Root / (c.m_SelfLinkReadable ? "self-exe" : "no-proc/self/exe");
    // The strings own the text that the call's pointers refer to; an unknown value is still passed
    // as null, not as "".
    const std::string startedAs = c.m_StartedAs ? Rooted(c.m_StartedAs, m_Root) : "";
    const std::string searchPath = c.m_SearchPath ? Rooted(c.m_SearchPath, m_Root) : "";
    const fs::path found = os::ProgramFolder(link, c.m_StartedAs ? startedAs.c_str() : nullptr,
                                             c.m_SearchPath ? searchPath.c_str() : nullptr);
    // The root is taken apart because joining an empty path adds a trailing slash, which compares
    // unequal.
    EXPECT_EQ(found, c.m_Expected.empty() ? m_Root : m_Root / c.m_Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFolderTest,
    ::testing::Values(FolderCase{"the self link when it can be read", true, "prog", "@/other", "bin"},
                      FolderCase{"started by a full path", false, "@/bin/prog", "@/other", "bin"},
                      FolderCase{"started by a path from the working folder", false, "bin/prog", nullptr,
                                 "bin"},
                      FolderCase{"started through a link", false, "@/links/prog", nullptr, "bin"},
                      FolderCase{"found in the search path past a missing folder and a file not executable",
                                 false, "prog", "/nonexistent:@/other:@/bin", "bin"},
                      FolderCase{"not in the search path", false, "prog", "/nonexistent:@/other", ""},
                      FolderCase{"no search path", false, "prog", nullptr, ""},
                      FolderCase{"the name unknown", false, nullptr, "@/bin", ""}),
    scftest::CaseName());

}  // namespace
