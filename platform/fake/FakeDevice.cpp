#include "FakeDevice.h"

#include <cstring>
#include <memory>

using namespace platform;

namespace fake {

namespace {

constexpr unsigned char kScribble = 0xA5;  // what a failed call leaves in its out-records

struct Operation {
    bool pending = false;
    bool isRead = false;
    char* buffer = nullptr;
    DWORD wanted = 0;
    std::string toWrite;
};

struct Object {
    enum class Type { Device, Event };
    Object(Type kind, std::string name) : type(kind), path(std::move(name)) {}

    Type type;
    std::string path;
    bool signalled = false;
    bool manualReset = true;
    COMMTIMEOUTS timeouts{};
    DCB line{};
    DWORD mask = 0;
    std::map<OVERLAPPED*, Operation> operations;  // devices only
};

thread_local DWORD t_LastError = 0;
// Whether the outcome picked last on this thread leaves out-records alone.
thread_local bool t_LeaveRecords = false;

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

template <typename Record>
void Scribble(Record* record) {
    if (record != nullptr && !t_LeaveRecords)
        std::memset(static_cast<void*>(record), kScribble, sizeof(Record));
}

}  // namespace

Outcome Outcome::Fail(DWORD error, DWORD count) {
    Outcome o;
    o.kind = Kind::Fail;
    o.error = error;
    o.count = count;
    return o;
}
Outcome Outcome::FailLeavingRecords(DWORD error) {
    Outcome o = Fail(error);
    o.leaveRecords = true;
    return o;
}
Outcome Outcome::Null(DWORD error) {
    Outcome o;
    o.kind = Kind::Null;
    o.error = error;
    return o;
}
Outcome Outcome::Complete(DWORD count) {
    Outcome o;
    o.kind = Kind::Complete;
    o.count = count;
    return o;
}
Outcome Outcome::Pending() {
    Outcome o;
    o.kind = Kind::Pending;
    return o;
}
Outcome Outcome::Status(DWORD inQueue, DWORD outQueue) {
    Outcome o;
    o.kind = Kind::Status;
    o.inQueue = inQueue;
    o.outQueue = outQueue;
    return o;
}
Outcome Outcome::Wait(DWORD result, DWORD error) {
    Outcome o;
    o.kind = Kind::Wait;
    o.waitResult = result;
    o.error = error;
    return o;
}

struct FakeDevice::Impl {
    mutable std::recursive_mutex mutex;
    std::set<Object*> objects;
    std::map<std::string, std::deque<Outcome>> scripts;
    std::map<std::string, Outcome> always;
    std::map<std::string, std::function<void()>> before;
    std::map<std::string, std::function<void()>> after;
    Decider decider;
    std::deque<char> input;
    std::string written;
    std::set<std::string> missing;
    std::set<std::string> held;
    std::vector<Call> calls;
    COMMTIMEOUTS lastTimeouts{};
    DCB lastLine{};
    DWORD lastMask = 0;

    ~Impl() { Clear(); }

    void Clear() {
        for (Object* object : objects) delete object;
        objects.clear();
        scripts.clear();
        always.clear();
        before.clear();
        after.clear();
        decider = nullptr;
        input.clear();
        written.clear();
        missing.clear();
        held.clear();
        calls.clear();
        lastTimeouts = COMMTIMEOUTS{};
        lastLine = DCB{};
        lastMask = 0;
    }

    // Records the call, runs its hook and picks its outcome.
    Outcome Enter(const char* name, std::vector<std::uint64_t> args, std::string text = std::string()) {
        Outcome picked = Pick(name, std::move(args), std::move(text));
        t_LeaveRecords = picked.leaveRecords;
        return picked;
    }

    Outcome Pick(const char* name, std::vector<std::uint64_t> args, std::string text) {
        calls.push_back(Call{name, std::move(args), std::move(text)});
        auto hook = before.find(name);
        if (hook != before.end() && hook->second) hook->second();
        if (decider) {
            if (std::optional<Outcome> decided = decider(name)) return *decided;
        }
        auto queued = scripts.find(name);
        if (queued != scripts.end() && !queued->second.empty()) {
            Outcome next = queued->second.front();
            queued->second.pop_front();
            return next;
        }
        auto fixed = always.find(name);
        return fixed != always.end() ? fixed->second : Outcome{};
    }

    Object* Find(HANDLE handle, Object::Type type) {
        auto* object = static_cast<Object*>(handle);
        if (objects.count(object) == 0 || object->type != type) return nullptr;
        return object;
    }

    Object* EventOf(OVERLAPPED* overlapped) {
        return overlapped ? Find(overlapped->hEvent, Object::Type::Event) : nullptr;
    }

    void Signal(OVERLAPPED* overlapped, bool on) {
        if (Object* event = EventOf(overlapped)) event->signalled = on;
    }

    void Finish(OVERLAPPED* overlapped, Operation& operation, DWORD status, DWORD count) {
        operation.pending = false;
        overlapped->Internal = status;
        overlapped->InternalHigh = count;
        Signal(overlapped, true);
    }

    // The model's completion of a pending operation, if it can complete now.
    bool Progress(OVERLAPPED* overlapped, Operation& operation) {
        if (!operation.pending) return true;
        if (!operation.isRead) {
            written += operation.toWrite;
            Finish(overlapped, operation, ERROR_SUCCESS, static_cast<DWORD>(operation.toWrite.size()));
            return true;
        }
        if (input.empty()) return false;
        Finish(overlapped, operation, ERROR_SUCCESS, TakeInput(operation.buffer, operation.wanted));
        return true;
    }

    DWORD TakeInput(char* buffer, DWORD wanted) {
        DWORD taken = 0;
        while (taken < wanted && !input.empty()) {
            buffer[taken++] = input.front();
            input.pop_front();
        }
        return taken;
    }

    BOOL Failed(DWORD error) {
        t_LastError = error;
        return FALSE;
    }

    int Pending() const {
        int count = 0;
        for (const Object* object : objects) {
            for (const auto& entry : object->operations) count += entry.second.pending ? 1 : 0;
        }
        return count;
    }

    int CountOf(Object::Type type) const {
        int count = 0;
        for (const Object* object : objects) count += object->type == type ? 1 : 0;
        return count;
    }
};

FakeDevice& FakeDevice::Instance() {
    static FakeDevice device;
    return device;
}

FakeDevice::FakeDevice() : m_Impl(new Impl) {}
FakeDevice::Impl& FakeDevice::Internals() { return *m_Impl; }

void FakeDevice::Reset() {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    m_Impl->Clear();
}
void FakeDevice::Script(const std::string& name, std::vector<Outcome> outcomes) {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    auto& queue = m_Impl->scripts[name];
    queue.insert(queue.end(), outcomes.begin(), outcomes.end());
}
void FakeDevice::Always(const std::string& name, Outcome outcome) {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    m_Impl->always[name] = outcome;
}
void FakeDevice::Before(const std::string& name, std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    m_Impl->before[name] = std::move(action);
}
void FakeDevice::After(const std::string& name, std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    m_Impl->after[name] = std::move(action);
}
void FakeDevice::SetDecider(Decider decider) {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    m_Impl->decider = std::move(decider);
}
void FakeDevice::Arrive(const std::string& bytes) {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    m_Impl->input.insert(m_Impl->input.end(), bytes.begin(), bytes.end());
}
std::string FakeDevice::Written() const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    return m_Impl->written;
}
void FakeDevice::MissingPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    m_Impl->missing.insert(path);
}
std::vector<Call> FakeDevice::Calls() const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    return m_Impl->calls;
}
std::vector<std::string> FakeDevice::Names() const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    std::vector<std::string> names;
    for (const Call& call : m_Impl->calls) names.push_back(call.name);
    return names;
}
std::vector<Call> FakeDevice::CallsOf(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    std::vector<Call> matching;
    for (const Call& call : m_Impl->calls) {
        if (call.name == name) matching.push_back(call);
    }
    return matching;
}
void FakeDevice::ClearCalls() {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    m_Impl->calls.clear();
}
int FakeDevice::OpenDevices() const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    return m_Impl->CountOf(Object::Type::Device);
}
int FakeDevice::OpenEvents() const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    return m_Impl->CountOf(Object::Type::Event);
}
int FakeDevice::PendingOperations() const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    return m_Impl->Pending();
}
COMMTIMEOUTS FakeDevice::Timeouts() const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    return m_Impl->lastTimeouts;
}
DCB FakeDevice::LineSettings() const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    return m_Impl->lastLine;
}
DWORD FakeDevice::EventMask() const {
    std::lock_guard<std::recursive_mutex> guard(m_Impl->mutex);
    return m_Impl->lastMask;
}

}  // namespace fake

namespace {

using fake::FakeDevice;
using fake::Object;
using fake::Operation;
using fake::Outcome;
using Kind = fake::Outcome::Kind;

FakeDevice::Impl& State() { return FakeDevice::Instance().Internals(); }

// Declared before an entry point takes the device's lock, so that its
// destructor runs the call's After hook once the lock is released.
class AfterHook {
public:
    explicit AfterHook(const char* name) : m_Name(name) {}
    ~AfterHook() {
        std::function<void()> action;
        {
            std::lock_guard<std::recursive_mutex> guard(State().mutex);
            auto hook = State().after.find(m_Name);
            if (hook != State().after.end()) action = hook->second;
        }
        if (action) action();
    }
    AfterHook(const AfterHook&) = delete;
    AfterHook& operator=(const AfterHook&) = delete;

private:
    const char* m_Name;
};

std::uint64_t Address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// A BOOL call on a device handle: the scripted failure, a bad handle, or the model.
template <typename Model>
BOOL DeviceCall(const char* name, HANDLE file, std::vector<std::uint64_t> args, Model model,
                std::string text = std::string()) {
    AfterHook after(name);
    FakeDevice::Impl& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    Outcome outcome = state.Enter(name, std::move(args), std::move(text));
    Object* device = state.Find(file, Object::Type::Device);
    if (outcome.kind == Kind::Fail) return state.Failed(outcome.error);
    if (device == nullptr) return state.Failed(ERROR_INVALID_HANDLE);
    return model(*device, outcome);
}

// SetEvent and ResetEvent: no call is recorded, as neither touches the device.
BOOL SignalEvent(HANDLE handle, bool on) {
    FakeDevice::Impl& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    Object* event = state.Find(handle, Object::Type::Event);
    if (event == nullptr) return state.Failed(ERROR_INVALID_HANDLE);
    event->signalled = on;
    return TRUE;
}

}  // namespace

namespace platform {

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    AfterHook after("CreateFileA");
    FakeDevice::Impl& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    const std::string path = fileName == nullptr ? std::string() : std::string(fileName);
    Outcome outcome =
        state.Enter("CreateFileA", {desiredAccess, shareMode, creationDisposition, flagsAndAttributes}, path);
    if (outcome.kind == Kind::Fail) {
        state.Failed(outcome.error);
        return INVALID_HANDLE_VALUE;
    }
    if (outcome.kind == Kind::Null) {
        state.Failed(outcome.error);
        return nullptr;
    }
    if (path.empty() || state.missing.count(path) != 0) {
        state.Failed(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (state.held.count(path) != 0) {
        state.Failed(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto* device = new Object(Object::Type::Device, path);
    device->line = fake::ReportedLine();
    state.objects.insert(device);
    state.held.insert(path);
    state.lastLine = device->line;
    state.lastTimeouts = device->timeouts;
    return device;
}

BOOL CloseHandle(HANDLE object) {
    AfterHook after("CloseHandle");
    FakeDevice::Impl& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    Outcome outcome = state.Enter("CloseHandle", {Address(object)});
    auto* held = static_cast<Object*>(object);
    if (state.objects.count(held) == 0) return state.Failed(ERROR_INVALID_HANDLE);
    // Even a close that reports failure releases the handle, as kernel32's does
    // for any handle it accepted.
    state.objects.erase(held);
    if (held->type == Object::Type::Device) state.held.erase(held->path);
    delete held;
    return outcome.kind == Kind::Fail ? state.Failed(outcome.error) : TRUE;
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
    return DeviceCall("SetupComm", file, {inQueue, outQueue}, [](Object&, const Outcome&) { return TRUE; });
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    BOOL ok = DeviceCall("GetCommTimeouts", file, {}, [&](Object& device, const Outcome&) {
        *timeouts = device.timeouts;
        return TRUE;
    });
    if (!ok) fake::Scribble(timeouts);
    return ok;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS t) {
    return DeviceCall("SetCommTimeouts", file,
                      {t->ReadIntervalTimeout, t->ReadTotalTimeoutMultiplier, t->ReadTotalTimeoutConstant,
                       t->WriteTotalTimeoutMultiplier, t->WriteTotalTimeoutConstant},
                      [&](Object& device, const Outcome&) {
                          device.timeouts = *t;
                          State().lastTimeouts = *t;
                          return TRUE;
                      });
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    BOOL ok = DeviceCall("GetCommState", file, {dcb->DCBlength}, [&](Object& device, const Outcome&) {
        *dcb = device.line;
        return TRUE;
    });
    if (!ok) {
        // A careless driver leaves garbage behind a failure; the length stays.
        DWORD length = dcb->DCBlength;
        fake::Scribble(dcb);
        dcb->DCBlength = length;
    }
    return ok;
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    std::string raw(reinterpret_cast<const char*>(dcb), sizeof(DCB));
    return DeviceCall(
        "SetCommState", file, {dcb->DCBlength, dcb->BaudRate, dcb->ByteSize, dcb->Parity, dcb->StopBits},
        [&](Object& device, const Outcome&) {
            device.line = *dcb;
            State().lastLine = *dcb;
            return TRUE;
        },
        raw);
}

BOOL SetCommMask(HANDLE file, DWORD eventMask) {
    return DeviceCall("SetCommMask", file, {eventMask}, [&](Object& device, const Outcome&) {
        device.mask = eventMask;
        State().lastMask = eventMask;
        return TRUE;
    });
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    return DeviceCall("PurgeComm", file, {flags}, [&](Object& device, const Outcome&) {
        FakeDevice::Impl& state = State();
        for (auto& entry : device.operations) {
            Operation& operation = entry.second;
            const bool abort = operation.isRead ? (flags & PURGE_RXABORT) != 0 : (flags & PURGE_TXABORT) != 0;
            if (operation.pending && abort) state.Finish(entry.first, operation, ERROR_OPERATION_ABORTED, 0);
        }
        if (flags & PURGE_RXCLEAR) state.input.clear();
        return TRUE;
    });
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    AfterHook after("ClearCommError");
    FakeDevice::Impl& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    Outcome outcome = state.Enter("ClearCommError", {});
    Object* device = state.Find(file, Object::Type::Device);
    if (outcome.kind == Kind::Fail || device == nullptr) {
        fake::Scribble(status);
        return state.Failed(outcome.kind == Kind::Fail ? outcome.error : ERROR_INVALID_HANDLE);
    }
    if (errors != nullptr) *errors = 0;
    if (status != nullptr) {
        *status = COMSTAT{};
        status->cbInQue =
            outcome.kind == Kind::Status ? outcome.inQueue : static_cast<DWORD>(state.input.size());
        status->cbOutQue = outcome.kind == Kind::Status ? outcome.outQueue : 0;
    }
    return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read != nullptr) *read = 0;
    return DeviceCall("ReadFile", file, {toRead}, [&](Object& device, const Outcome& outcome) {
        FakeDevice::Impl& state = State();
        Operation& operation = device.operations[overlapped];
        if (operation.pending) return state.Failed(ERROR_INVALID_PARAMETER);  // a record is used twice
        auto* bytes = static_cast<char*>(buffer);
        if (outcome.kind == Kind::Complete) {
            DWORD count = std::min(outcome.count, toRead);
            DWORD taken = state.TakeInput(bytes, count);
            std::memset(bytes + taken, 'x', count - taken);  // scripted bytes the queue did not hold
            *read = count;
            return TRUE;
        }
        if (outcome.kind != Kind::Pending && (toRead == 0 || !state.input.empty())) {
            *read = state.TakeInput(bytes, toRead);
            state.Signal(overlapped, true);
            return TRUE;
        }
        operation = Operation{true, true, bytes, toRead, std::string()};
        state.Signal(overlapped, false);
        return state.Failed(ERROR_IO_PENDING);
    });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written != nullptr) *written = 0;
    const char* bytes = static_cast<const char*>(buffer);
    std::vector<std::uint64_t> args = {toWrite};
    for (DWORD i = 0; i < toWrite; ++i) args.push_back(static_cast<unsigned char>(bytes[i]));
    return DeviceCall("WriteFile", file, std::move(args), [&](Object& device, const Outcome& outcome) {
        FakeDevice::Impl& state = State();
        Operation& operation = device.operations[overlapped];
        if (operation.pending) return state.Failed(ERROR_INVALID_PARAMETER);
        if (outcome.kind == Kind::Pending) {
            operation = Operation{true, false, nullptr, toWrite, std::string(bytes, toWrite)};
            state.Signal(overlapped, false);
            return state.Failed(ERROR_IO_PENDING);
        }
        DWORD count = outcome.kind == Kind::Complete ? std::min(outcome.count, toWrite) : toWrite;
        state.written.append(bytes, count);
        *written = count;
        state.Signal(overlapped, true);
        return TRUE;
    });
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    AfterHook after("GetOverlappedResult");
    FakeDevice::Impl& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    Outcome outcome = state.Enter("GetOverlappedResult", {static_cast<std::uint64_t>(wait)});
    *transferred = 0;
    Object* device = state.Find(file, Object::Type::Device);
    if (device == nullptr) return state.Failed(ERROR_INVALID_HANDLE);
    Operation& operation = device->operations[overlapped];
    if (operation.pending && !state.Progress(overlapped, operation)) {
        if (!wait) return state.Failed(ERROR_IO_INCOMPLETE);
        // The device's own timeout ends a read nothing arrives for.
        state.Finish(overlapped, operation, ERROR_SUCCESS, 0);
    }
    if (outcome.kind == Kind::Fail) {
        *transferred = outcome.count;  // a failed collection can still report a count
        return state.Failed(outcome.error);
    }
    if (outcome.kind == Kind::Complete) {
        *transferred = outcome.count;
        return TRUE;
    }
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    return overlapped->Internal == ERROR_SUCCESS ? TRUE
                                                 : state.Failed(static_cast<DWORD>(overlapped->Internal));
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    return DeviceCall("CancelIoEx", file, {}, [&](Object& device, const Outcome&) {
        FakeDevice::Impl& state = State();
        bool cancelled = false;
        for (auto& entry : device.operations) {
            Operation& operation = entry.second;
            if ((overlapped != nullptr && entry.first != overlapped) || !operation.pending) continue;
            // A byte already there completes the read rather than being lost.
            if (!operation.isRead || !state.Progress(entry.first, operation)) {
                state.Finish(entry.first, operation, ERROR_OPERATION_ABORTED, 0);
            }
            cancelled = true;
        }
        return cancelled ? TRUE : state.Failed(ERROR_NOT_FOUND);
    });
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    AfterHook after("CreateEventA");
    FakeDevice::Impl& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    Outcome outcome = state.Enter("CreateEventA", {static_cast<std::uint64_t>(manualReset)});
    if (outcome.kind == Kind::Fail) {
        state.Failed(outcome.error);
        return nullptr;
    }
    auto* event = new Object(Object::Type::Event, std::string());
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    state.objects.insert(event);
    return event;
}

BOOL SetEvent(HANDLE handle) { return SignalEvent(handle, true); }
BOOL ResetEvent(HANDLE handle) { return SignalEvent(handle, false); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    AfterHook after("WaitForSingleObject");
    FakeDevice::Impl& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    Outcome outcome = state.Enter("WaitForSingleObject", {milliseconds});
    Object* event = state.Find(handle, Object::Type::Event);
    if (event == nullptr) {
        state.Failed(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The operation this event belongs to, if one is pending on it.
    for (Object* object : state.objects) {
        for (auto& entry : object->operations) {
            if (entry.first->hEvent != handle || !entry.second.pending) continue;
            if (outcome.kind == Kind::Wait && outcome.waitResult == WAIT_OBJECT_0) {
                if (!state.Progress(entry.first, entry.second)) {
                    state.Finish(entry.first, entry.second, ERROR_SUCCESS, 0);
                }
            } else if (outcome.kind != Kind::Wait) {
                state.Progress(entry.first, entry.second);
            }
        }
    }
    if (outcome.kind == Kind::Wait) {
        if (outcome.waitResult == WAIT_FAILED) state.Failed(outcome.error);
        return outcome.waitResult;
    }
    if (!event->signalled) return WAIT_TIMEOUT;
    if (!event->manualReset) event->signalled = false;
    return WAIT_OBJECT_0;
}

DWORD GetLastError() { return fake::t_LastError; }
void SetLastError(DWORD error) { fake::t_LastError = error; }

}  // namespace platform
