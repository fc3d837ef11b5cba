// Linux only: wake-up tokens counted by an eventfd in semaphore mode, where
// each read takes one token. Nothing else may live here.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "HighDescriptor.h"
#include "WakeCounter.h"

namespace platform::posix {

int WakeCounter::Open() {
    const int fd = AboveStandardStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    if (fd < 0) return errno;
    m_ReadFd = fd;
    m_WriteFd = fd;
    return 0;
}

WakeCounter::~WakeCounter() {
    if (m_ReadFd >= 0) ::close(m_ReadFd);
}

void WakeCounter::Add(std::uint64_t tokens) {
    // Fails only short of overflowing the counter, which stale tokens never reach.
    [[maybe_unused]] const ssize_t written = ::write(m_WriteFd, &tokens, sizeof tokens);
}

void WakeCounter::TakeOne() {
    std::uint64_t token = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_ReadFd, &token, sizeof token);
}

}  // namespace platform::posix
