// What may live here: StreamSocket.h over what only Linux has: the socket
// type's own flags, TCP_INFO's unanswered segments, MSG_NOSIGNAL and SIOCOUTQ.
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "StreamSocket.h"

namespace platform::posix {

int OpenStreamSocket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

int KeepLineAlive(int fd) {
    const int on = 1;
    const int idle = kKeepIdleSeconds;
    const int interval = kKeepIntervalSeconds;
    const int count = kKeepCount;
    // No TCP_USER_TIMEOUT: it also ends a connection whose server keeps its
    // window shut longer, though it answers every probe (a device held off
    // by flow control). The line watches for unanswered segments itself.
    const bool set = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
    return set ? 0 : errno;
}

bool AwaitsAnswer(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // Both counts go back to 0 with the server's next answer. One probe may
    // stay counted though answered (the answer can come before the count
    // does), so a shut window is waited for from the second probe on.
    return info.tcpi_retransmits > 0 || info.tcpi_probes > 1;
}

ssize_t SendWithoutSignal(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int UnsentInSocket(int fd, int& queued) {
    queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? 0 : errno;
}

}  // namespace platform::posix
