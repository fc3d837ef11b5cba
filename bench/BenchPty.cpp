/*
 * Makes a pseudo-terminal pair that announces its slave path to an optional hook during
 * construction, and gives the descriptor helpers that count queued input and write a whole buffer.
 */
#include "BenchPty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench {

void (*BenchPty::s_OnCreated)(const std::string&) = nullptr;

BenchPty::BenchPty() {
    if (s_OnCreated != nullptr) s_OnCreated(m_Pair.SlavePath());
}

int BenchPty::Monitor() {
    // Opened on the first call and kept, so later calls return the same descriptor.
    if (!m_Monitor.Valid()) m_Monitor.Reset(open(SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (!m_Monitor.Valid())
        throw std::runtime_error("cannot open " + SlavePath() + ": " + std::strerror(errno));
    return m_Monitor.Get();
}

long QueuedBytes(int fd) {
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written > 0) {
            data += written;
            length -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            pollfd wait = {fd, POLLOUT, 0};
            // Each wait for room lasts at most one second; a false return may leave part of the
            // data written.
            if (poll(&wait, 1, 1000) <= 0) return false;
        } else if (written < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace bench
