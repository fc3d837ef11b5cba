// What may live here: how Winsock's error codes become the Win32 error codes
// a serial port gives. One table serves every step of a remote port; beside
// it, the steps whose errors mean something of their own.
#pragma once

#include <cstdint>

#include "PlatformTypes.h"

namespace platform::win {

// ERROR_GEN_FAILURE for any code the table does not name.
DWORD Win32ErrorFromWinsock(int error);

// The codes that say the connection itself has gone (reset, aborted, shut
// down): those the table reports as ERROR_BROKEN_PIPE, "device lost".
bool MeansConnectionGone(int error);

// The steps of an open whose errors read differently from the same codes
// anywhere else.
enum class RemoteStep : std::uint8_t {
    Resolve,  // getaddrinfo: every failure but memory is a host not found
    Connect,  // connecting to the server
};

DWORD OpenErrorFromWinsock(RemoteStep step, int error);

}  // namespace platform::win
