// Any POSIX system: wake-up tokens as bytes in a pipe, one byte a token, for
// systems without eventfd. Nothing else may live here.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    const int readFd = AboveStandardStreams(ends[0]);
    const int readError = errno;
    const int writeFd = AboveStandardStreams(ends[1]);
    const int writeError = errno;
    int error = readFd < 0 ? readError : writeFd < 0 ? writeError : 0;
    for (const int fd : {readFd, writeFd}) {
        if (error == 0 && fd >= 0) error = ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ? errno : SetNonBlocking(fd);
    }
    if (error != 0) {
        for (const int fd : {readFd, writeFd}) {
            if (fd >= 0) ::close(fd);
        }
        return error;
    }
    m_ReadFd = readFd;
    m_WriteFd = writeFd;
    return 0;
}

WakeCounter::~WakeCounter() {
    if (m_ReadFd >= 0) ::close(m_ReadFd);
    if (m_WriteFd >= 0) ::close(m_WriteFd);
}

void WakeCounter::Add(std::uint64_t tokens) {
    static constexpr char kTokens[64] = {};
    while (tokens > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(tokens, sizeof kTokens));
        const ssize_t written = ::write(m_WriteFd, kTokens, chunk);
        // A full pipe holds more tokens than there are waiters: they all wake.
        if (written <= 0) return;
        tokens -= static_cast<std::uint64_t>(written);
    }
}

void WakeCounter::TakeOne() {
    char token = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_ReadFd, &token, 1);
}

}  // namespace platform::posix
