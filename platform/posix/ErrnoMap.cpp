#include "ErrnoMap.h"

#include <cerrno>

namespace platform::posix {

namespace {

struct ErrnoEntry {
    int m_errno;
    DWORD m_win32;
};

// EAGAIN/EWOULDBLOCK and ENOTSUP/EOPNOTSUPP share a value on Linux, so each
// pair is listed once.
constexpr ErrnoEntry kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    // TIOCEXCL refuses a second open of a terminal with EBUSY; Windows answers a
    // busy COM port with ERROR_ACCESS_DENIED.
    {EBUSY, ERROR_ACCESS_DENIED},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EBADF, ERROR_INVALID_HANDLE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EFAULT, ERROR_NOACCESS},
    {ENOTTY, ERROR_NOT_SUPPORTED},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    // On a terminal these all mean that the line is gone: hung up, unplugged,
    // or the pseudo-terminal's other side closed.
    {EIO, ERROR_BROKEN_PIPE},
    {ENXIO, ERROR_BROKEN_PIPE},
    {ENODEV, ERROR_BROKEN_PIPE},
    {EPIPE, ERROR_BROKEN_PIPE},
    {EAGAIN, ERROR_RETRY},
    {EINTR, ERROR_OPERATION_ABORTED},
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {ETIMEDOUT, ERROR_TIMEOUT},
};

}  // namespace

DWORD Win32ErrorFromErrno(int error) {
    for (const ErrnoEntry& entry : kErrnoTable) {
        if (entry.m_errno == error) return entry.m_win32;
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace platform::posix
