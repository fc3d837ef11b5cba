// What may live here: keeping the descriptors the layer creates off 0, 1 and
// 2: in a host that started with a standard stream closed, a device there
// would get whatever the host writes to that stream.
#pragma once

#include "UniqueFd.h"

namespace platform::posix {

// The owner of `fd` itself when it is above 2; else of a close-on-exec copy
// above 2, with `fd` closed. None, with errno set, when `fd` is negative (errno
// as the call that gave it left it) or no copy can be made (`fd` is closed
// then too).
UniqueFd AboveStandardStreams(int fd);

}  // namespace platform::posix
