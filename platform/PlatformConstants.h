// The Win32 constants, unqualified on every host. On Windows they are
// <windows.h> macros already; on POSIX they live in namespace platform, and
// these declarations bring in the constants alone, never the functions, whose
// names kernel32 declares too.
#pragma once

#include "PlatformTypes.h"

#ifndef _WIN32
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
using platform::SEC_E_ILLEGAL_MESSAGE;
using platform::SEC_E_NO_CREDENTIALS;
using platform::SEC_E_UNTRUSTED_ROOT;
using platform::SEC_E_WRONG_PRINCIPAL;
using platform::SPACEPARITY;
using platform::TRUE;
using platform::TWOSTOPBITS;
using platform::WAIT_FAILED;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
#endif
