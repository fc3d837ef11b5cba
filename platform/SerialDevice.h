// The Win32 serial-device and overlapped-I/O operations the transport and the
// framework are written against. Declared once here; each backend (kernel32 on
// Windows, the termios layer on POSIX, the scripted fake in tests) defines them
// all with Win32's signatures and results. Types and constants come from the
// backend's PlatformTypes.h.
#pragma once

#include "PlatformTypes.h"
#include "SCFFrameworkExport.h"

namespace platform {

SCF_FRAMEWORK_API HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                     DWORD flagsAndAttributes, HANDLE templateFile);
SCF_FRAMEWORK_API BOOL CloseHandle(HANDLE object);

SCF_FRAMEWORK_API BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
SCF_FRAMEWORK_API BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
SCF_FRAMEWORK_API BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
SCF_FRAMEWORK_API BOOL GetCommState(HANDLE file, LPDCB dcb);
SCF_FRAMEWORK_API BOOL SetCommState(HANDLE file, LPDCB dcb);
SCF_FRAMEWORK_API BOOL SetCommMask(HANDLE file, DWORD eventMask);
SCF_FRAMEWORK_API BOOL PurgeComm(HANDLE file, DWORD flags);
SCF_FRAMEWORK_API BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);
SCF_FRAMEWORK_API BOOL EscapeCommFunction(HANDLE file, DWORD function);
SCF_FRAMEWORK_API BOOL SetCommBreak(HANDLE file);
SCF_FRAMEWORK_API BOOL ClearCommBreak(HANDLE file);
SCF_FRAMEWORK_API BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus);

SCF_FRAMEWORK_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                                LPOVERLAPPED overlapped);
SCF_FRAMEWORK_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                                 LPOVERLAPPED overlapped);
SCF_FRAMEWORK_API BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred,
                                           BOOL wait);
SCF_FRAMEWORK_API BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

SCF_FRAMEWORK_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                                      LPCSTR name);
SCF_FRAMEWORK_API BOOL SetEvent(HANDLE event);
SCF_FRAMEWORK_API BOOL ResetEvent(HANDLE event);
SCF_FRAMEWORK_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

SCF_FRAMEWORK_API DWORD GetLastError();
SCF_FRAMEWORK_API void SetLastError(DWORD error);

}  // namespace platform
