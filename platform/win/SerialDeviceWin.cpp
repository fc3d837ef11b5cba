// On Windows the platform layer is kernel32: every operation forwards to the
// kernel32 function of the same name, with its results and last error as they
// are. The one addition is a named mutex per open port, since Wine hands out a
// second handle to a COM port held with share mode 0, and two hosts would then
// split one line's bytes between them. On Windows the driver refuses first.
// The interface's records are its own types, of kernel32's layout
// (Kernel32Match.h proves it), handed to kernel32 as its own.
#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "Kernel32Match.h"

namespace platform {

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr char kHolderPrefix[] = "Local\\SerialSCF.";

// The mutex that marks each open port as held, by the port's handle.
std::mutex g_HoldersLock;

std::map<HANDLE, HANDLE>& Holders() {
    static std::map<HANDLE, HANDLE> holders;
    return holders;
}

// "\\.\com5" and "COM5" name one port; a backslash may not follow the namespace.
std::string HolderName(LPCSTR port) {
    std::string name(port);
    if (name.compare(0, sizeof(kDevicePrefix) - 1, kDevicePrefix) == 0)
        name.erase(0, sizeof(kDevicePrefix) - 1);
    for (char& c : name) {
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return kHolderPrefix + name;
}

// Existence, not ownership, tells that the port is held: the holder never
// acquires its mutex, and the mutex ends with the holder's last handle.
HANDLE HoldPort(LPCSTR port) {
    HANDLE holder = ::CreateMutexA(nullptr, FALSE, HolderName(port).c_str());
    if (holder == nullptr) return nullptr;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(holder);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return holder;
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    HANDLE device =
        ::CreateFileA(fileName, desiredAccess, shareMode, kernel32::As<::SECURITY_ATTRIBUTES>(security),
                      creationDisposition, flagsAndAttributes, templateFile);
    if (device == INVALID_HANDLE_VALUE) return device;
    HANDLE holder = HoldPort(fileName);
    if (holder == nullptr) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(device);
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> guard(g_HoldersLock);
    Holders()[device] = holder;
    return device;
}

BOOL CloseHandle(HANDLE object) {
    HANDLE holder = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_HoldersLock);
        auto held = Holders().find(object);
        if (held != Holders().end()) {
            holder = held->second;
            Holders().erase(held);
        }
    }
    const BOOL closed = ::CloseHandle(object);
    if (holder != nullptr) {
        // The port is free for the next holder only once the device is closed.
        const DWORD error = ::GetLastError();
        ::CloseHandle(holder);
        ::SetLastError(error);
    }
    return closed;
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) { return ::SetupComm(file, inQueue, outQueue); }
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    return ::GetCommTimeouts(file, kernel32::As<::COMMTIMEOUTS>(timeouts));
}
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    return ::SetCommTimeouts(file, kernel32::As<::COMMTIMEOUTS>(timeouts));
}
BOOL GetCommState(HANDLE file, LPDCB dcb) { return ::GetCommState(file, kernel32::As<::DCB>(dcb)); }
BOOL SetCommState(HANDLE file, LPDCB dcb) { return ::SetCommState(file, kernel32::As<::DCB>(dcb)); }
BOOL SetCommMask(HANDLE file, DWORD eventMask) { return ::SetCommMask(file, eventMask); }
BOOL PurgeComm(HANDLE file, DWORD flags) { return ::PurgeComm(file, flags); }
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    return ::ClearCommError(file, errors, kernel32::As<::COMSTAT>(status));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    return ::ReadFile(file, buffer, toRead, read, kernel32::As<::OVERLAPPED>(overlapped));
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    return ::WriteFile(file, buffer, toWrite, written, kernel32::As<::OVERLAPPED>(overlapped));
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    return ::GetOverlappedResult(file, kernel32::As<::OVERLAPPED>(overlapped), transferred, wait);
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    return ::CancelIoEx(file, kernel32::As<::OVERLAPPED>(overlapped));
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return ::CreateEventA(kernel32::As<::SECURITY_ATTRIBUTES>(security), manualReset, initialState, name);
}

BOOL SetEvent(HANDLE event) { return ::SetEvent(event); }
BOOL ResetEvent(HANDLE event) { return ::ResetEvent(event); }
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return ::WaitForSingleObject(object, milliseconds);
}

DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD error) { ::SetLastError(error); }

}  // namespace platform
