// The running program's own folder as the tool finds it: through Linux's
// /proc/self/exe, or in the generic build through the name it was started by.
#include <gtest/gtest.h>

#include <filesystem>

#include "Os.h"

namespace fs = std::filesystem;

namespace {

// CTest runs this from the build's top folder, so that the working folder
// (the last resort) cannot stand in for the answer.
TEST(ExecutableDirectory, IsTheTestProgramsFolder) {
    EXPECT_EQ(os::ExecutableDirectory(), fs::canonical(SERIALSCF_TEST_DIR))
        << "generic POSIX layer: " << SCF_GENERIC_POSIX << ", working folder " << fs::current_path();
}

}  // namespace
