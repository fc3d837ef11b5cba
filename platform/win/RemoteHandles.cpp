// What may live here: the table of remote ports by handle.
#include "RemoteHandles.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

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
// Guarded by g_PortsLock and raised before use: the first key is the tag plus 4.
std::uintptr_t g_LastNumber = 0;

std::unordered_map<std::uintptr_t, std::shared_ptr<RemotePort>>& Ports() {
    static std::unordered_map<std::uintptr_t, std::shared_ptr<RemotePort>> ports;
    return ports;
}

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
    // Moved out before the erase, so the port's destructor, which joins a thread, does not run
    // under g_PortsLock here.
    std::shared_ptr<RemotePort> port = std::move(found->second);
    Ports().erase(found);
    return port;
}

void NoteEventChange() { g_EventChanges.fetch_add(1, std::memory_order_seq_cst); }

std::uint64_t EventChanges() { return g_EventChanges.load(std::memory_order_seq_cst); }

}  // namespace platform::win
