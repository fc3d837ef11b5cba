// What may live here: opening a remote port right after this process closed
// one. A server may hold the session we just ended for a few milliseconds
// more and refuse a new one meanwhile; such a refusal is tried again.
#pragma once

#include <chrono>
#include <thread>

#include "PlatformConstants.h"
#include "PlatformTypes.h"

namespace platform::remote {

// How long after our own close a refusal may be the server still ending
// that session, and how long to wait before trying again.
constexpr std::chrono::milliseconds kRecentClose{250};
constexpr std::chrono::milliseconds kReopenPause{5};

// Noted by a backend as a remote port of this process closes its socket.
void NoteRemoteClose();
// Whether `error`, an open's refusal, came within kRecentClose of that.
bool RefusedAfterOwnClose(DWORD error);

// `openOnce(error)` gives an owner, null with `error` set; a refusal right
// after our own close is tried again within `timeout` (the port's).
template <typename OpenOnce>
auto OpenAfterOwnClose(std::chrono::milliseconds timeout, DWORD& error, OpenOnce openOnce) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto opened = openOnce(error);
        if (opened || !RefusedAfterOwnClose(error) ||
            std::chrono::steady_clock::now() + kReopenPause >= deadline) {
            return opened;
        }
        std::this_thread::sleep_for(kReopenPause);
    }
}

}  // namespace platform::remote
