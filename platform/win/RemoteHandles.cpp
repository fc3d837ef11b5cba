// What may live here: the table of remote ports by handle, and the
// framework DLL's load hook, which drains the ports still open when the
// process exits.
#include "RemoteHandles.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "WindowsHeader.h"

namespace platform::win {

namespace {

// Keeps the open remote ports in one table, keyed by tagged numbers that serve as their handles.
// AddRemotePort, FindRemotePort and TakeRemotePort all work under g_PortsLock. Entries are shared
// pointers, so a port found by one thread outlives its removal by another until the last holder
// lets go. The event counter is separate and atomic, so it needs no lock.
constexpr std::uintptr_t kTag = std::uintptr_t{0x5C} << 56;
constexpr std::uintptr_t kTagMask = std::uintptr_t{0xFF} << 56;

std::mutex g_PortsLock;
std::atomic<std::uint64_t> g_EventChanges{0};
std::uintptr_t g_LastNumber = 0;
std::atomic<bool> g_ProcessExiting{false};

struct PortLists {
    std::unordered_map<std::uintptr_t, std::shared_ptr<RemotePort>> m_Open;
    // Taken out by CloseHandle and still closing: an exit may end that close halfway.
    std::vector<std::shared_ptr<RemotePort>> m_Closing;
};

// Destroyed with the module when it is unloaded, which closes each port still
// open as CloseHandle does. At the process's exit the ports are left to the
// system: a port's destructor would take locks, and join a thread, that the
// system's ending of the other threads may have left for ever.
class PortTable {
public:
    PortTable() = default;
    ~PortTable() {
        if (g_ProcessExiting) static_cast<void>(m_Lists.release());
    }
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;
    PortLists& Get() { return *m_Lists; }

private:
    std::unique_ptr<PortLists> m_Lists = std::make_unique<PortLists>();
};

PortLists& Lists() {
    static PortTable table;
    return table.Get();
}

std::unordered_map<std::uintptr_t, std::shared_ptr<RemotePort>>& Ports() { return Lists().m_Open; }

std::uintptr_t Key(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

// Checks only the tag, so a closed remote handle still passes; FindRemotePort tells whether it is
// open.
bool IsRemoteHandle(HANDLE handle) { return (Key(handle) & kTagMask) == kTag; }

HANDLE AddRemotePort(std::unique_ptr<RemotePort> port) {
    std::lock_guard<std::mutex> lock(g_PortsLock);
    // Multiples of four, as kernel handles are; 2^54 opens outlast any process.
    const std::uintptr_t key = kTag | (++g_LastNumber << 2);
    try {
        Ports().emplace(key, std::shared_ptr<RemotePort>(std::move(port)));
    } catch (const std::bad_alloc&) {
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<RemotePort> FindRemotePort(HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_PortsLock);
    const auto found = Ports().find(Key(handle));
    return found == Ports().end() ? nullptr : found->second;
}

std::shared_ptr<RemotePort> TakeRemotePort(HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_PortsLock);
    const auto found = Ports().find(Key(handle));
    if (found == Ports().end()) return nullptr;
    std::shared_ptr<RemotePort> port = std::move(found->second);
    Ports().erase(found);
    try {
        Lists().m_Closing.push_back(port);
    } catch (const std::bad_alloc&) {
        // Not known as closing: an exit during its close loses what it held, as before.
    }
    return port;
}

void EndRemoteClose(const std::shared_ptr<RemotePort>& port) {
    std::lock_guard<std::mutex> lock(g_PortsLock);
    std::vector<std::shared_ptr<RemotePort>>& closing = Lists().m_Closing;
    closing.erase(std::remove(closing.begin(), closing.end(), port), closing.end());
}

void DrainRemotePortsAtExit() {
    g_ProcessExiting = true;
    // Only tried, as each port's lock: the thread that held it may be gone.
    std::unique_lock<std::mutex> lock(g_PortsLock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (auto& entry : Ports()) entry.second->DrainAtExit();
    for (const std::shared_ptr<RemotePort>& port : Lists().m_Closing) port->DrainAtExit();
}

void NoteEventChange() { g_EventChanges.fetch_add(1, std::memory_order_seq_cst); }

std::uint64_t EventChanges() { return g_EventChanges.load(std::memory_order_seq_cst); }

}  // namespace platform::win

// The framework DLL's entry point. Only the process's exit (a non-null
// reserved argument) does anything here; an unload (FreeLibrary) leaves the
// ports to the table's destructor, as before. DllMain's rules forbid waiting
// on other threads or processes under the loader lock, for fear of one that
// needs the lock: at the exit every other thread of ours is already gone, and
// the drain waits only on its sockets for a server, which needs no lock of
// ours, within the close's bounds (30 s, then the port's timeout). Winsock is
// an import of this DLL, so the loader detaches it after this one; secur32,
// loaded later, is detached first, and under Wine still encrypts then.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) platform::win::DrainRemotePortsAtExit();
    return TRUE;
}
