// What may live here: StreamSocket.h over what only Linux has: the socket
// type's own flags, TCP_USER_TIMEOUT, MSG_NOSIGNAL and SIOCOUTQ.
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "StreamSocket.h"

namespace platform::posix {

namespace {

// Data unacknowledged this long ends the connection: a pulled cable is
// noticed within about 30 seconds while sending, too.
constexpr unsigned kUserTimeoutMs = 30000;

}  // namespace

int OpenStreamSocket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

int KeepLineAlive(int fd) {
    const int on = 1;
    const int idle = kKeepIdleSeconds;
    const int interval = kKeepIntervalSeconds;
    const int count = kKeepCount;
    const unsigned userTimeout = kUserTimeoutMs;
    const bool set = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0;
    return set ? 0 : errno;
}

ssize_t SendWithoutSignal(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int UnsentInSocket(int fd, int& queued) {
    queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? 0 : errno;
}

}  // namespace platform::posix
