// What may live here: a terminal's non-blocking steps on its line (read,
// write, the hang-up check).
#include "PosixLine.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

std::size_t TerminalLine::Read(unsigned char* data, std::size_t size, int& error) {
    error = 0;
    const ssize_t result = ::read(m_Fd, data, size);
    if (result > 0) return static_cast<std::size_t>(result);
    if (result == 0) {
        // 0 is a hang-up, unless another program set VMIN back to 0.
        if (HungUp()) error = EIO;
    } else if (errno != EAGAIN && errno != EINTR) {
        error = errno;
    }
    return 0;
}

std::size_t TerminalLine::Write(const unsigned char* data, std::size_t size, int& error) {
    error = 0;
    const ssize_t result = ::write(m_Fd, data, size);
    if (result >= 0) return static_cast<std::size_t>(result);
    if (errno != EAGAIN && errno != EINTR) error = errno;
    return 0;
}

bool TerminalLine::HungUp() {
    pollfd probe{m_Fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace platform::posix
