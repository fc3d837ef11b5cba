// The layer's own descriptors stay off 0, 1 and 2, so that a host started
// with its standard streams closed never writes its messages to a device.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "DeviceTestSupport.h"
#include "HighDescriptor.h"
#include "PlatformConstants.h"
#include "UniqueFd.h"

namespace scftest {
namespace {

using platform::DWORD;
using platform::HANDLE;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Runs `body` in a child with the `closed` standard descriptors closed; its
// exit status is the number of the first check that failed, 0 when all held.
int WithoutStandardStreams(const std::function<int()>& body, const std::vector<int>& closed = {0, 1, 2}) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (int fd : closed) ::close(fd);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// With all three closed, a descriptor moved off 0 frees 0 again, so the next
// lands on 0 too: only descriptor 2 closed alone shows one put on 2.
TEST(HighDescriptor, DevicesAndEventsNeverTakeAStandardDescriptor) {
    for (const std::vector<int>& closed : {std::vector<int>{0, 1, 2}, std::vector<int>{2}}) {
        PtyPair pty;
        const int failed = WithoutStandardStreams(
            [&] {
                const HANDLE event = platform::CreateEventA(nullptr, TRUE, FALSE, nullptr);
                const HANDLE device = OpenDevice(pty.SlavePath());
                if (event == nullptr) return 1;
                if (device == INVALID_HANDLE_VALUE) return 2;
                for (int fd : closed) {
                    if (IsOpen(fd)) return 3 + fd;
                }
                // The device still carries bytes to the line.
                Record write(device);
                DWORD written = 0;
                const bool sent = platform::WriteFile(device, "x", 1, &written, &write.m_Overlapped) ||
                                  platform::GetOverlappedResult(device, &write.m_Overlapped, &written, TRUE);
                return sent && written == 1 ? 0 : 6;
            },
            closed);
        EXPECT_EQ(failed, 0) << closed.size() << " standard descriptors closed";
        EXPECT_EQ(pty.ReadExactly(1), "x");
    }
}

TEST(HighDescriptor, MovesOnlyAStandardDescriptorAndClosesIt) {
    const int failed = WithoutStandardStreams([] {
        const int low = ::open("/dev/null", O_RDONLY);  // takes 0
        platform::posix::UniqueFd moved = platform::posix::AboveStandardStreams(low);
        if (low != 0 || moved.Get() <= 2) return 1;
        if (IsOpen(0) || (::fcntl(moved.Get(), F_GETFD) & FD_CLOEXEC) == 0) return 2;
        const int high = moved.Get();
        const platform::posix::UniqueFd kept = platform::posix::AboveStandardStreams(moved.Release());
        if (kept.Get() != high || !IsOpen(high)) return 3;
        errno = EMFILE;
        const platform::posix::UniqueFd none = platform::posix::AboveStandardStreams(-1);
        if (none.Valid() || errno != EMFILE) return 4;
        return 0;
    });
    EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace scftest
