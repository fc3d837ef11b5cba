// The fake device's model, shared by its scripting side (FakeDevice.cpp) and
// its backend side (SerialDeviceFake.cpp). Nothing outside platform/fake uses it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FakeDevice.h"

namespace fake {

struct Operation {
    bool m_Pending = false;
    bool m_IsRead = false;
    char* m_Buffer = nullptr;
    DWORD m_Wanted = 0;
    std::string m_ToWrite;
};

// A device or event; its address is the handle the backend hands out.
struct Object {
    enum class Type { Device, Event };
    Object(Type type, std::string path) : m_Type(type), m_Path(std::move(path)) {}

    Type m_Type;
    std::string m_Path;
    bool m_Signalled = false;
    bool m_ManualReset = true;
    platform::COMMTIMEOUTS m_Timeouts{};
    platform::DCB m_Line{};
    DWORD m_Mask = 0;
    FakeDevice::ControlLines m_Lines;
    std::map<platform::OVERLAPPED*, Operation> m_Operations;  // devices only
};

struct FakeDevice::State {
    mutable std::recursive_mutex m_Mutex;
    std::map<const void*, std::unique_ptr<Object>> m_Objects;  // by handle
    std::map<Api, std::deque<Outcome>> m_Scripts;
    std::map<Api, Outcome> m_Always;
    std::map<Api, std::function<void()>> m_Before;
    std::map<Api, std::function<void()>> m_After;
    Decider m_Decider;
    std::deque<char> m_Input;
    std::string m_Written;
    std::set<std::string> m_Missing;
    std::set<std::string> m_Held;
    std::vector<Call> m_Calls;
    platform::COMMTIMEOUTS m_LastTimeouts{};
    platform::DCB m_LastLine{};
    DWORD m_LastMask = 0;
    FakeDevice::ControlLines m_LastLines;
    DWORD m_ModemStatus = 0;
    bool m_Reports = false;  // a line given by ReportLine
    platform::DCB m_Reported{};

    void Clear();

    // Records the call, runs its Before hook and picks its outcome.
    Outcome Enter(Api api, std::vector<std::uint64_t> args, std::string text = std::string());

    Object* Add(std::unique_ptr<Object> object);
    void Remove(Object* object);
    Object* Find(platform::HANDLE handle, Object::Type type);
    Object* EventOf(platform::OVERLAPPED* overlapped);
    void Signal(platform::OVERLAPPED* overlapped, bool on);
    void Finish(platform::OVERLAPPED* overlapped, Operation& operation, DWORD status, DWORD count);
    // The model's completion of a pending operation, if it can complete now.
    bool Progress(platform::OVERLAPPED* overlapped, Operation& operation);
    DWORD TakeInput(char* buffer, DWORD wanted);
    platform::BOOL Failed(DWORD error);

    int Pending() const;
    int CountOf(Object::Type type) const;

private:
    Outcome Pick(Api api, std::vector<std::uint64_t> args, std::string text);
};

// Whether the outcome picked last on this thread leaves out-records alone.
bool LeavesRecords();

}  // namespace fake
