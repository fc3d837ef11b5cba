// What may live here: the Winsock -> Win32 table and the open's own mappings.
#include "WinsockErrors.h"

#include "WinsockHeader.h"

namespace platform::win {

namespace {

struct WinsockEntry {
    int m_Winsock;
    DWORD m_Win32;
};

constexpr WinsockEntry kWinsockTable[] = {
    {0, ERROR_SUCCESS},
    // The connection is gone under a held port: as a hung-up line on Linux.
    {WSAECONNRESET, ERROR_BROKEN_PIPE},
    {WSAECONNABORTED, ERROR_BROKEN_PIPE},
    {WSAESHUTDOWN, ERROR_BROKEN_PIPE},
    {WSAENETRESET, ERROR_BROKEN_PIPE},
    {WSAENOTCONN, ERROR_BROKEN_PIPE},
    {WSAEDISCON, ERROR_BROKEN_PIPE},
    {WSAECONNREFUSED, ERROR_CONNECTION_REFUSED},
    {WSAETIMEDOUT, ERROR_SEM_TIMEOUT},
    {WSAENETUNREACH, ERROR_NETWORK_UNREACHABLE},
    {WSAENETDOWN, ERROR_NETWORK_UNREACHABLE},
    {WSAEHOSTUNREACH, ERROR_HOST_UNREACHABLE},
    {WSAEHOSTDOWN, ERROR_HOST_UNREACHABLE},
    {WSAHOST_NOT_FOUND, ERROR_BAD_NETPATH},
    {WSANO_DATA, ERROR_BAD_NETPATH},
    {WSAEACCES, ERROR_ACCESS_DENIED},
    {WSAEMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {WSAENOBUFS, ERROR_NOT_ENOUGH_MEMORY},
    {WSA_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {WSAEINVAL, ERROR_INVALID_PARAMETER},
    {WSAEFAULT, ERROR_NOACCESS},
    {WSAEWOULDBLOCK, ERROR_RETRY},
    {WSAEINTR, ERROR_OPERATION_ABORTED},
    {WSAENOPROTOOPT, ERROR_NOT_SUPPORTED},
    {WSAEOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {WSAEAFNOSUPPORT, ERROR_NOT_SUPPORTED},
    {WSASYSNOTREADY, ERROR_NOT_READY},
    {WSAVERNOTSUPPORTED, ERROR_NOT_SUPPORTED},
    {WSANOTINITIALISED, ERROR_NOT_READY},
};

}  // namespace

DWORD Win32ErrorFromWinsock(int error) {
    for (const WinsockEntry& entry : kWinsockTable) {
        if (entry.m_Winsock == error) return entry.m_Win32;
    }
    return ERROR_GEN_FAILURE;
}

bool MeansConnectionGone(int error) { return Win32ErrorFromWinsock(error) == ERROR_BROKEN_PIPE; }

DWORD OpenErrorFromWinsock(RemoteStep step, int error) {
    if (step == RemoteStep::Resolve) {
        // A name that cannot be found now may be found later, but the port is
        // still not there: Windows' "network path not found".
        return error == WSA_NOT_ENOUGH_MEMORY || error == WSAENOBUFS ? ERROR_NOT_ENOUGH_MEMORY
                                                                     : ERROR_BAD_NETPATH;
    }
    return Win32ErrorFromWinsock(error);
}

}  // namespace platform::win
