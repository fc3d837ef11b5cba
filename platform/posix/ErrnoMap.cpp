// What may live here: the errno -> Win32 table, the socket's and the name
// lookup's tables beside it, and the open's own mappings.
#include "ErrnoMap.h"

#include <netdb.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace platform::posix {

namespace {

struct ErrnoEntry {
    int m_Errno;
    DWORD m_Win32;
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
    // or the pseudo-terminal's other side closed. MeansDeviceGone is these.
    {EIO, ERROR_BROKEN_PIPE},
    {ENXIO, ERROR_BROKEN_PIPE},
    {ENODEV, ERROR_BROKEN_PIPE},
    {EPIPE, ERROR_BROKEN_PIPE},
    {EAGAIN, ERROR_RETRY},
    {EINTR, ERROR_OPERATION_ABORTED},
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {ETIMEDOUT, ERROR_TIMEOUT},
};

// A socket's connection has ended; the table above keeps these as they read
// elsewhere (a connect that fails with them is no lost line).
constexpr int kConnectionGone[] = {ECONNRESET,   EPIPE,       ETIMEDOUT,   ENOTCONN,
                                   EHOSTUNREACH, ENETUNREACH, ECONNABORTED};

struct LookupEntry {
    int m_Lookup;
    DWORD m_Win32;
};

// Every other code (no such name, no answer from the name server) is a name
// that does not resolve.
constexpr LookupEntry kLookupTable[] = {
    {0, ERROR_SUCCESS},
    {EAI_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
};

struct OpenEntry {
    OpenStep m_Step;
    int m_Errno;
    DWORD m_Win32;
};

constexpr OpenEntry kOpenTable[] = {
    // No such device: a node with no device behind it (an unplugged adapter's
    // leftover, a serial port without its chip) is a missing port for Windows,
    // not one that was lost.
    {OpenStep::Open, ENXIO, ERROR_FILE_NOT_FOUND},
    {OpenStep::Open, ENODEV, ERROR_FILE_NOT_FOUND},
    // Not a terminal: a character device without terminal settings answers
    // with ENOTTY or EINVAL; it is no serial port, which is not a bad argument.
    {OpenStep::ReadSettings, ENOTTY, ERROR_NOT_SUPPORTED},
    {OpenStep::ReadSettings, EINVAL, ERROR_NOT_SUPPORTED},
    // Held by another: another handle has the lock. Windows answers a COM port
    // open elsewhere with ERROR_ACCESS_DENIED, not with "try again".
    {OpenStep::Lock, EWOULDBLOCK, ERROR_ACCESS_DENIED},
    // A server that is not there, with Windows' own codes, so that a wrong
    // address reads differently from a busy or broken port.
    {OpenStep::Connect, ECONNREFUSED, ERROR_CONNECTION_REFUSED},
    {OpenStep::Connect, ETIMEDOUT, ERROR_SEM_TIMEOUT},
    {OpenStep::Connect, ENETUNREACH, ERROR_NETWORK_UNREACHABLE},
    {OpenStep::Connect, EHOSTUNREACH, ERROR_HOST_UNREACHABLE},
};

}  // namespace

DWORD Win32ErrorFromErrno(int error) {
    for (const ErrnoEntry& entry : kErrnoTable) {
        if (entry.m_Errno == error) return entry.m_Win32;
    }
    return ERROR_GEN_FAILURE;
}

bool MeansDeviceGone(int error) { return Win32ErrorFromErrno(error) == ERROR_BROKEN_PIPE; }

bool MeansConnectionGone(int error) {
    for (const int gone : kConnectionGone) {
        if (gone == error) return true;
    }
    return false;
}

DWORD Win32ErrorFromLookup(int lookup, int error) {
    if (lookup == EAI_SYSTEM) return Win32ErrorFromErrno(error);
    for (const LookupEntry& entry : kLookupTable) {
        if (entry.m_Lookup == lookup) return entry.m_Win32;
    }
    return ERROR_BAD_NETPATH;
}

DWORD OpenErrorFromErrno(OpenStep step, int error) {
    for (const OpenEntry& entry : kOpenTable) {
        if (entry.m_Step == step && entry.m_Errno == error) return entry.m_Win32;
    }
    return Win32ErrorFromErrno(error);
}

DWORD MissingPathError(const char* path) {
    std::string parent(path);
    const std::size_t slash = parent.find_last_of('/');
    if (slash == std::string::npos) {
        parent = ".";
    } else {
        parent.resize(slash == 0 ? 1 : slash);
    }
    struct stat info {};
    const bool parentIsDirectory = ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return parentIsDirectory ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace platform::posix
