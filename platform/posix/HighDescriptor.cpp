// What may live here: the definition of HighDescriptor.h.
#include "HighDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

UniqueFd AboveStandardStreams(int fd) {
    UniqueFd given(fd);
    if (fd < 0 || fd > STDERR_FILENO) return given;
    UniqueFd moved(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    const int error = errno;
    given.Reset();
    errno = error;
    return moved;
}

}  // namespace platform::posix
