// What may live here: the time of this process's last close of a remote
// port, and whether a refusal came soon after it.
#include "ReopenAfterClose.h"

#include <atomic>
#include <cstdint>

namespace platform::remote {

namespace {

using Clock = std::chrono::steady_clock;

// Since the clock's epoch; 0 before any close.
std::atomic<std::int64_t> g_LastCloseNs{0};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

void NoteRemoteClose() { g_LastCloseNs.store(NowNs(), std::memory_order_release); }

bool RefusedAfterOwnClose(DWORD error) {
    // A server that still holds our session refuses the connection, or
    // accepts it and hangs up (ser2net says the port is in use).
    if (error != ERROR_CONNECTION_REFUSED && error != ERROR_ACCESS_DENIED) return false;
    const std::int64_t last = g_LastCloseNs.load(std::memory_order_acquire);
    return last != 0 && NowNs() - last < std::chrono::nanoseconds(kRecentClose).count();
}

}  // namespace platform::remote
