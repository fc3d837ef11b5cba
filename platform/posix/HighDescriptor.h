// Keeps the descriptors the layer creates off 0, 1 and 2: in a host that
// started with a standard stream closed, a device there would get whatever
// the host writes to that stream.
#pragma once

namespace platform::posix {

// `fd` itself when it is above 2 or negative; else a close-on-exec copy
// above 2, with `fd` closed. -1 with errno set when no copy can be made
// (`fd` is closed then too).
int AboveStandardStreams(int fd);

}  // namespace platform::posix
