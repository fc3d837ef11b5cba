// The fake device's scripting side: the outcomes a test scripts, the record of
// calls, and the model's state the backend (SerialDeviceFake.cpp) works on.
#include "FakeDevice.h"

#include "FakeState.h"
#include "PlatformConstants.h"

namespace fake {

namespace {

// Turns what a test asks for into the result of each platform call. Script, Always, Before and
// SetDecider fill the shared State; a platform call then goes through Enter, which records it,
// runs the Before hook and picks an outcome, and the caller falls back on the model when that
// outcome is Model. Pending reads and writes move on only when a later call reaches Progress or
// Finish, as no background thread exists. The scripting methods take State's mutex, while State's
// own methods expect the caller to hold it.
thread_local bool t_LeaveRecords = false;

}  // namespace

const char* NameOf(Api api) {
    switch (api) {
        case Api::CreateFileA: return "CreateFileA";
        case Api::CloseHandle: return "CloseHandle";
        case Api::SetupComm: return "SetupComm";
        case Api::GetCommTimeouts: return "GetCommTimeouts";
        case Api::SetCommTimeouts: return "SetCommTimeouts";
        case Api::GetCommState: return "GetCommState";
        case Api::SetCommState: return "SetCommState";
        case Api::SetCommMask: return "SetCommMask";
        case Api::PurgeComm: return "PurgeComm";
        case Api::ClearCommError: return "ClearCommError";
        case Api::EscapeCommFunction: return "EscapeCommFunction";
        case Api::SetCommBreak: return "SetCommBreak";
        case Api::ClearCommBreak: return "ClearCommBreak";
        case Api::GetCommModemStatus: return "GetCommModemStatus";
        case Api::ReadFile: return "ReadFile";
        case Api::WriteFile: return "WriteFile";
        case Api::GetOverlappedResult: return "GetOverlappedResult";
        case Api::CancelIoEx: return "CancelIoEx";
        case Api::CreateEventA: return "CreateEventA";
        case Api::WaitForSingleObject: return "WaitForSingleObject";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, Api api) { return out << NameOf(api); }

// The flag is kept per thread because some callers scribble after the device's lock is released,
// when another thread's call may already have picked its own outcome.
bool LeavesRecords() { return t_LeaveRecords; }

// The count matters only to GetOverlappedResult, which can report bytes along with a failure.
Outcome Outcome::Fail(DWORD error, DWORD count) {
    Outcome o;
    o.m_Kind = Kind::Fail;
    o.m_Error = error;
    o.m_Count = count;
    return o;
}
Outcome Outcome::FailLeavingRecords(DWORD error) {
    Outcome o = Fail(error);
    o.m_LeaveRecords = true;
    return o;
}
// Only CreateFileA tests for this kind; elsewhere it acts like Model.
Outcome Outcome::Null(DWORD error) {
    Outcome o;
    o.m_Kind = Kind::Null;
    o.m_Error = error;
    return o;
}
Outcome Outcome::Complete(DWORD count) {
    Outcome o;
    o.m_Kind = Kind::Complete;
    o.m_Count = count;
    return o;
}
Outcome Outcome::Pending() {
    Outcome o;
    o.m_Kind = Kind::Pending;
    return o;
}
Outcome Outcome::Status(DWORD inQueue, DWORD outQueue) {
    Outcome o;
    o.m_Kind = Kind::Status;
    o.m_InQueue = inQueue;
    o.m_OutQueue = outQueue;
    return o;
}
Outcome Outcome::Wait(DWORD result, DWORD error) {
    Outcome o;
    o.m_Kind = Kind::Wait;
    o.m_WaitResult = result;
    o.m_Error = error;
    return o;
}

// Handles a test still holds are no longer found afterwards, and pending operations vanish without
// touching their OVERLAPPED records. The record given to ReportLine may stay, as it is read only
// while m_Reports is true.
void FakeDevice::State::Clear() {
    m_Objects.clear();
    m_Scripts.clear();
    m_Always.clear();
    m_Before.clear();
    m_After.clear();
    m_Decider = nullptr;
    m_Input.clear();
    m_Written.clear();
    m_Missing.clear();
    m_Held.clear();
    m_Calls.clear();
    m_LastTimeouts = platform::COMMTIMEOUTS{};
    m_LastLine = platform::DCB{};
    m_LastMask = 0;
    m_LastLines = ControlLines{};
    m_ModemStatus = 0;
    m_Reports = false;
}

Outcome FakeDevice::State::Enter(Api api, std::vector<std::uint64_t> args, std::string text) {
    Outcome picked = Pick(api, std::move(args), std::move(text));
    // Set after Pick returns, so that platform calls made by the Before hook cannot leave their
    // own flag behind for this call.
    t_LeaveRecords = picked.m_LeaveRecords;
    return picked;
}

Outcome FakeDevice::State::Pick(Api api, std::vector<std::uint64_t> args, std::string text) {
    // Recorded before the hook runs, so the hook already sees this call in the record. The hook
    // may use the device itself because the mutex is recursive.
    m_Calls.push_back(Call{api, std::move(args), std::move(text)});
    auto hook = m_Before.find(api);
    if (hook != m_Before.end() && hook->second) hook->second();
    // A decider that answers leaves the queue untouched, so scripted outcomes wait for a later
    // call.
    if (m_Decider) {
        if (std::optional<Outcome> decided = m_Decider(api)) return *decided;
    }
    // With Script(ReadFile, {Complete(3), Fail(5)}) and Always(ReadFile, Pending()), the first
    // read completes with up to 3 bytes, the second fails with error 5 and later ones go pending.
    // A queued Model() uses up its turn and bypasses the Always outcome.
    auto queued = m_Scripts.find(api);
    if (queued != m_Scripts.end() && !queued->second.empty()) {
        Outcome next = queued->second.front();
        queued->second.pop_front();
        return next;
    }
    auto fixed = m_Always.find(api);
    return fixed != m_Always.end() ? fixed->second : Outcome{};
}

Object* FakeDevice::State::Add(std::unique_ptr<Object> object) {
    Object* handle = object.get();
    m_Objects.emplace(handle, std::move(object));
    return handle;
}

void FakeDevice::State::Remove(Object* object) { m_Objects.erase(object); }

// Looks the handle up by value without dereferencing it, so a null, INVALID_HANDLE_VALUE or closed
// handle is just not found, and neither is a handle of the other type.
Object* FakeDevice::State::Find(platform::HANDLE handle, Object::Type type) {
    auto found = m_Objects.find(handle);
    if (found == m_Objects.end() || found->second->m_Type != type) return nullptr;
    return found->second.get();
}

Object* FakeDevice::State::EventOf(platform::OVERLAPPED* overlapped) {
    return overlapped ? Find(overlapped->hEvent, Object::Type::Event) : nullptr;
}

void FakeDevice::State::Signal(platform::OVERLAPPED* overlapped, bool on) {
    if (Object* event = EventOf(overlapped)) event->m_Signalled = on;
}

// The status is a Win32 error code, which GetOverlappedResult later hands on as the last error.
// The caller's OVERLAPPED is written here, so it must stay alive while its operation is pending.
// The entry stays in the map, ready for the record's next use.
void FakeDevice::State::Finish(platform::OVERLAPPED* overlapped, Operation& operation, DWORD status,
                               DWORD count) {
    operation.m_Pending = false;
    overlapped->Internal = status;
    overlapped->InternalHigh = count;
    Signal(overlapped, true);
}

// Returns true when the operation is finished, including one that was finished before. A write is
// taken whole; a read takes what is there, so 3 queued bytes end a read that wanted 10 with a
// count of 3, and an empty queue leaves it pending.
bool FakeDevice::State::Progress(platform::OVERLAPPED* overlapped, Operation& operation) {
    if (!operation.m_Pending) return true;
    if (!operation.m_IsRead) {
        m_Written += operation.m_ToWrite;
        Finish(overlapped, operation, ERROR_SUCCESS, static_cast<DWORD>(operation.m_ToWrite.size()));
        return true;
    }
    if (m_Input.empty()) return false;
    Finish(overlapped, operation, ERROR_SUCCESS, TakeInput(operation.m_Buffer, operation.m_Wanted));
    return true;
}

DWORD FakeDevice::State::TakeInput(char* buffer, DWORD wanted) {
    DWORD taken = 0;
    while (taken < wanted && !m_Input.empty()) {
        buffer[taken++] = m_Input.front();
        m_Input.pop_front();
    }
    return taken;
}

platform::BOOL FakeDevice::State::Failed(DWORD error) {
    platform::SetLastError(error);
    return FALSE;
}

int FakeDevice::State::Pending() const {
    int count = 0;
    for (const auto& object : m_Objects) {
        for (const auto& entry : object.second->m_Operations) count += entry.second.m_Pending ? 1 : 0;
    }
    return count;
}

int FakeDevice::State::CountOf(Object::Type type) const {
    int count = 0;
    for (const auto& object : m_Objects) count += object.second->m_Type == type ? 1 : 0;
    return count;
}

FakeDevice& FakeDevice::Instance() {
    static FakeDevice device;
    return device;
}

FakeDevice::FakeDevice() : m_State(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State type to destroy it, and the header only
// declares it.
FakeDevice::~FakeDevice() = default;
FakeDevice::State& FakeDevice::Internals() { return *m_State; }

void FakeDevice::Reset() {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->Clear();
}
// Adds behind outcomes already queued for this call rather than replacing them.
void FakeDevice::Script(Api api, std::vector<Outcome> outcomes) {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    auto& queue = m_State->m_Scripts[api];
    queue.insert(queue.end(), outcomes.begin(), outcomes.end());
}
void FakeDevice::Always(Api api, Outcome outcome) {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->m_Always[api] = outcome;
}
void FakeDevice::Before(Api api, std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->m_Before[api] = std::move(action);
}
void FakeDevice::After(Api api, std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->m_After[api] = std::move(action);
}
void FakeDevice::SetDecider(Decider decider) {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->m_Decider = std::move(decider);
}
// Bytes only join the queue: a pending read picks them up at the next wait, result query or
// cancel, and counts as pending until then.
void FakeDevice::Arrive(const std::string& bytes) {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->m_Input.insert(m_State->m_Input.end(), bytes.begin(), bytes.end());
}
std::string FakeDevice::Written() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    return m_State->m_Written;
}
void FakeDevice::MissingPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->m_Missing.insert(path);
}
std::vector<Call> FakeDevice::Calls() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    return m_State->m_Calls;
}
std::vector<Api> FakeDevice::Names() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    std::vector<Api> names;
    for (const Call& call : m_State->m_Calls) names.push_back(call.m_Api);
    return names;
}
std::vector<Call> FakeDevice::CallsOf(Api api) const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    std::vector<Call> matching;
    for (const Call& call : m_State->m_Calls) {
        if (call.m_Api == api) matching.push_back(call);
    }
    return matching;
}
void FakeDevice::ClearCalls() {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->m_Calls.clear();
}
int FakeDevice::OpenDevices() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    return m_State->CountOf(Object::Type::Device);
}
int FakeDevice::OpenEvents() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    return m_State->CountOf(Object::Type::Event);
}
int FakeDevice::PendingOperations() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    return m_State->Pending();
}
// Holds the values from the latest open or successful SetCommTimeouts on whichever device, and
// still holds them after that device is closed.
platform::COMMTIMEOUTS FakeDevice::Timeouts() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    return m_State->m_LastTimeouts;
}
platform::DCB FakeDevice::LineSettings() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    return m_State->m_LastLine;
}
// Opening a device does not reset this, unlike the timeouts, line settings and control lines.
DWORD FakeDevice::EventMask() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    return m_State->m_LastMask;
}
FakeDevice::ControlLines FakeDevice::Lines() const {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    return m_State->m_LastLines;
}
// Devices already open keep their own settings; only later opens copy this record.
void FakeDevice::ReportLine(const platform::DCB& line) {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->m_Reports = true;
    m_State->m_Reported = line;
}
void FakeDevice::SetModemStatus(DWORD status) {
    std::lock_guard<std::recursive_mutex> guard(m_State->m_Mutex);
    m_State->m_ModemStatus = status;
}

}  // namespace fake
