// The Win32 serial-device operations of SerialDevice.h over POSIX terminals.
// Handles, events and the device objects live in PosixHandleTable, PosixEvent
// and PosixDevice; this file checks arguments and handles and dispatches.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

#include "ErrnoMap.h"
#include "PosixDevice.h"
#include "PosixEvent.h"
#include "PosixHandleTable.h"
#include "SerialDevice.h"

namespace platform {

namespace {

using posix::Device;
using posix::Event;
using posix::ObjectKind;
using posix::TypedRef;
using Clock = Device::Clock;

// Kept per thread, so a failure on one thread can't replace the code another is about to read. In
// this file only CreateFileA resets it on success.
thread_local DWORD t_LastError = ERROR_SUCCESS;

// An empty reference means the handle names no object of the Device kind, an event's handle
// included. The last error is set by then, so callers just return FALSE.
TypedRef<Device> DeviceFrom(HANDLE handle) {
    TypedRef<Device> device(posix::AcquireObject(handle, ObjectKind::Device));
    if (!device) SetLastError(ERROR_INVALID_HANDLE);
    return device;
}

TypedRef<Event> EventFrom(HANDLE handle) {
    TypedRef<Event> event(posix::AcquireObject(handle, ObjectKind::Event));
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Sleeps on the event's wake descriptor alone, for an event that no pending
// operation reports through.
void SleepOn(Event& event, Clock::time_point deadline) {
    // To poll, -1 means no time limit; it stays when the deadline is time_point::max().
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return;
        // Rounded up: with 0.4 ms left, truncation would give poll a timeout of 0 and the caller's
        // loop would spin until the deadline, while ceil gives 1 ms.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // poll takes an int, so a wait of 3,000,000,000 ms is cut to 2,147,483,647. The sleep then
        // ends early, and the loop in WaitForSingleObject sleeps again for the rest.
        timeout = static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
    }
    pollfd wake{event.WakeFd(), POLLIN, 0};
    // A timeout (0) or an interrupted poll (-1) leaves nothing to consume. The caller checks the
    // event again after every return, so no result is needed.
    if (::poll(&wake, 1, timeout) > 0) event.ConsumeWake();
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD /*creationDisposition*/,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
    // A serial port is always opened for reading and writing, exclusively and
    // overlapped, so the access, sharing and disposition arguments change nothing.
    DWORD error = ERROR_SUCCESS;
    std::unique_ptr<Device> device = Device::Open(fileName, error);
    if (!device) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // Taken before the move, which leaves `device` empty. The handle exists only once the object
    // is registered, so the device learns it afterwards.
    Device* opened = device.get();
    const HANDLE handle = posix::RegisterObject(std::move(device));
    // The table reports failure as null, but callers of CreateFileA test for INVALID_HANDLE_VALUE,
    // so the one is turned into the other.
    if (!handle) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    opened->SetHandle(handle);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL CloseHandle(HANDLE object) {
    if (!posix::CloseObject(object)) return FailWith(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
    TypedRef<Device> device = DeviceFrom(file);
    return device ? device->SetQueueSizes(inQueue, outQueue) : FALSE;
}

// The handle is checked before the pointer, here and in the similar calls below: a call wrong in
// both reports ERROR_INVALID_HANDLE.
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    TypedRef<Device> device = DeviceFrom(file);
    if (!device) return FALSE;
    if (!timeouts) return FailWith(ERROR_INVALID_PARAMETER);
    return device->GetTimeouts(*timeouts);
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    TypedRef<Device> device = DeviceFrom(file);
    if (!device) return FALSE;
    if (!timeouts) return FailWith(ERROR_INVALID_PARAMETER);
    return device->SetTimeouts(*timeouts);
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    TypedRef<Device> device = DeviceFrom(file);
    if (!device) return FALSE;
    if (!dcb) return FailWith(ERROR_INVALID_PARAMETER);
    return device->GetState(*dcb);
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    TypedRef<Device> device = DeviceFrom(file);
    if (!device) return FALSE;
    if (!dcb) return FailWith(ERROR_INVALID_PARAMETER);
    return device->SetState(*dcb);
}

BOOL SetCommMask(HANDLE file, DWORD eventMask) {
    TypedRef<Device> device = DeviceFrom(file);
    return device ? device->SetEventMask(eventMask) : FALSE;
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    TypedRef<Device> device = DeviceFrom(file);
    return device ? device->Purge(flags) : FALSE;
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    TypedRef<Device> device = DeviceFrom(file);
    return device ? device->ClearError(errors, status) : FALSE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    TypedRef<Device> device = DeviceFrom(file);
    return device ? device->Escape(function) : FALSE;
}

BOOL SetCommBreak(HANDLE file) { return EscapeCommFunction(file, SETBREAK); }

BOOL ClearCommBreak(HANDLE file) { return EscapeCommFunction(file, CLRBREAK); }

BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus) {
    TypedRef<Device> device = DeviceFrom(file);
    if (!device) return FALSE;
    if (!modemStatus) return FailWith(ERROR_INVALID_PARAMETER);
    return device->GetModemStatus(*modemStatus);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    // Cleared before the handle is looked up, so a call that fails on a bad handle leaves a count
    // of 0 and not a stale one. The pointer may be null.
    if (read) *read = 0;
    TypedRef<Device> device = DeviceFrom(file);
    return device ? device->Transfer(Device::Direction::Read, buffer, toRead, read, overlapped) : FALSE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written) *written = 0;
    TypedRef<Device> device = DeviceFrom(file);
    // The buffer is only ever handed to write(2).
    return device ? device->Transfer(Device::Direction::Write, const_cast<void*>(buffer), toWrite, written,
                                     overlapped)
                  : FALSE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    TypedRef<Device> device = DeviceFrom(file);
    if (!device) return FALSE;
    if (!overlapped) return FailWith(ERROR_INVALID_PARAMETER);
    // Any nonzero BOOL counts as a request to wait.
    return device->GetResult(overlapped, transferred, wait != FALSE);
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    TypedRef<Device> device = DeviceFrom(file);
    // A null `overlapped` is passed on, unlike in GetOverlappedResult: in Win32 it stands for all
    // of the handle's requests.
    return device ? device->Cancel(overlapped) : FALSE;
}

// Failure is null here, not INVALID_HANDLE_VALUE as in CreateFileA. An empty name counts as no
// name.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES /*security*/, BOOL manualReset, BOOL initialState, LPCSTR name) {
    // Named events would have to be shared between processes.
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    int error = 0;
    std::unique_ptr<Event> event = Event::Create(manualReset != FALSE, initialState != FALSE, error);
    if (!event) {
        SetLastError(posix::Win32ErrorFromErrno(error));
        return nullptr;
    }
    const HANDLE handle = posix::RegisterObject(std::move(event));
    if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

BOOL SetEvent(HANDLE event) {
    TypedRef<Event> target = EventFrom(event);
    if (!target) return FALSE;
    target->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    TypedRef<Event> target = EventFrom(event);
    if (!target) return FALSE;
    target->Reset();
    return TRUE;
}

// Accepts event handles only; a device handle gives WAIT_FAILED. Each round tries to take the
// signal, then drives the operation bound to the event or, failing that, sleeps.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    TypedRef<Event> event = EventFrom(object);
    if (!event) return WAIT_FAILED;
    if (event->TryConsume()) return WAIT_OBJECT_0;
    // INFINITE is 4,294,967,295; added as milliseconds it would end the wait after about 49.7
    // days. As time_point::max() it is a deadline the clock never reaches.
    const Clock::time_point deadline = milliseconds == INFINITE
                                           ? Clock::time_point::max()
                                           : Clock::now() + std::chrono::milliseconds(milliseconds);
    // Registered before the loop tests the event again, so a signal set since the first test is
    // still found. The loop is left only by break, which keeps this paired with RemoveWaiter.
    event->AddWaiter();
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (event->TryConsume()) {
            result = WAIT_OBJECT_0;
            break;
        }
        // Tested after the signal, so an event both signaled and closed still counts as a
        // successful wait.
        if (event->IsClosed()) {
            SetLastError(ERROR_INVALID_HANDLE);
            result = WAIT_FAILED;
            break;
        }
        // An operation reporting through this event moves only while someone
        // waits for it: this waiter drives it.
        bool drove = false;
        // Read anew each round, since the event may be bound to another operation during the wait.
        const Event::Binding binding = event->GetBinding();
        if (binding.m_Device) {
            // Looked up by handle without DeviceFrom: a device that can't be found is no error of
            // this wait, which then sleeps on the event alone and leaves the last error untouched.
            TypedRef<Device> device(posix::AcquireObject(binding.m_Device, ObjectKind::Device));
            drove = device && device->DriveOnce(binding.m_Operation, binding.m_Sequence, *event, deadline);
        }
        if (!drove) SleepOn(*event, deadline);
        if (Clock::now() >= deadline) {
            // One last try, for a signal that came during this round. With a timeout of 0 the
            // operation is still driven once, and if that sets the event the result is
            // WAIT_OBJECT_0, not WAIT_TIMEOUT.
            result = event->TryConsume() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
            break;
        }
    }
    event->RemoveWaiter();
    return result;
}

DWORD GetLastError() { return t_LastError; }

void SetLastError(DWORD error) { t_LastError = error; }

}  // namespace platform
