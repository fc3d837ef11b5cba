// The Win32 constants, unqualified on every host. They live in namespace
// platform (POSIX: PlatformTypes.h; Windows: below, checked against
// <windows.h> by the backend), and these declarations bring in the constants
// alone, never the functions, whose names kernel32 declares too. A source that
// includes <windows.h> as well gets its macros in their place, so this header
// is the transport's and the framework's, never a host's: no installed header
// includes it.
#pragma once

#include "PlatformTypes.h"

#ifdef _WIN32
#include <cstdint>

namespace platform {

// NOLINTBEGIN(readability-identifier-naming)
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
// A Win32 BOOL is true for any non-zero value, so test a result as a condition or against FALSE,
// not for equality with TRUE.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
// MAXDWORD, INFINITE and WAIT_FAILED share one value; which is meant depends on whether it stands
// in a timeout setting, a wait length or a wait's result.
constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD GENERIC_READ = 0x80000000u;
// The same bit as FILE_FLAG_OVERLAPPED, but this one belongs in CreateFileA's desiredAccess and
// that one in flagsAndAttributes. Both are DWORD, so the compiler does not notice a swap. Read and
// write together are 0xC0000000.
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
// Single bits to be combined with |: all four make 0x000F. The ABORT pair ends pending operations,
// the CLEAR pair empties the device's queues.
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;
constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
// Like the DTR values, these are alternatives for one DCB field, not flags: TOGGLE (3) is a mode
// of its own, not ENABLE together with HANDSHAKE.
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;
// Codes for EscapeCommFunction, one per call. They are not bits, so SETRTS (3) is not SETXOFF |
// SETXON.
constexpr DWORD SETXOFF = 1;
constexpr DWORD SETXON = 2;
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;
constexpr DWORD SETBREAK = 8;
constexpr DWORD CLRBREAK = 9;
// Bits of the mask GetCommModemStatus fills in, tested with &: 0x0030 means CTS and DSR are on,
// ring and RLSD off.
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;
// BYTE rather than DWORD, as the DCB's Parity and StopBits members are.
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
// Codes, not counts: one stop bit is 0, and 1 means one and a half.
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;
// Success is 0 here, the reverse of the BOOL calls, so a wait's result has to be compared by name
// and not used as a condition.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
// From here on the values are last-error codes, to be read with GetLastError right after a failed
// call, before another call can replace them.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
// The result of a pending operation that was cancelled, for example through CancelIoEx.
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
// GetOverlappedResult fails with this while the operation is still running and it was told not to
// wait.
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
// Not a failure: ReadFile or WriteFile returned FALSE but the operation goes on, so its buffer and
// OVERLAPPED record must stay alive until it completes.
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOACCESS = 998;
// CancelIoEx reports this when it finds nothing to cancel, for example because the operation had
// already finished.
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;
constexpr DWORD ERROR_HOST_UNREACHABLE = 1232;
constexpr DWORD ERROR_RETRY = 1237;
// Distinct from WAIT_TIMEOUT (258) and ERROR_SEM_TIMEOUT (121), so code that treats timeouts alike
// has to test for each.
constexpr DWORD ERROR_TIMEOUT = 1460;
// The security codes are HRESULTs in <windows.h>; a last error holds them as a DWORD.
constexpr DWORD SEC_E_NO_CREDENTIALS = 0x8009030Eu;
// The top bit is set, so as a signed 32-bit HRESULT these are negative; the u suffix and the DWORD
// type keep them directly comparable with GetLastError().
constexpr DWORD SEC_E_WRONG_PRINCIPAL = 0x80090322u;
constexpr DWORD SEC_E_UNTRUSTED_ROOT = 0x80090325u;
constexpr DWORD SEC_E_ILLEGAL_MESSAGE = 0x80090326u;
constexpr DWORD SEC_E_CERT_UNKNOWN = 0x80090327u;
constexpr DWORD SEC_E_CERT_EXPIRED = 0x80090328u;
constexpr DWORD SEC_E_ALGORITHM_MISMATCH = 0x80090331u;
constexpr DWORD SEC_E_CERT_WRONG_USAGE = 0x80090349u;
constexpr DWORD CRYPT_E_FILE_ERROR = 0x80092003u;
// NOLINTEND(readability-identifier-naming)

}  // namespace platform
#endif

using platform::CLRBREAK;
using platform::CLRDTR;
using platform::CLRRTS;
using platform::CRYPT_E_FILE_ERROR;
using platform::DTR_CONTROL_DISABLE;
using platform::DTR_CONTROL_ENABLE;
using platform::DTR_CONTROL_HANDSHAKE;
using platform::ERROR_ACCESS_DENIED;
using platform::ERROR_BAD_NETPATH;
using platform::ERROR_BROKEN_PIPE;
using platform::ERROR_CONNECTION_REFUSED;
using platform::ERROR_FILE_NOT_FOUND;
using platform::ERROR_FILENAME_EXCED_RANGE;
using platform::ERROR_GEN_FAILURE;
using platform::ERROR_HOST_UNREACHABLE;
using platform::ERROR_INVALID_DATA;
using platform::ERROR_INVALID_FUNCTION;
using platform::ERROR_INVALID_HANDLE;
using platform::ERROR_INVALID_NAME;
using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_IO_INCOMPLETE;
using platform::ERROR_IO_PENDING;
using platform::ERROR_NETWORK_UNREACHABLE;
using platform::ERROR_NOACCESS;
using platform::ERROR_NOT_ENOUGH_MEMORY;
using platform::ERROR_NOT_FOUND;
using platform::ERROR_NOT_READY;
using platform::ERROR_NOT_SUPPORTED;
using platform::ERROR_OPERATION_ABORTED;
using platform::ERROR_PATH_NOT_FOUND;
using platform::ERROR_RETRY;
using platform::ERROR_SEM_TIMEOUT;
using platform::ERROR_SHARING_VIOLATION;
using platform::ERROR_SUCCESS;
using platform::ERROR_TIMEOUT;
using platform::ERROR_TOO_MANY_OPEN_FILES;
using platform::EV_RXCHAR;
using platform::EVENPARITY;
using platform::FALSE;
using platform::FILE_FLAG_OVERLAPPED;
using platform::GENERIC_READ;
using platform::GENERIC_WRITE;
using platform::INFINITE;
using platform::INVALID_HANDLE_VALUE;
using platform::MARKPARITY;
using platform::MAXDWORD;
using platform::MS_CTS_ON;
using platform::MS_DSR_ON;
using platform::MS_RING_ON;
using platform::MS_RLSD_ON;
using platform::NOPARITY;
using platform::ODDPARITY;
using platform::ONE5STOPBITS;
using platform::ONESTOPBIT;
using platform::OPEN_EXISTING;
using platform::PURGE_RXABORT;
using platform::PURGE_RXCLEAR;
using platform::PURGE_TXABORT;
using platform::PURGE_TXCLEAR;
using platform::RTS_CONTROL_DISABLE;
using platform::RTS_CONTROL_ENABLE;
using platform::RTS_CONTROL_HANDSHAKE;
using platform::RTS_CONTROL_TOGGLE;
using platform::SEC_E_ALGORITHM_MISMATCH;
using platform::SEC_E_CERT_EXPIRED;
using platform::SEC_E_CERT_UNKNOWN;
using platform::SEC_E_CERT_WRONG_USAGE;
using platform::SEC_E_ILLEGAL_MESSAGE;
using platform::SEC_E_NO_CREDENTIALS;
using platform::SEC_E_UNTRUSTED_ROOT;
using platform::SEC_E_WRONG_PRINCIPAL;
using platform::SETBREAK;
using platform::SETDTR;
using platform::SETRTS;
using platform::SETXOFF;
using platform::SETXON;
using platform::SPACEPARITY;
using platform::TRUE;
using platform::TWOSTOPBITS;
using platform::WAIT_FAILED;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
