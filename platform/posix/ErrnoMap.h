// What may live here: how errno values become Win32 error codes. One table
// serves every operation of the POSIX layer; beside it, the errno values that
// end a socket's connection, getaddrinfo's codes, and the few steps of an
// open whose errors mean something of their own there.
#pragma once

#include <cstdint>

#include "PlatformTypes.h"

namespace platform::posix {

// ERROR_GEN_FAILURE for any errno value the table does not name.
DWORD Win32ErrorFromErrno(int error);

// The errno values that say the line itself has gone (hung up, unplugged, the
// pseudo-terminal's other side closed): those the table reports as
// ERROR_BROKEN_PIPE.
bool MeansDeviceGone(int error);

// The errno values of a socket that say its connection has ended: closed or
// reset by the server, or no longer reachable. A remote line reads them as
// the line gone (EPIPE).
bool MeansConnectionGone(int error);

// A failed getaddrinfo (its EAI_ code, with errno for EAI_SYSTEM) as a Win32
// error code: a name that does not resolve is a network path not found.
DWORD Win32ErrorFromLookup(int lookup, int error);

// The steps of an open whose errors read differently from the same errors
// anywhere else.
enum class OpenStep : std::uint8_t {
    Open,          // open(2) of the device node
    ReadSettings,  // the first look at the node's terminal settings
    Lock,          // flock(2), taking the device for this handle alone
    Connect,       // connecting to a remote port's server
};

// The step's own code for `error`, else the table's.
DWORD OpenErrorFromErrno(OpenStep step, int error);

// For a path that names nothing (ENOENT): Windows tells a missing directory on
// the way (ERROR_PATH_NOT_FOUND) apart from a missing device in a directory
// that exists (ERROR_FILE_NOT_FOUND).
DWORD MissingPathError(const char* path);

}  // namespace platform::posix
