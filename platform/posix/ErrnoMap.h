// The one translation from errno values to Win32 error codes, so that every
// operation of the POSIX layer reports a failure the same way.
#pragma once

#include "PlatformTypes.h"

namespace platform::posix {

// ERROR_GEN_FAILURE for any errno value the table does not name.
DWORD Win32ErrorFromErrno(int error);

}  // namespace platform::posix
