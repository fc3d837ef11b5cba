#include "ErrnoMap.h"
#include "PlatformConstants.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>

namespace scftest {
namespace {

using platform::DWORD;

struct ErrnoCase {
    int m_errno;
    DWORD m_win32;
};

void PrintTo(const ErrnoCase& test, std::ostream* out) { *out << "errno " << test.m_errno; }

class ErrnoMapTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapTest, MapsToTheWin32Code) {
    EXPECT_EQ(platform::posix::Win32ErrorFromErrno(GetParam().m_errno), GetParam().m_win32);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoMapTest,
    ::testing::Values(ErrnoCase{0, ERROR_SUCCESS}, ErrnoCase{ENOENT, ERROR_FILE_NOT_FOUND},
                      ErrnoCase{ENOTDIR, ERROR_PATH_NOT_FOUND}, ErrnoCase{ELOOP, ERROR_PATH_NOT_FOUND},
                      ErrnoCase{ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
                      ErrnoCase{EACCES, ERROR_ACCESS_DENIED}, ErrnoCase{EPERM, ERROR_ACCESS_DENIED},
                      ErrnoCase{EBUSY, ERROR_ACCESS_DENIED}, ErrnoCase{EMFILE, ERROR_TOO_MANY_OPEN_FILES},
                      ErrnoCase{ENFILE, ERROR_TOO_MANY_OPEN_FILES},
                      ErrnoCase{ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, ErrnoCase{EBADF, ERROR_INVALID_HANDLE},
                      ErrnoCase{EINVAL, ERROR_INVALID_PARAMETER}, ErrnoCase{EFAULT, ERROR_NOACCESS},
                      ErrnoCase{ENOTTY, ERROR_NOT_SUPPORTED}, ErrnoCase{EOPNOTSUPP, ERROR_NOT_SUPPORTED},
                      ErrnoCase{EIO, ERROR_BROKEN_PIPE}, ErrnoCase{ENXIO, ERROR_BROKEN_PIPE},
                      ErrnoCase{ENODEV, ERROR_BROKEN_PIPE}, ErrnoCase{EPIPE, ERROR_BROKEN_PIPE},
                      ErrnoCase{EWOULDBLOCK, ERROR_RETRY}, ErrnoCase{EINTR, ERROR_OPERATION_ABORTED},
                      ErrnoCase{ECANCELED, ERROR_OPERATION_ABORTED}, ErrnoCase{ETIMEDOUT, ERROR_TIMEOUT},
                      ErrnoCase{EDOM, ERROR_GEN_FAILURE}, ErrnoCase{-1, ERROR_GEN_FAILURE}));

TEST(ErrnoMap, NoErrnoLooksLikeAWaitTimeout) {
    // The transport takes error 258 from a failed read for a timeout, not a loss.
    for (int error = 0; error < 200; ++error)
        EXPECT_NE(platform::posix::Win32ErrorFromErrno(error), WAIT_TIMEOUT) << error;
}

}  // namespace
}  // namespace scftest
