// What may live here: the SerialDevice.h operations on Windows. A COM port's
// handle goes to kernel32's function of the same name, with its results and
// last error as they are, plus a named mutex per open port, since Wine hands
// out a second handle to a COM port held with share mode 0, and two hosts
// would then split one line's bytes between them (on Windows the driver
// refuses first). A remote port's handle (RemoteHandles.h) goes to its engine
// in RemotePort.cpp.
// The interface's records are its own types, of kernel32's layout
// (Kernel32Match.h proves it), handed to kernel32 as its own.
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "Kernel32Match.h"
#include "RemoteHandles.h"
#include "RemoteUrl.h"
#include "ReopenAfterClose.h"
#include "SerialDevice.h"

namespace platform {

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr char kHolderPrefix[] = "Local\\SerialSCF.";
// A port string the parser refuses is opened once, to be refused with its reason.
constexpr std::chrono::milliseconds kNoRetry{0};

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

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// Brackets a call that may reset, close or make an event (RemoteHandles.h).
template <typename Call>
auto ChangingEvents(Call call) {
    win::NoteEventChange();
    const auto result = call();
    win::NoteEventChange();
    return result;
}

BOOL NoSuchHandle() {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Calls `call` on the remote port behind `file`, which is a remote handle.
template <typename Call>
BOOL OnRemote(HANDLE file, Call call) {
    const std::shared_ptr<win::RemotePort> port = win::FindRemotePort(file);
    return port ? call(*port) : NoSuchHandle();
}

HANDLE OpenRemote(LPCSTR url) {
    DWORD error = ERROR_SUCCESS;
    remote::RemoteUrl parsed;
    // A malformed string is refused by the open itself.
    const std::chrono::milliseconds timeout =
        remote::ParseRemoteUrl(url, parsed) ? parsed.m_Timeout : kNoRetry;
    std::unique_ptr<win::RemotePort> port = remote::OpenAfterOwnClose(
        timeout, error, [url](DWORD& refusal) { return win::RemotePort::Open(url, refusal); });
    if (!port) {
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = win::AddRemotePort(std::move(port));
    if (handle == INVALID_HANDLE_VALUE) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (remote::IsRemoteUrl(fileName)) return OpenRemote(fileName);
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
    if (win::IsRemoteHandle(object)) {
        const std::shared_ptr<win::RemotePort> port = win::TakeRemotePort(object);
        if (!port) return NoSuchHandle();
        // Callers still inside the port see their operations end; the last one frees it.
        port->Shutdown();
        win::EndRemoteClose(port);
        return TRUE;
    }
    HANDLE holder = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_HoldersLock);
        auto held = Holders().find(object);
        if (held != Holders().end()) {
            holder = held->second;
            Holders().erase(held);
        }
    }
    const BOOL closed = ChangingEvents([&] { return ::CloseHandle(object); });
    if (holder != nullptr) {
        // The port is free for the next holder only once the device is closed.
        const DWORD error = ::GetLastError();
        ::CloseHandle(holder);
        ::SetLastError(error);
    }
    return closed;
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
    if (win::IsRemoteHandle(file))
        return OnRemote(file, [&](win::RemotePort& port) { return port.SetQueueSizes(inQueue, outQueue); });
    return ::SetupComm(file, inQueue, outQueue);
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    if (win::IsRemoteHandle(file)) {
        if (!timeouts) return OnRemote(file, [](win::RemotePort&) { return Fail(ERROR_NOACCESS); });
        return OnRemote(file, [&](win::RemotePort& port) { return port.GetTimeouts(*timeouts); });
    }
    return ::GetCommTimeouts(file, kernel32::As<::COMMTIMEOUTS>(timeouts));
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    if (win::IsRemoteHandle(file)) {
        if (!timeouts) return OnRemote(file, [](win::RemotePort&) { return Fail(ERROR_NOACCESS); });
        return OnRemote(file, [&](win::RemotePort& port) { return port.SetTimeouts(*timeouts); });
    }
    return ::SetCommTimeouts(file, kernel32::As<::COMMTIMEOUTS>(timeouts));
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    if (win::IsRemoteHandle(file)) {
        if (!dcb) return OnRemote(file, [](win::RemotePort&) { return Fail(ERROR_NOACCESS); });
        return OnRemote(file, [&](win::RemotePort& port) { return port.GetState(*dcb); });
    }
    return ::GetCommState(file, kernel32::As<::DCB>(dcb));
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    if (win::IsRemoteHandle(file)) {
        if (!dcb) return OnRemote(file, [](win::RemotePort&) { return Fail(ERROR_NOACCESS); });
        return OnRemote(file, [&](win::RemotePort& port) { return port.SetState(*dcb); });
    }
    return ::SetCommState(file, kernel32::As<::DCB>(dcb));
}

BOOL SetCommMask(HANDLE file, DWORD eventMask) {
    if (win::IsRemoteHandle(file))
        return OnRemote(file, [&](win::RemotePort& port) { return port.SetEventMask(eventMask); });
    return ::SetCommMask(file, eventMask);
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    if (win::IsRemoteHandle(file))
        return OnRemote(file, [&](win::RemotePort& port) { return port.Purge(flags); });
    return ::PurgeComm(file, flags);
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    if (win::IsRemoteHandle(file))
        return OnRemote(file, [&](win::RemotePort& port) { return port.ClearError(errors, status); });
    return ::ClearCommError(file, errors, kernel32::As<::COMSTAT>(status));
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    if (win::IsRemoteHandle(file))
        return OnRemote(file, [&](win::RemotePort& port) { return port.Escape(function); });
    return ::EscapeCommFunction(file, function);
}

BOOL SetCommBreak(HANDLE file) {
    if (win::IsRemoteHandle(file))
        return OnRemote(file, [](win::RemotePort& port) { return port.Escape(SETBREAK); });
    return ::SetCommBreak(file);
}

BOOL ClearCommBreak(HANDLE file) {
    if (win::IsRemoteHandle(file))
        return OnRemote(file, [](win::RemotePort& port) { return port.Escape(CLRBREAK); });
    return ::ClearCommBreak(file);
}

BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus) {
    if (win::IsRemoteHandle(file)) {
        if (!modemStatus) return OnRemote(file, [](win::RemotePort&) { return Fail(ERROR_NOACCESS); });
        return OnRemote(file, [&](win::RemotePort& port) { return port.GetModemStatus(*modemStatus); });
    }
    return ::GetCommModemStatus(file, modemStatus);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    if (win::IsRemoteHandle(file)) {
        return OnRemote(file, [&](win::RemotePort& port) {
            return port.Transfer(win::RemotePort::Direction::Read, buffer, toRead, read, overlapped);
        });
    }
    return ChangingEvents(
        [&] { return ::ReadFile(file, buffer, toRead, read, kernel32::As<::OVERLAPPED>(overlapped)); });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    if (win::IsRemoteHandle(file)) {
        return OnRemote(file, [&](win::RemotePort& port) {
            // A write only reads from the buffer; the engine keeps one pointer type for both directions.
            return port.Transfer(win::RemotePort::Direction::Write, const_cast<LPVOID>(buffer), toWrite,
                                 written, overlapped);
        });
    }
    return ChangingEvents(
        [&] { return ::WriteFile(file, buffer, toWrite, written, kernel32::As<::OVERLAPPED>(overlapped)); });
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    if (win::IsRemoteHandle(file)) {
        if (!overlapped) return OnRemote(file, [](win::RemotePort&) { return Fail(ERROR_NOACCESS); });
        return OnRemote(file, [&](win::RemotePort& port) {
            return port.GetResult(overlapped, transferred, wait != FALSE);
        });
    }
    return ChangingEvents([&] {
        return ::GetOverlappedResult(file, kernel32::As<::OVERLAPPED>(overlapped), transferred, wait);
    });
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    if (win::IsRemoteHandle(file))
        return OnRemote(file, [&](win::RemotePort& port) { return port.Cancel(overlapped); });
    return ::CancelIoEx(file, kernel32::As<::OVERLAPPED>(overlapped));
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return ChangingEvents([&] {
        return ::CreateEventA(kernel32::As<::SECURITY_ATTRIBUTES>(security), manualReset, initialState, name);
    });
}

BOOL SetEvent(HANDLE event) { return ::SetEvent(event); }
BOOL ResetEvent(HANDLE event) {
    return ChangingEvents([&] { return ::ResetEvent(event); });
}
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    if (win::IsRemoteHandle(object)) {
        const std::shared_ptr<win::RemotePort> port = win::FindRemotePort(object);
        if (port) return port->Wait(milliseconds);
        ::SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // A wait takes the signal of an auto-reset event.
    return ChangingEvents([&] { return ::WaitForSingleObject(object, milliseconds); });
}

DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD error) { ::SetLastError(error); }

}  // namespace platform
