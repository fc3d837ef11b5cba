// What may live here: moving a descriptor the layer made off 0, 1 and 2.
#include "HighDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

}  // namespace platform::posix
