// Win32 serial and overlapped-I/O types, constants and error codes for POSIX
// hosts. The layout matches 64-bit Windows byte for byte so that records can
// cross the plug-in boundary unchanged; the static_asserts pin it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Win32's names, kept as kernel32 spells them.
// NOLINTBEGIN(readability-identifier-naming)
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = int;
using ULONG_PTR = std::uintptr_t;
using HANDLE = void*;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED {
    ULONG_PTR Internal;      // status of the operation
    ULONG_PTR InternalHigh;  // bytes transferred
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

// StopBits ONE5STOPBITS is carried as two stop bits on POSIX terminals, as
// common drivers do; a pseudo-terminal ignores ByteSize and Parity altogether.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
using LPDCB = DCB*;
// NOLINTEND(readability-identifier-naming)

static_assert(sizeof(DWORD) == 4 && sizeof(WORD) == 2 && sizeof(BYTE) == 1);
static_assert(sizeof(OVERLAPPED) == 32 && offsetof(OVERLAPPED, hEvent) == 24);
static_assert(sizeof(COMMTIMEOUTS) == 20 && offsetof(COMMTIMEOUTS, WriteTotalTimeoutConstant) == 16);
static_assert(sizeof(COMSTAT) == 12 && offsetof(COMSTAT, cbInQue) == 4 && offsetof(COMSTAT, cbOutQue) == 8);
static_assert(sizeof(DCB) == 28 && offsetof(DCB, BaudRate) == 4 && offsetof(DCB, wReserved) == 12 &&
              offsetof(DCB, ByteSize) == 18 && offsetof(DCB, Parity) == 19 && offsetof(DCB, StopBits) == 20 &&
              offsetof(DCB, EvtChar) == 25 && offsetof(DCB, wReserved1) == 26);

// CreateFileA
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// PurgeComm
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// SetCommMask
constexpr DWORD EV_RXCHAR = 0x0001;

// DCB fDtrControl and fRtsControl. The POSIX layer drives RTS/CTS handshaking
// (CRTSCTS) and refuses DTR/DSR handshaking, which termios has no flag for,
// with ERROR_NOT_SUPPORTED; the other DTR and RTS modes are accepted and leave
// the lines as they are: EscapeCommFunction sets them, and GetCommState
// reports them as it last did.
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// EscapeCommFunction
constexpr DWORD SETXOFF = 1;
constexpr DWORD SETXON = 2;
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;
constexpr DWORD SETBREAK = 8;
constexpr DWORD CLRBREAK = 9;

// GetCommModemStatus
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

// OVERLAPPED.Internal while the operation is in progress. Once it has ended,
// Internal holds its Win32 error code (ERROR_SUCCESS, ERROR_OPERATION_ABORTED,
// ERROR_BROKEN_PIPE, ...) and InternalHigh the bytes transferred.
constexpr ULONG_PTR STATUS_PENDING = 0x103;

// DCB codes
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

// WaitForSingleObject
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// GetLastError. Choices of the POSIX layer where Windows has no single answer:
// - CreateFileA: a missing device ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND
//   when a directory on the path is missing); a device held by another open, in
//   this process or another, ERROR_ACCESS_DENIED, as for a busy COM port; a path
//   that is no terminal (regular file, directory, /dev/null) ERROR_NOT_SUPPORTED;
//   the calling process's own controlling terminal ERROR_SHARING_VIOLATION, since
//   its hang-up would signal the process.
// - A device that has gone away (hung up, unplugged, pseudo-terminal peer
//   closed) fails every later call that touches it, and ends pending reads and
//   writes, with ERROR_BROKEN_PIPE.
// - More than 32 operations pending on one handle: ERROR_NOT_ENOUGH_MEMORY.
// - A remote port (rfc2217://HOST:PORT): a malformed string ERROR_INVALID_NAME,
//   an unknown host ERROR_BAD_NETPATH, a refused connection
//   ERROR_CONNECTION_REFUSED, no answer in time ERROR_SEM_TIMEOUT, a server
//   without the COM-PORT-OPTION ERROR_NOT_SUPPORTED, a port the server gives to
//   another client ERROR_ACCESS_DENIED; a lost connection is a lost device.
// - A remote port over TLS (rfc2217+tls://) adds Windows' security codes, the
//   same on every platform: SEC_E_UNTRUSTED_ROOT (chain not trusted),
//   SEC_E_WRONG_PRINCIPAL (name or address not in the certificate),
//   SEC_E_CERT_EXPIRED (expired or not yet valid), SEC_E_ALGORITHM_MISMATCH (no
//   common protocol or cipher), SEC_E_ILLEGAL_MESSAGE (the server refused the
//   handshake or spoke no TLS), CRYPT_E_FILE_ERROR (a ca, cert or key file
//   missing or unreadable), ERROR_INVALID_DATA (such a file malformed, or the
//   key encrypted), SEC_E_NO_CREDENTIALS (a key others can read, or one that
//   does not match its certificate).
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
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;
constexpr DWORD ERROR_HOST_UNREACHABLE = 1232;
constexpr DWORD ERROR_RETRY = 1237;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD SEC_E_NO_CREDENTIALS = 0x8009030Eu;
constexpr DWORD SEC_E_WRONG_PRINCIPAL = 0x80090322u;
constexpr DWORD SEC_E_UNTRUSTED_ROOT = 0x80090325u;
constexpr DWORD SEC_E_ILLEGAL_MESSAGE = 0x80090326u;
constexpr DWORD SEC_E_CERT_UNKNOWN = 0x80090327u;
constexpr DWORD SEC_E_CERT_EXPIRED = 0x80090328u;
constexpr DWORD SEC_E_ALGORITHM_MISMATCH = 0x80090331u;
constexpr DWORD SEC_E_CERT_WRONG_USAGE = 0x80090349u;
constexpr DWORD CRYPT_E_FILE_ERROR = 0x80092003u;

}  // namespace platform
