// The scripted fake device: a complete backend of the platform interface that
// models a serial line in memory, records every call with its arguments, and
// lets a test replace the result of any call. Used by unit tests and fuzzers.
//
// Unscripted, the model behaves like a well-mannered Win32 serial device: any
// path opens (exclusively), reads complete at once from the input queue or go
// pending when it is empty, writes complete at once into the output, waits
// never sleep (a wait on a pending read with nothing arriving runs out).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SerialDevice.h"

namespace fake {

using platform::DWORD;

// What a scripted call does instead of what the model would do.
struct Outcome {
    enum class Kind {
        Model,     // let the model decide
        Fail,      // return failure with `error`; out-records are scribbled on unless `leaveRecords`
        Complete,  // succeed at once; ReadFile/WriteFile/GetOverlappedResult report `count`
        Pending,   // ReadFile/WriteFile: fail with ERROR_IO_PENDING, operation goes on
        Status,    // ClearCommError: succeed reporting `inQueue` and `outQueue`
        Wait,      // WaitForSingleObject: return `waitResult`
        Null,      // CreateFileA: return a null handle, setting `error`
    };
    Kind kind = Kind::Model;
    DWORD error = 0;
    DWORD count = 0;
    DWORD inQueue = 0;
    DWORD outQueue = 0;
    DWORD waitResult = 0;
    bool leaveRecords = false;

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
    std::string name;
    std::vector<std::uint64_t> args;
    std::string text;  // CreateFileA's path; SetCommState's record, 28 raw bytes
};

// Decides every call when set (a fuzzer feeds it from its input); return
// std::nullopt to let the queues and the model decide.
using Decider = std::function<std::optional<Outcome>(const std::string& name)>;

class FakeDevice {
public:
    static FakeDevice& Instance();

    // Forgets every handle, script, call and byte; the next test starts clean.
    void Reset();

    // The next calls of `name` do these, in order; afterwards the model again.
    void Script(const std::string& name, std::vector<Outcome> outcomes);
    // Every call of `name` does this until Reset.
    void Always(const std::string& name, Outcome outcome);
    // Runs before each call of `name` is handled (to make bytes arrive, say).
    void Before(const std::string& name, std::function<void()> action);
    // Runs after each call of `name` is handled, outside the device's lock, so
    // that it may park the calling thread while other threads use the device.
    void After(const std::string& name, std::function<void()> action);
    void SetDecider(Decider decider);

    // The line: bytes the peer sends, and everything written so far.
    void Arrive(const std::string& bytes);
    std::string Written() const;
    void MissingPath(const std::string& path);  // opening it fails: not found

    std::vector<Call> Calls() const;
    std::vector<std::string> Names() const;  // the calls' names, in order
    std::vector<Call> CallsOf(const std::string& name) const;
    void ClearCalls();

    int OpenDevices() const;
    int OpenEvents() const;
    int PendingOperations() const;
    platform::COMMTIMEOUTS Timeouts() const;  // of the device opened last
    platform::DCB LineSettings() const;       // of the device opened last
    DWORD EventMask() const;

    // The backend's entry points forward here.
    struct Impl;
    Impl& Internals();

private:
    FakeDevice();
    Impl* m_Impl;
};

}  // namespace fake
