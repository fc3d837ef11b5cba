// The scripted fake device: a complete backend of the platform interface that
// models a serial line in memory, records every call with its arguments, and
// lets a test replace the result of any call. Used by unit tests and fuzzers.
// This header is the scripting side; SerialDeviceFake.cpp is the backend.
//
// Unscripted, the model behaves like a well-mannered Win32 serial device: any
// path opens (exclusively), reads complete at once from the input queue or go
// pending when it is empty, writes complete at once into the output, waits
// never sleep (a wait on a pending read with nothing arriving runs out).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "SerialDevice.h"

namespace fake {

using platform::DWORD;

// The platform calls a test can script and find in the record. SetEvent,
// ResetEvent, GetLastError and SetLastError touch no device and are neither.
enum class Api {
    CreateFileA,
    CloseHandle,
    SetupComm,
    GetCommTimeouts,
    SetCommTimeouts,
    GetCommState,
    SetCommState,
    SetCommMask,
    PurgeComm,
    ClearCommError,
    EscapeCommFunction,
    SetCommBreak,
    ClearCommBreak,
    GetCommModemStatus,
    ReadFile,
    WriteFile,
    GetOverlappedResult,
    CancelIoEx,
    CreateEventA,
    WaitForSingleObject,
};

const char* NameOf(Api api);
std::ostream& operator<<(std::ostream& out, Api api);

// What a scripted call does instead of what the model would do.
struct Outcome {
    enum class Kind {
        Model,     // let the model decide
        Fail,      // return failure with `m_Error`; out-records are scribbled on unless `m_LeaveRecords`
        Complete,  // succeed at once; ReadFile/WriteFile/GetOverlappedResult report `m_Count`
        Pending,   // ReadFile/WriteFile: fail with ERROR_IO_PENDING, operation goes on
        Status,    // ClearCommError: succeed reporting `m_InQueue` and `m_OutQueue`
        Wait,      // WaitForSingleObject: return `m_WaitResult`
        Null,      // CreateFileA: return a null handle, setting `m_Error`
    };
    Kind m_Kind = Kind::Model;
    DWORD m_Error = 0;
    DWORD m_Count = 0;
    DWORD m_InQueue = 0;
    DWORD m_OutQueue = 0;
    DWORD m_WaitResult = 0;
    bool m_LeaveRecords = false;

    static Outcome Model() { return Outcome{}; }
    static Outcome Fail(DWORD error, DWORD count = 0);
    // A failure that leaves the caller's out-records as they were, as kernel32 may.
    static Outcome FailLeavingRecords(DWORD error);
    static Outcome Null(DWORD error);
    static Outcome Complete(DWORD count);
    static Outcome Pending();
    static Outcome Status(DWORD inQueue, DWORD outQueue);
    static Outcome Wait(DWORD result, DWORD error = 0);
};

struct Call {
    Api m_Api;
    std::vector<std::uint64_t> m_Args;
    std::string m_Text;  // CreateFileA's path; SetCommState's record, 28 raw bytes
};

// Decides every call when set (a fuzzer feeds it from its input); return
// std::nullopt to let the queues and the model decide.
using Decider = std::function<std::optional<Outcome>(Api api)>;

class FakeDevice {
public:
    static FakeDevice& Instance();
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // Forgets every handle, script, call and byte; the next test starts clean.
    void Reset();

    // The next calls of `api` do these, in order; afterwards the model again.
    void Script(Api api, std::vector<Outcome> outcomes);
    // Every call of `api` does this until Reset.
    void Always(Api api, Outcome outcome);
    // Runs before each call of `api` is handled (to make bytes arrive, say).
    void Before(Api api, std::function<void()> action);
    // Runs after each call of `api` is handled, outside the device's lock, so
    // that it may park the calling thread while other threads use the device.
    void After(Api api, std::function<void()> action);
    void SetDecider(Decider decider);

    // The line: bytes the peer sends, and everything written so far.
    void Arrive(const std::string& bytes);
    std::string Written() const;
    void MissingPath(const std::string& path);  // opening it fails: not found

    std::vector<Call> Calls() const;
    std::vector<Api> Names() const;  // the calls, in order
    std::vector<Call> CallsOf(Api api) const;
    void ClearCalls();

    int OpenDevices() const;
    int OpenEvents() const;
    int PendingOperations() const;
    platform::COMMTIMEOUTS Timeouts() const;  // of the device opened last
    platform::DCB LineSettings() const;       // of the device opened last
    DWORD EventMask() const;
    // The modem control lines as EscapeCommFunction left them on the device
    // opened last: a fresh device has DTR and RTS on and no break.
    struct ControlLines {
        bool m_Dtr = true;
        bool m_Rts = true;
        bool m_Break = false;
    };
    ControlLines Lines() const;
    // What a device opened from now on reports before anyone sets it, as a
    // driver keeps what the port's last user left.
    void ReportLine(const platform::DCB& line);
    // What GetCommModemStatus reports from now on (MS_ bits); none until set.
    void SetModemStatus(DWORD status);

    // The backend's entry points work on this (FakeState.h).
    struct State;
    State& Internals();

private:
    FakeDevice();
    std::unique_ptr<State> m_State;
};

}  // namespace fake
