// The contract each transport path keeps when one platform call fails: what
// the path returns, which calls may follow, and whether a device stays held.
// FailureInjectionTest.cpp fails every call of a clean run, one at a time and
// in every way it can fail, and holds each outcome to the rule stated here.
#pragma once

#include <climits>
#include <initializer_list>
#include <vector>

#include "FakeDevice.h"
#include "SCF.h"

namespace failures {

using fake::Api;

// The ways one call can fail.
enum class Fault {
    Refused,                // the call fails
    ZeroCount,              // it succeeds having moved nothing
    PendingThenTimeout,     // the operation goes pending, then its wait times out
    PendingThenWaitFailed,  // ... then its wait fails
    CollectedFailure,       // ... then its wait ends and its collection fails
    WaitTimeout,            // a wait times out
    WaitFailed              // a wait fails
};

inline const char* NameOf(Fault fault) {
    switch (fault) {
        case Fault::Refused: return "refused";
        case Fault::ZeroCount: return "zero count";
        case Fault::PendingThenTimeout: return "pending, then the wait times out";
        case Fault::PendingThenWaitFailed: return "pending, then the wait fails";
        case Fault::CollectedFailure: return "pending, then its collection fails";
        case Fault::WaitTimeout: return "times out";
        case Fault::WaitFailed: return "fails";
    }
    return "?";
}

// The faults each call is put through.
inline std::vector<Fault> FaultsOf(Api call) {
    if (call == Api::ReadFile || call == Api::WriteFile) {
        return {Fault::Refused, Fault::ZeroCount, Fault::PendingThenTimeout, Fault::PendingThenWaitFailed,
                Fault::CollectedFailure};
    }
    if (call == Api::WaitForSingleObject) return {Fault::WaitTimeout, Fault::WaitFailed};
    if (call == Api::GetOverlappedResult) return {Fault::Refused, Fault::ZeroCount};
    return {Fault::Refused};
}

// Whether the device's reports stay true to what it did: a failed or empty
// collection of an operation the device had carried out hides bytes it moved.
// Only then must every byte be accounted for.
inline bool Truthful(Api call, Fault fault) {
    return fault != Fault::CollectedFailure && call != Api::GetOverlappedResult;
}

// What the calls after the failed one must look like.
enum class Tail {
    Any,
    Stops,      // none: the path gives up at the failed call
    Resumes,    // the clean run's later calls all follow, in order (with recovery calls between)
    Cleared,    // the device's error condition is cleared last, and no transfer starts again
    Collected,  // the operation left pending is cancelled and collected last
};

struct Expected {
    int m_Result;
    Tail m_Tail;
    bool m_Held;      // a device is held afterwards
    int m_Skips = 0;  // Resumes: clean calls right after the failed one that depend on its answer
};

constexpr int kThrew = INT_MIN;     // GetSCF raised
constexpr int kNull = INT_MIN + 1;  // GetSCF gave no transport

// One failed call: where it stands in the clean run, and how it fails.
struct Row {
    std::size_t m_Index;
    Api m_Call;
    int m_Occurrence;  // of this call in the clean run, from 0
    Fault m_Fault;
};

inline bool Among(Api call, std::initializer_list<Api> calls) {
    for (Api one : calls) {
        if (call == one) return true;
    }
    return false;
}

// GetSCF: a failed event for the base's records gives no transport, with the
// failure's cause as the last error, and nothing is held.
inline Expected CreateRule(const Row&, int) { return {kNull, Tail::Any, false}; }

// Connect: opening and the steps that make the device usable decide; the line
// settings are best effort. A device opened stays held after a failed step.
inline Expected ConnectRule(const Row& row, int) {
    if (row.m_Call == Api::CreateFileA) return {SCF_ERR_OPEN, Tail::Stops, false};
    if (Among(row.m_Call, {Api::SetupComm, Api::SetCommTimeouts, Api::SetCommMask, Api::PurgeComm})) {
        return {SCF_ERR_OPEN, Tail::Stops, true};
    }
    return {SCF_SUCCESS, Tail::Resumes, true};
}

// Connect with the line-control keys: as Connect, except that the line is
// no longer best effort: a refused record or escape fails the set-up and the
// port is closed, nothing else following.
inline Expected LineKeysConnectRule(const Row& row, int clean) {
    if (Among(row.m_Call, {Api::SetCommState, Api::EscapeCommFunction}))
        return {SCF_ERR_OPEN, Tail::Any, false};
    return ConnectRule(row, clean);
}

// Connect while connected: the device held before is let go whatever its
// close reports; the rest is Connect's rule.
inline Expected ReconnectRule(const Row& row, int clean) {
    if (row.m_Call == Api::CloseHandle) return {clean, Tail::Resumes, true};
    return ConnectRule(row, clean);
}

// SendPacket: one failed step or attempt is within the retry budget of a
// send; unread timeouts are not written.
inline Expected SendRule(const Row& row, int clean) {
    const bool query =
        (row.m_Call == Api::ClearCommError && row.m_Occurrence == 0) || row.m_Call == Api::GetCommTimeouts;
    return {clean, Tail::Resumes, true, query ? 1 : 0};
}

// ReadData: `available` is how many bytes the device holds, or receives while
// the read waits. A device found gone is reported lost; an operation left
// pending is cancelled and what it collected is returned.
inline Expected ReadRule(const Row& row, int clean, int available) {
    const Expected lost{SCF_ERR_NOTCONNECTED, Tail::Cleared, true};
    const Expected none{SCF_ERR_NODATA, Tail::Cleared, true};
    const Expected collected{available, Tail::Collected, true};
    if (row.m_Call == Api::ClearCommError) {
        // The status query before the read tells whether the device is there;
        // the one that clears the condition afterwards decides nothing.
        return row.m_Occurrence == 0 ? Expected{SCF_ERR_NOTCONNECTED, Tail::Stops, true}
                                     : Expected{clean, Tail::Resumes, true};
    }
    if (row.m_Call == Api::ReadFile) {
        switch (row.m_Fault) {
            case Fault::Refused: return lost;
            case Fault::ZeroCount: return {SCF_ERR_NODATA, Tail::Stops, true};
            case Fault::PendingThenTimeout: return available > 0 ? collected : none;
            case Fault::PendingThenWaitFailed: return available > 0 ? collected : lost;
            default: return none;
        }
    }
    if (row.m_Call == Api::WaitForSingleObject) {
        if (available > 0) return collected;
        return row.m_Fault == Fault::WaitFailed ? lost : none;
    }
    if (row.m_Call == Api::GetOverlappedResult) return none;
    return {clean, Tail::Resumes, true, row.m_Call == Api::GetCommTimeouts ? 1 : 0};
}

// Disconnect and ReleseSCF: a close that reports failure has still let the
// handle go, and every later step runs.
inline Expected ReleaseRule(const Row&, int clean) { return {clean, Tail::Resumes, false}; }

}  // namespace failures
