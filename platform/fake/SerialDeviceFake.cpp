// The fake device's backend side: the platform interface's functions, each
// recorded, then decided by the script or by the in-memory model (FakeState.h).
#include <algorithm>
#include <cstring>
#include <memory>

#include "FakeDevice.h"
#include "FakeState.h"
#include "PlatformConstants.h"
#include "SerialDevice.h"

namespace platform {

namespace {

using fake::Api;
using fake::FakeDevice;
using fake::Object;
using fake::Operation;
using fake::Outcome;
using Kind = fake::Outcome::Kind;

// Implements the serial functions over in-memory objects. A recorded entry point declares an
// AfterHook, takes the device's mutex and calls Enter to log the call and get an outcome; it then
// obeys that outcome or runs the model on the object the handle names. DeviceCall wraps these
// steps for calls such as SetCommState and ReadFile. ReadFile and WriteFile may leave an Operation
// pending in the device, keyed by its OVERLAPPED address, and WaitForSingleObject,
// GetOverlappedResult, CancelIoEx or PurgeComm later finishes it and signals its event.
constexpr unsigned char kScribble = 0xA5;  // what a failed call leaves in its out-records

thread_local DWORD t_LastError = 0;

FakeDevice::State& State() { return FakeDevice::Instance().Internals(); }

DCB ReportedLine() {
    // What a device reports before anyone sets it: nonzero fields show whether
    // a caller kept them.
    DCB line{};
    line.DCBlength = sizeof(DCB);
    line.BaudRate = 1200;
    line.fBinary = 1;
    line.fDtrControl = 1;
    line.fRtsControl = 1;
    line.XonLim = 2048;
    line.XoffLim = 512;
    line.ByteSize = 7;
    line.Parity = EVENPARITY;
    line.StopBits = TWOSTOPBITS;
    line.XonChar = 0x11;
    line.XoffChar = 0x13;
    return line;
}

// Fills the whole record, so a DWORD turns into 0xA5A5A5A5 and a caller that uses it after a
// failure gets visibly wrong values. It must run on the thread that made the call, since
// LeavesRecords is kept per thread.
template <typename Record>
void Scribble(Record* record) {
    if (record != nullptr && !fake::LeavesRecords())
        std::memset(static_cast<void*>(record), kScribble, sizeof(Record));
}

// Declared before an entry point takes the device's lock, so that its
// destructor runs the call's After hook once the lock is released.
class AfterHook {
public:
    explicit AfterHook(Api api) : m_Api(api) {}
    // Looks the hook up only now, so one installed during the call still runs. It runs inside a
    // destructor, so an exception that escapes it ends the program.
    ~AfterHook() {
        std::function<void()> action;
        {
            std::lock_guard<std::recursive_mutex> guard(State().m_Mutex);
            auto hook = State().m_After.find(m_Api);
            // Copied so that another thread may replace the hook while this one runs without the
            // lock.
            if (hook != State().m_After.end()) action = hook->second;
        }
        if (action) action();
    }
    AfterHook(const AfterHook&) = delete;
    AfterHook& operator=(const AfterHook&) = delete;

private:
    Api m_Api;
};

std::uint64_t Address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// A BOOL call on a device handle: the scripted failure, a bad handle, or the model.
template <typename Model>
BOOL DeviceCall(Api api, HANDLE file, std::vector<std::uint64_t> args, Model model,
                std::string text = std::string()) {
    AfterHook after(api);
    FakeDevice::State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.m_Mutex);
    // Enter comes before the handle lookup, so a call on a bad handle is still recorded and still
    // uses up a scripted outcome, and a handle closed by the Before hook is seen as closed.
    Outcome outcome = state.Enter(api, std::move(args), std::move(text));
    Object* device = state.Find(file, Object::Type::Device);
    // A scripted failure wins over a bad handle: Fail(5) on a closed handle sets error 5, not
    // ERROR_INVALID_HANDLE. Other kinds go to the model, which may ignore them.
    if (outcome.m_Kind == Kind::Fail) return state.Failed(outcome.m_Error);
    if (device == nullptr) return state.Failed(ERROR_INVALID_HANDLE);
    return model(*device, outcome);
}

// SetEvent and ResetEvent: no call is recorded, as neither touches the device.
BOOL SignalEvent(HANDLE handle, bool on) {
    FakeDevice::State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.m_Mutex);
    Object* event = state.Find(handle, Object::Type::Event);
    if (event == nullptr) return state.Failed(ERROR_INVALID_HANDLE);
    event->m_Signalled = on;
    return TRUE;
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    AfterHook after(Api::CreateFileA);
    FakeDevice::State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.m_Mutex);
    const std::string path = fileName == nullptr ? std::string() : std::string(fileName);
    Outcome outcome = state.Enter(Api::CreateFileA,
                                  {desiredAccess, shareMode, creationDisposition, flagsAndAttributes}, path);
    if (outcome.m_Kind == Kind::Fail) {
        state.Failed(outcome.m_Error);
        return INVALID_HANDLE_VALUE;
    }
    if (outcome.m_Kind == Kind::Null) {
        state.Failed(outcome.m_Error);
        return nullptr;
    }
    if (path.empty() || state.m_Missing.count(path) != 0) {
        state.Failed(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The path stays held until CloseHandle or Reset, so a second open in between gets
    // ERROR_ACCESS_DENIED whatever share mode it asks for.
    if (state.m_Held.count(path) != 0) {
        state.Failed(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    Object* device = state.Add(std::make_unique<Object>(Object::Type::Device, path));
    device->m_Line = state.m_Reports ? state.m_Reported : ReportedLine();
    state.m_Held.insert(path);
    state.m_LastLine = device->m_Line;
    state.m_LastLines = device->m_Lines;
    state.m_LastTimeouts = device->m_Timeouts;
    return device;
}

BOOL CloseHandle(HANDLE object) {
    AfterHook after(Api::CloseHandle);
    FakeDevice::State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.m_Mutex);
    Outcome outcome = state.Enter(Api::CloseHandle, {Address(object)});
    Object* held = state.Find(object, Object::Type::Device);
    if (held == nullptr) held = state.Find(object, Object::Type::Event);
    // Unlike in DeviceCall, a bad handle is reported even when a failure is scripted, because the
    // script's error is applied only after the release.
    if (held == nullptr) return state.Failed(ERROR_INVALID_HANDLE);
    // Even a close that reports failure releases the handle, as kernel32's does
    // for any handle it accepted.
    if (held->m_Type == Object::Type::Device) state.m_Held.erase(held->m_Path);
    // Comes after the path is released, since this destroys the object that holds the path.
    // Operations still pending go with it, without a final status or a signal.
    state.Remove(held);
    return outcome.m_Kind == Kind::Fail ? state.Failed(outcome.m_Error) : TRUE;
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
    return DeviceCall(Api::SetupComm, file, {inQueue, outQueue},
                      [](Object&, const Outcome&) { return TRUE; });
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    BOOL ok = DeviceCall(Api::GetCommTimeouts, file, {}, [&](Object& device, const Outcome&) {
        *timeouts = device.m_Timeouts;
        return TRUE;
    });
    if (!ok) Scribble(timeouts);
    return ok;
}

// Reads the record to log its fields before the handle is checked, so the pointer must be valid
// even for a call that fails.
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS t) {
    return DeviceCall(Api::SetCommTimeouts, file,
                      {t->ReadIntervalTimeout, t->ReadTotalTimeoutMultiplier, t->ReadTotalTimeoutConstant,
                       t->WriteTotalTimeoutMultiplier, t->WriteTotalTimeoutConstant},
                      [&](Object& device, const Outcome&) {
                          device.m_Timeouts = *t;
                          State().m_LastTimeouts = *t;
                          return TRUE;
                      });
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    BOOL ok = DeviceCall(Api::GetCommState, file, {dcb->DCBlength}, [&](Object& device, const Outcome&) {
        *dcb = device.m_Line;
        return TRUE;
    });
    if (!ok) {
        // A careless driver leaves garbage behind a failure; the length stays.
        DWORD length = dcb->DCBlength;
        // The fill covers DCBlength too, so the saved value is put back; with FailLeavingRecords
        // the record does not change at all.
        Scribble(dcb);
        dcb->DCBlength = length;
    }
    return ok;
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    std::string raw(reinterpret_cast<const char*>(dcb), sizeof(DCB));
    return DeviceCall(
        Api::SetCommState, file, {dcb->DCBlength, dcb->BaudRate, dcb->ByteSize, dcb->Parity, dcb->StopBits},
        [&](Object& device, const Outcome&) {
            device.m_Line = *dcb;
            State().m_LastLine = *dcb;
            return TRUE;
        },
        raw);
}

BOOL SetCommMask(HANDLE file, DWORD eventMask) {
    return DeviceCall(Api::SetCommMask, file, {eventMask}, [&](Object& device, const Outcome&) {
        device.m_Mask = eventMask;
        State().m_LastMask = eventMask;
        return TRUE;
    });
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    return DeviceCall(Api::PurgeComm, file, {flags}, [&](Object& device, const Outcome&) {
        FakeDevice::State& state = State();
        for (auto& entry : device.m_Operations) {
            Operation& operation = entry.second;
            // Each abort flag reaches one direction: PURGE_RXABORT alone ends pending reads and
            // leaves pending writes alone. An aborted read takes no bytes, even if some are
            // queued.
            const bool abort =
                operation.m_IsRead ? (flags & PURGE_RXABORT) != 0 : (flags & PURGE_TXABORT) != 0;
            if (operation.m_Pending && abort)
                state.Finish(entry.first, operation, ERROR_OPERATION_ABORTED, 0);
        }
        if (flags & PURGE_RXCLEAR) state.m_Input.clear();
        return TRUE;
    });
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    AfterHook after(Api::ClearCommError);
    FakeDevice::State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.m_Mutex);
    Outcome outcome = state.Enter(Api::ClearCommError, {});
    Object* device = state.Find(file, Object::Type::Device);
    if (outcome.m_Kind == Kind::Fail || device == nullptr) {
        Scribble(status);
        return state.Failed(outcome.m_Kind == Kind::Fail ? outcome.m_Error : ERROR_INVALID_HANDLE);
    }
    if (errors != nullptr) *errors = 0;
    if (status != nullptr) {
        *status = COMSTAT{};
        // Status(5, 2) reports 5 and 2 without changing the input queue; the model reports the
        // real queue length and an output queue of 0, even while a write is pending.
        status->cbInQue =
            outcome.m_Kind == Kind::Status ? outcome.m_InQueue : static_cast<DWORD>(state.m_Input.size());
        status->cbOutQue = outcome.m_Kind == Kind::Status ? outcome.m_OutQueue : 0;
    }
    return TRUE;
}

namespace {

// The model of EscapeCommFunction and of the two break calls.
BOOL Escape(Object& device, DWORD function) {
    fake::FakeDevice::ControlLines& lines = device.m_Lines;
    switch (function) {
        case SETDTR: lines.m_Dtr = true; break;
        case CLRDTR: lines.m_Dtr = false; break;
        case SETRTS: lines.m_Rts = true; break;
        case CLRRTS: lines.m_Rts = false; break;
        case SETBREAK: lines.m_Break = true; break;
        case CLRBREAK: lines.m_Break = false; break;
        case SETXON:
        case SETXOFF: break;
        default: return State().Failed(ERROR_INVALID_PARAMETER);
    }
    State().m_LastLines = lines;
    return TRUE;
}

}  // namespace

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    return DeviceCall(Api::EscapeCommFunction, file, {function},
                      [&](Object& device, const Outcome&) { return Escape(device, function); });
}

// Recorded and scripted under its own name, so outcomes set for EscapeCommFunction do not apply
// here although both share one model.
BOOL SetCommBreak(HANDLE file) {
    return DeviceCall(Api::SetCommBreak, file, {},
                      [](Object& device, const Outcome&) { return Escape(device, SETBREAK); });
}

BOOL ClearCommBreak(HANDLE file) {
    return DeviceCall(Api::ClearCommBreak, file, {},
                      [](Object& device, const Outcome&) { return Escape(device, CLRBREAK); });
}

BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus) {
    BOOL ok = DeviceCall(Api::GetCommModemStatus, file, {}, [&](Object&, const Outcome&) {
        *modemStatus = State().m_ModemStatus;
        return TRUE;
    });
    if (!ok) Scribble(modemStatus);
    return ok;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read != nullptr) *read = 0;
    return DeviceCall(Api::ReadFile, file, {toRead}, [&](Object& device, const Outcome& outcome) {
        FakeDevice::State& state = State();
        Operation& operation = device.m_Operations[overlapped];
        if (operation.m_Pending) return state.Failed(ERROR_INVALID_PARAMETER);  // a record is used twice
        auto* bytes = static_cast<char*>(buffer);
        if (outcome.m_Kind == Kind::Complete) {
            // Complete(5) for a read of 10 with "ab" queued gives "abxxx" and a count of 5; a
            // scripted count above toRead is cut to toRead, so the buffer is not overrun.
            DWORD count = std::min(outcome.m_Count, toRead);
            DWORD taken = state.TakeInput(bytes, count);
            std::memset(bytes + taken, 'x', count - taken);  // scripted bytes the queue did not hold
            *read = count;
            return TRUE;
        }
        // A zero-length read completes at once even with no input. Otherwise any queued byte is
        // enough: 3 queued bytes answer a read of 10 with a count of 3.
        if (outcome.m_Kind != Kind::Pending && (toRead == 0 || !state.m_Input.empty())) {
            *read = state.TakeInput(bytes, toRead);
            state.Signal(overlapped, true);
            return TRUE;
        }
        // Keeps the caller's own buffer pointer, so the buffer must stay alive until the read is
        // finished, aborted or its device is closed.
        operation = Operation{true, true, bytes, toRead, std::string()};
        // Clears a signal left from the event's earlier use, which a wait would otherwise take for
        // this read's completion.
        state.Signal(overlapped, false);
        return state.Failed(ERROR_IO_PENDING);
    });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written != nullptr) *written = 0;
    const char* bytes = static_cast<const char*>(buffer);
    std::vector<std::uint64_t> args = {toWrite};
    // Logged after the length, one argument per byte; going through unsigned char keeps 0xFF as
    // 255 instead of a sign-extended 64-bit value.
    for (DWORD i = 0; i < toWrite; ++i) args.push_back(static_cast<unsigned char>(bytes[i]));
    return DeviceCall(Api::WriteFile, file, std::move(args), [&](Object& device, const Outcome& outcome) {
        FakeDevice::State& state = State();
        Operation& operation = device.m_Operations[overlapped];
        if (operation.m_Pending) return state.Failed(ERROR_INVALID_PARAMETER);
        if (outcome.m_Kind == Kind::Pending) {
            // The bytes are copied, so the caller may reuse its buffer. They reach Written only
            // when Progress finishes the write; an aborted write leaves no trace there.
            operation = Operation{true, false, nullptr, toWrite, std::string(bytes, toWrite)};
            state.Signal(overlapped, false);
            return state.Failed(ERROR_IO_PENDING);
        }
        // Complete(3) for "hello" writes "hel" and reports 3, which models a short write;
        // Complete(9) is cut to 5.
        DWORD count = outcome.m_Kind == Kind::Complete ? std::min(outcome.m_Count, toWrite) : toWrite;
        state.m_Written.append(bytes, count);
        *written = count;
        state.Signal(overlapped, true);
        return TRUE;
    });
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    AfterHook after(Api::GetOverlappedResult);
    FakeDevice::State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.m_Mutex);
    Outcome outcome = state.Enter(Api::GetOverlappedResult, {static_cast<std::uint64_t>(wait)});
    *transferred = 0;
    Object* device = state.Find(file, Object::Type::Device);
    if (device == nullptr) return state.Failed(ERROR_INVALID_HANDLE);
    Operation& operation = device->m_Operations[overlapped];
    // The operation is advanced before the outcome is looked at, so a scripted Fail or Complete
    // also leaves it finished. The exception is a read with no input and no wait: it returns
    // ERROR_IO_INCOMPLETE whatever was scripted, and that outcome is used up.
    if (operation.m_Pending && !state.Progress(overlapped, operation)) {
        if (!wait) return state.Failed(ERROR_IO_INCOMPLETE);
        // The device's own timeout ends a read nothing arrives for.
        state.Finish(overlapped, operation, ERROR_SUCCESS, 0);
    }
    if (outcome.m_Kind == Kind::Fail) {
        *transferred = outcome.m_Count;  // a failed collection can still report a count
        return state.Failed(outcome.m_Error);
    }
    if (outcome.m_Kind == Kind::Complete) {
        *transferred = outcome.m_Count;
        return TRUE;
    }
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    // Internal holds the Win32 code stored by Finish, so an aborted operation returns FALSE with
    // ERROR_OPERATION_ABORTED as the last error.
    return overlapped->Internal == ERROR_SUCCESS ? TRUE
                                                 : state.Failed(static_cast<DWORD>(overlapped->Internal));
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    return DeviceCall(Api::CancelIoEx, file, {}, [&](Object& device, const Outcome&) {
        FakeDevice::State& state = State();
        bool cancelled = false;
        for (auto& entry : device.m_Operations) {
            Operation& operation = entry.second;
            if ((overlapped != nullptr && entry.first != overlapped) || !operation.m_Pending) continue;
            // A byte already there completes the read rather than being lost.
            if (!operation.m_IsRead || !state.Progress(entry.first, operation)) {
                // Writes are aborted without trying to finish them, so their bytes stay out of
                // Written. A read that wanted 8 with 2 bytes queued ends in success with a count
                // of 2 instead, and still counts as cancelled.
                state.Finish(entry.first, operation, ERROR_OPERATION_ABORTED, 0);
            }
            cancelled = true;
        }
        return cancelled ? TRUE : state.Failed(ERROR_NOT_FOUND);
    });
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    AfterHook after(Api::CreateEventA);
    FakeDevice::State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.m_Mutex);
    Outcome outcome = state.Enter(Api::CreateEventA, {static_cast<std::uint64_t>(manualReset)});
    if (outcome.m_Kind == Kind::Fail) {
        state.Failed(outcome.m_Error);
        return nullptr;
    }
    Object* event = state.Add(std::make_unique<Object>(Object::Type::Event, std::string()));
    event->m_ManualReset = manualReset != FALSE;
    event->m_Signalled = initialState != FALSE;
    return event;
}

BOOL SetEvent(HANDLE handle) { return SignalEvent(handle, true); }
BOOL ResetEvent(HANDLE handle) { return SignalEvent(handle, false); }

// Does not sleep: the timeout is only recorded, and the wait either finds the event signalled,
// gets it signalled by completing the event's operation, or returns. Only event handles are
// accepted; a device handle gives WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    AfterHook after(Api::WaitForSingleObject);
    FakeDevice::State& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.m_Mutex);
    Outcome outcome = state.Enter(Api::WaitForSingleObject, {milliseconds});
    Object* event = state.Find(handle, Object::Type::Event);
    if (event == nullptr) {
        state.Failed(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The operation this event belongs to, if one is pending on it.
    for (auto& object : state.m_Objects) {
        for (auto& entry : object.second->m_Operations) {
            if (entry.first->hEvent != handle || !entry.second.m_Pending) continue;
            // A scripted WAIT_OBJECT_0 must leave the operation finished, or a following
            // GetOverlappedResult without wait could report it incomplete. A read with no input
            // therefore ends with a count of 0. Other scripted results leave the operation
            // pending.
            if (outcome.m_Kind == Kind::Wait && outcome.m_WaitResult == WAIT_OBJECT_0) {
                if (!state.Progress(entry.first, entry.second)) {
                    state.Finish(entry.first, entry.second, ERROR_SUCCESS, 0);
                }
            } else if (outcome.m_Kind != Kind::Wait) {
                state.Progress(entry.first, entry.second);
            }
        }
    }
    // A scripted result is returned without looking at the event or consuming its signal.
    if (outcome.m_Kind == Kind::Wait) {
        if (outcome.m_WaitResult == WAIT_FAILED) state.Failed(outcome.m_Error);
        return outcome.m_WaitResult;
    }
    if (!event->m_Signalled) return WAIT_TIMEOUT;
    // An auto-reset event lets one wait through per signal; a manual-reset event stays signalled
    // until ResetEvent or a new pending operation clears it.
    if (!event->m_ManualReset) event->m_Signalled = false;
    return WAIT_OBJECT_0;
}

DWORD GetLastError() { return t_LastError; }
void SetLastError(DWORD error) { t_LastError = error; }

}  // namespace platform
