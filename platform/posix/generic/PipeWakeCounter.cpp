// Any POSIX system: wake-up tokens as bytes in a pipe, one byte a token, for
// systems without eventfd. Nothing else may live here.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "HighDescriptor.h"
#include "WakeCounter.h"

namespace platform::posix {

namespace {

// Non-blocking both ways, so that Add never waits and TakeOne never sleeps.
int SetNonBlocking(int fd) {
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return errno;
    return 0;
}

}  // namespace

int WakeCounter::Open() {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) return errno;
    // Each end is moved above the standard streams as close-on-exec, or closed.
    UniqueFd readEnd = AboveStandardStreams(ends[0]);
    const int readError = errno;
    UniqueFd writeEnd = AboveStandardStreams(ends[1]);
    const int writeError = errno;
    if (!readEnd.Valid()) return readError;
    if (!writeEnd.Valid()) return writeError;
    for (const int fd : {readEnd.Get(), writeEnd.Get()}) {
        const int error = ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ? errno : SetNonBlocking(fd);
        if (error != 0) return error;
    }
    m_ReadFd = std::move(readEnd);
    m_WriteFd = std::move(writeEnd);
    return 0;
}

void WakeCounter::Add(std::uint64_t tokens) {
    static constexpr char kTokens[64] = {};
    while (tokens > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(tokens, sizeof kTokens));
        const ssize_t written = ::write(WriteFd(), kTokens, chunk);
        // A full pipe holds more tokens than there are waiters: they all wake.
        if (written <= 0) return;
        tokens -= static_cast<std::uint64_t>(written);
    }
}

void WakeCounter::TakeOne() {
    char token = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_ReadFd.Get(), &token, 1);
}

}  // namespace platform::posix
