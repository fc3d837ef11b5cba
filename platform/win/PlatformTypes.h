// What may live here: the Win32 serial and overlapped-I/O types of the platform
// interface on Windows, declared here rather than taken from <windows.h>, so
// that no transport source sees kernel32. Each is laid out as on 64-bit
// Windows; the backend (SerialDeviceWin.cpp, through Kernel32Match.h) checks
// every size, field offset and bit-field against <windows.h>. The scalar types
// are kernel32's own (DWORD is an unsigned long), so that a host that includes
// <windows.h> beside this header sees one DWORD. Only types live here: the
// constants are <windows.h> macros in a host, and ours are defined in
// PlatformConstants.h, which no host includes.
#pragma once

namespace platform {

// Win32's names, kept as kernel32 spells them.
// NOLINTBEGIN(readability-identifier-naming)
using DWORD = unsigned long;
using WORD = unsigned short;
using BYTE = unsigned char;
using BOOL = int;
using ULONG_PTR = unsigned long long;
using HANDLE = void*;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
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

static_assert(sizeof(DWORD) == 4 && sizeof(WORD) == 2 && sizeof(BYTE) == 1 && sizeof(ULONG_PTR) == 8);
static_assert(sizeof(OVERLAPPED) == 32 && sizeof(COMMTIMEOUTS) == 20 && sizeof(COMSTAT) == 12 &&
              sizeof(DCB) == 28 && sizeof(SECURITY_ATTRIBUTES) == 24);

}  // namespace platform
