// What may live here: the proof that the platform interface's own types and
// constants are kernel32's, and the casts between the two. The interface
// declares them without <windows.h> (PlatformTypes.h, PlatformConstants.h);
// this header, the first of a backend source to bring in <windows.h>, checks
// each size, field offset, bit-field and constant value at compile time, so
// that a record handed to kernel32 through a cast is the record it expects.
#pragma once

#include <cstddef>
#include <type_traits>

#include "PlatformConstants.h"
#include "SerialDevice.h"

// Every constant of the interface, checked by name.
#define SCF_KERNEL32_CONSTANTS(X) \
    X(CLRBREAK)                   \
    X(CLRDTR)                     \
    X(CLRRTS)                     \
    X(DTR_CONTROL_DISABLE)        \
    X(DTR_CONTROL_ENABLE)         \
    X(DTR_CONTROL_HANDSHAKE)      \
    X(ERROR_ACCESS_DENIED)        \
    X(ERROR_BAD_NETPATH)          \
    X(ERROR_BROKEN_PIPE)          \
    X(ERROR_CONNECTION_REFUSED)   \
    X(ERROR_FILE_NOT_FOUND)       \
    X(ERROR_FILENAME_EXCED_RANGE) \
    X(ERROR_GEN_FAILURE)          \
    X(ERROR_HOST_UNREACHABLE)     \
    X(ERROR_INVALID_FUNCTION)     \
    X(ERROR_INVALID_DATA)         \
    X(ERROR_INVALID_HANDLE)       \
    X(ERROR_INVALID_NAME)         \
    X(ERROR_INVALID_PARAMETER)    \
    X(ERROR_IO_INCOMPLETE)        \
    X(ERROR_IO_PENDING)           \
    X(ERROR_NETWORK_UNREACHABLE)  \
    X(ERROR_NOACCESS)             \
    X(ERROR_NOT_ENOUGH_MEMORY)    \
    X(ERROR_NOT_FOUND)            \
    X(ERROR_NOT_READY)            \
    X(ERROR_NOT_SUPPORTED)        \
    X(ERROR_OPERATION_ABORTED)    \
    X(ERROR_PATH_NOT_FOUND)       \
    X(ERROR_RETRY)                \
    X(ERROR_SEM_TIMEOUT)          \
    X(ERROR_SHARING_VIOLATION)    \
    X(ERROR_SUCCESS)              \
    X(ERROR_TIMEOUT)              \
    X(ERROR_TOO_MANY_OPEN_FILES)  \
    X(EV_RXCHAR)                  \
    X(EVENPARITY)                 \
    X(FALSE)                      \
    X(FILE_FLAG_OVERLAPPED)       \
    X(GENERIC_READ)               \
    X(GENERIC_WRITE)              \
    X(INFINITE)                   \
    X(MARKPARITY)                 \
    X(MAXDWORD)                   \
    X(MS_CTS_ON)                  \
    X(MS_DSR_ON)                  \
    X(MS_RING_ON)                 \
    X(MS_RLSD_ON)                 \
    X(NOPARITY)                   \
    X(ODDPARITY)                  \
    X(ONE5STOPBITS)               \
    X(ONESTOPBIT)                 \
    X(OPEN_EXISTING)              \
    X(PURGE_RXABORT)              \
    X(PURGE_RXCLEAR)              \
    X(PURGE_TXABORT)              \
    X(PURGE_TXCLEAR)              \
    X(RTS_CONTROL_DISABLE)        \
    X(RTS_CONTROL_ENABLE)         \
    X(RTS_CONTROL_HANDSHAKE)      \
    X(RTS_CONTROL_TOGGLE)         \
    X(SETBREAK)                   \
    X(SETDTR)                     \
    X(SETRTS)                     \
    X(SETXOFF)                    \
    X(SETXON)                     \
    X(SPACEPARITY)                \
    X(TRUE)                       \
    X(TWOSTOPBITS)                \
    X(WAIT_FAILED)                \
    X(WAIT_OBJECT_0)              \
    X(WAIT_TIMEOUT)

// The security codes, HRESULTs in <windows.h>: compared as the DWORD a last error holds.
#define SCF_KERNEL32_HRESULTS(X) \
    X(CRYPT_E_FILE_ERROR)        \
    X(SEC_E_ALGORITHM_MISMATCH)  \
    X(SEC_E_CERT_EXPIRED)        \
    X(SEC_E_CERT_UNKNOWN)        \
    X(SEC_E_CERT_WRONG_USAGE)    \
    X(SEC_E_ILLEGAL_MESSAGE)     \
    X(SEC_E_NO_CREDENTIALS)      \
    X(SEC_E_UNTRUSTED_ROOT)      \
    X(SEC_E_WRONG_PRINCIPAL)

// Our values, taken while the names are still ours: <windows.h> makes them macros.
namespace platform::ours {
#define SCF_KEEP_OURS(name) constexpr unsigned long long name##_ = platform::name;
SCF_KERNEL32_CONSTANTS(SCF_KEEP_OURS)
SCF_KERNEL32_HRESULTS(SCF_KEEP_OURS)
#undef SCF_KEEP_OURS
}  // namespace platform::ours

#include "WindowsHeader.h"

// The argument pasted with ## is not expanded; the plain one is <windows.h>'s value.
#define SCF_SAME_CONSTANT(name)                                                     \
    static_assert(platform::ours::name##_ == static_cast<unsigned long long>(name), \
                  #name " is not <windows.h>'s");
SCF_KERNEL32_CONSTANTS(SCF_SAME_CONSTANT)
#undef SCF_SAME_CONSTANT
#define SCF_SAME_HRESULT(name)                                                                          \
    static_assert(platform::ours::name##_ == static_cast<unsigned long long>(static_cast<DWORD>(name)), \
                  #name " is not <windows.h>'s");
SCF_KERNEL32_HRESULTS(SCF_SAME_HRESULT)
#undef SCF_SAME_HRESULT
#undef SCF_KERNEL32_HRESULTS
#undef SCF_KERNEL32_CONSTANTS

namespace platform::kernel32 {

// The scalar types are kernel32's very types.
static_assert(std::is_same_v<platform::DWORD, ::DWORD> && std::is_same_v<platform::WORD, ::WORD> &&
              std::is_same_v<platform::BYTE, ::BYTE> && std::is_same_v<platform::BOOL, ::BOOL> &&
              std::is_same_v<platform::ULONG_PTR, ::ULONG_PTR> &&
              std::is_same_v<platform::HANDLE, ::HANDLE> && std::is_same_v<platform::LPCSTR, ::LPCSTR> &&
              std::is_same_v<platform::LPDWORD, ::LPDWORD> && std::is_same_v<platform::LPVOID, ::LPVOID> &&
              std::is_same_v<platform::LPCVOID, ::LPCVOID>);

// A field of ours lies where kernel32's does.
#define SCF_SAME_FIELD(record, field)                                             \
    static_assert(offsetof(platform::record, field) == offsetof(::record, field), \
                  #record "." #field " is misplaced");

static_assert(sizeof(platform::SECURITY_ATTRIBUTES) == sizeof(::SECURITY_ATTRIBUTES));
SCF_SAME_FIELD(SECURITY_ATTRIBUTES, nLength)
SCF_SAME_FIELD(SECURITY_ATTRIBUTES, lpSecurityDescriptor)
SCF_SAME_FIELD(SECURITY_ATTRIBUTES, bInheritHandle)

static_assert(sizeof(platform::OVERLAPPED) == sizeof(::OVERLAPPED));
SCF_SAME_FIELD(OVERLAPPED, Internal)
SCF_SAME_FIELD(OVERLAPPED, InternalHigh)
SCF_SAME_FIELD(OVERLAPPED, Offset)
SCF_SAME_FIELD(OVERLAPPED, OffsetHigh)
SCF_SAME_FIELD(OVERLAPPED, Pointer)
SCF_SAME_FIELD(OVERLAPPED, hEvent)

static_assert(sizeof(platform::COMMTIMEOUTS) == sizeof(::COMMTIMEOUTS));
SCF_SAME_FIELD(COMMTIMEOUTS, ReadIntervalTimeout)
SCF_SAME_FIELD(COMMTIMEOUTS, ReadTotalTimeoutMultiplier)
SCF_SAME_FIELD(COMMTIMEOUTS, ReadTotalTimeoutConstant)
SCF_SAME_FIELD(COMMTIMEOUTS, WriteTotalTimeoutMultiplier)
SCF_SAME_FIELD(COMMTIMEOUTS, WriteTotalTimeoutConstant)

static_assert(sizeof(platform::COMSTAT) == sizeof(::COMSTAT));
SCF_SAME_FIELD(COMSTAT, cbInQue)
SCF_SAME_FIELD(COMSTAT, cbOutQue)

static_assert(sizeof(platform::DCB) == sizeof(::DCB));
SCF_SAME_FIELD(DCB, DCBlength)
SCF_SAME_FIELD(DCB, BaudRate)
SCF_SAME_FIELD(DCB, wReserved)
SCF_SAME_FIELD(DCB, XonLim)
SCF_SAME_FIELD(DCB, XoffLim)
SCF_SAME_FIELD(DCB, ByteSize)
SCF_SAME_FIELD(DCB, Parity)
SCF_SAME_FIELD(DCB, StopBits)
SCF_SAME_FIELD(DCB, XonChar)
SCF_SAME_FIELD(DCB, XoffChar)
SCF_SAME_FIELD(DCB, ErrorChar)
SCF_SAME_FIELD(DCB, EofChar)
SCF_SAME_FIELD(DCB, EvtChar)
SCF_SAME_FIELD(DCB, wReserved1)
#undef SCF_SAME_FIELD

// Bit-fields have no offset: each one is set alone, at its widest value, in a
// zeroed record of ours and in one of kernel32's, and the two must be the same
// bytes.
template <typename Record>
struct Bytes {
    unsigned char m_Byte[sizeof(Record)];
};

template <typename Record>
constexpr bool SameBytes(const Bytes<Record>& ours, const Bytes<Record>& theirs) {
    for (std::size_t i = 0; i < sizeof(Record); ++i) {
        if (ours.m_Byte[i] != theirs.m_Byte[i]) return false;
    }
    return true;
}

#define SCF_SAME_BITS(record, field, width)                                          \
    static_assert(                                                                   \
        [] {                                                                         \
            platform::record ours{};                                                 \
            ours.field = (1u << (width)) - 1u;                                       \
            ::record theirs{};                                                       \
            theirs.field = (1u << (width)) - 1u;                                     \
            return SameBytes<::record>(__builtin_bit_cast(Bytes<::record>, ours),    \
                                       __builtin_bit_cast(Bytes<::record>, theirs)); \
        }(),                                                                         \
        #record "." #field " is not kernel32's bit-field");

SCF_SAME_BITS(COMSTAT, fCtsHold, 1)
SCF_SAME_BITS(COMSTAT, fDsrHold, 1)
SCF_SAME_BITS(COMSTAT, fRlsdHold, 1)
SCF_SAME_BITS(COMSTAT, fXoffHold, 1)
SCF_SAME_BITS(COMSTAT, fXoffSent, 1)
SCF_SAME_BITS(COMSTAT, fEof, 1)
SCF_SAME_BITS(COMSTAT, fTxim, 1)
SCF_SAME_BITS(DCB, fBinary, 1)
SCF_SAME_BITS(DCB, fParity, 1)
SCF_SAME_BITS(DCB, fOutxCtsFlow, 1)
SCF_SAME_BITS(DCB, fOutxDsrFlow, 1)
SCF_SAME_BITS(DCB, fDtrControl, 2)
SCF_SAME_BITS(DCB, fDsrSensitivity, 1)
SCF_SAME_BITS(DCB, fTXContinueOnXoff, 1)
SCF_SAME_BITS(DCB, fOutX, 1)
SCF_SAME_BITS(DCB, fInX, 1)
SCF_SAME_BITS(DCB, fErrorChar, 1)
SCF_SAME_BITS(DCB, fNull, 1)
SCF_SAME_BITS(DCB, fRtsControl, 2)
SCF_SAME_BITS(DCB, fAbortOnError, 1)
#undef SCF_SAME_BITS

// Our record as kernel32's: the checks above make the two one layout.
template <typename Theirs, typename Ours>
Theirs* As(Ours* record) {
    static_assert(sizeof(Theirs) == sizeof(Ours) && alignof(Theirs) == alignof(Ours));
    return reinterpret_cast<Theirs*>(record);
}

}  // namespace platform::kernel32
