// On Windows the serial types and constants are kernel32's own. The types are
// brought into namespace platform so that shared code names them the same way
// on every host; the constants are <windows.h> macros and are used unqualified.
#pragma once

#include "WindowsHeader.h"

namespace platform {

using ::BOOL;
using ::BYTE;
using ::COMMTIMEOUTS;
using ::COMSTAT;
using ::DCB;
using ::DWORD;
using ::HANDLE;
using ::LPCOMMTIMEOUTS;
using ::LPCOMSTAT;
using ::LPCSTR;
using ::LPCVOID;
using ::LPDCB;
using ::LPDWORD;
using ::LPOVERLAPPED;
using ::LPSECURITY_ATTRIBUTES;
using ::LPVOID;
using ::OVERLAPPED;
using ::PVOID;
using ::SECURITY_ATTRIBUTES;
using ::ULONG_PTR;
using ::WORD;

static_assert(sizeof(DCB) == 28 && sizeof(OVERLAPPED) == 32 && sizeof(COMSTAT) == 12 &&
              sizeof(COMMTIMEOUTS) == 20);

}  // namespace platform
