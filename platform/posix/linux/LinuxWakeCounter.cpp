// Linux only: wake-up tokens counted by an eventfd in semaphore mode, where
// each read takes one token. Nothing else may live here.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "HighDescriptor.h"
#include "WakeCounter.h"

namespace platform::posix {

int WakeCounter::Open() {
    UniqueFd counter = AboveStandardStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    if (!counter.Valid()) return errno;
    m_ReadFd = std::move(counter);
    return 0;
}

void WakeCounter::Add(std::uint64_t tokens) {
    // Fails only short of overflowing the counter, which stale tokens never reach.
    [[maybe_unused]] const ssize_t written = ::write(WriteFd(), &tokens, sizeof tokens);
}

void WakeCounter::TakeOne() {
    std::uint64_t token = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_ReadFd.Get(), &token, sizeof token);
}

}  // namespace platform::posix
