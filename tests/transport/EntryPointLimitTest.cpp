// GetSCF where the process is out of descriptors: null with the cause, in a
// child process whose limit is lowered, and nothing of the attempt left open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "PlatformConstants.h"
#include "SerialSCF.h"

namespace {

enum ChildResult { Null = 0, GotATransport = 1, OtherCause = 2, DescriptorKept = 3, Threw = 4, NoLimit = 5 };

// Fills every descriptor but `free`, asks for a transport and says what came back.
[[noreturn]] void TryWithDescriptorsLeft(int free) {
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(NoLimit);
    std::vector<int> filler;
    for (int fd = 0; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    if (errno != EMFILE) ::_exit(NoLimit);
    for (int i = 0; i < free; ++i) {
        ::close(filler.back());
        filler.pop_back();
    }
    SCF* transport = nullptr;
    try {
        transport = GetSCF();
    } catch (...) {
        ::_exit(Threw);
    }
    const platform::DWORD cause = platform::GetLastError();
    if (transport != nullptr) ::_exit(GotATransport);
    if (cause != ERROR_TOO_MANY_OPEN_FILES) {
        std::fprintf(stderr, "GetSCF's last error: %lu\n", static_cast<unsigned long>(cause));
        ::_exit(OtherCause);
    }
    for (int i = 0; i < free; ++i) {
        if (::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) ::_exit(DescriptorKept);
    }
    ::_exit(Null);
}

}  // namespace

TEST(EntryPointLimitTest, OutOfDescriptorsGetSCFGivesNullAndTheCause) {
#if defined(__SANITIZE_ADDRESS__)
    // The address and undefined-behaviour runtimes open files of their own to
    // check a type and to report, and fail (exit 1) with none left.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    // No descriptor for the first event; one, so that the second fails.
    for (const int free : {0, 1}) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) TryWithDescriptorsLeft(free);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "GetSCF ended the process (free " << free << ")";
        // Valgrind keeps descriptors of its own and does not let a program fill the table.
        if (WEXITSTATUS(status) == NoLimit)
            GTEST_SKIP() << "the descriptor limit cannot be lowered and filled here";
        EXPECT_EQ(WEXITSTATUS(status), Null)
            << "with " << free
            << " descriptors free: 1 a transport, 2 another cause, 3 a descriptor kept, 4 it threw";
    }
}
