// What may live here: StreamSocket.h over what POSIX, the BSDs and macOS all
// have. Two things are tested by their macros, as features rather than as
// systems: how a send is kept from raising SIGPIPE (MSG_NOSIGNAL, else the
// SO_NOSIGPIPE socket option), and whether keep-alive timings can be set
// (TCP_KEEPIDLE and its two companions; without them the system's hold).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "StreamSocket.h"

#if !defined(MSG_NOSIGNAL) && !defined(SO_NOSIGPIPE)
// Changing the host's SIGPIPE disposition is no way out for a library.
#error "neither MSG_NOSIGNAL nor SO_NOSIGPIPE: no send that leaves SIGPIPE alone"
#endif

namespace platform::posix {

namespace {

int AddFlag(int fd, int get, int set, int flag) {
    const int flags = ::fcntl(fd, get);
    return flags >= 0 && ::fcntl(fd, set, flags | flag) == 0 ? 0 : errno;
}

}  // namespace

int OpenStreamSocket(int family, int type, int protocol) {
    const int fd = ::socket(family, type, protocol);
    if (fd < 0) return fd;
    int error = AddFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC);
    if (error == 0) error = AddFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK);
#if !defined(MSG_NOSIGNAL)
    const int on = 1;
    if (error == 0 && ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) error = errno;
#endif
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

int KeepLineAlive(int fd) {
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return errno;
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    const int idle = kKeepIdleSeconds;
    const int interval = kKeepIntervalSeconds;
    const int count = kKeepCount;
    const bool set = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
    if (!set) return errno;
#endif
    // No bound on unacknowledged data: a line that is sending when its cable
    // is pulled is lost only when the system gives up retransmitting.
    return 0;
}

bool AwaitsAnswer(int /*fd*/) {
    // No portable view of the connection's state: the system's own bounds decide.
    return false;
}

ssize_t SendWithoutSignal(int fd, const void* data, std::size_t size) {
    // The socket is non-blocking already.
#if defined(MSG_NOSIGNAL)
    return ::send(fd, data, size, MSG_NOSIGNAL);
#else
    return ::send(fd, data, size, 0);
#endif
}

int UnsentInSocket(int /*fd*/, int& queued) {
    // No portable count: the caller's own unsent bytes are the whole queue.
    queued = 0;
    return 0;
}

}  // namespace platform::posix
