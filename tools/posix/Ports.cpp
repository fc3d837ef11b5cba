// Only what naming ports needs on any POSIX system: a port's name is its
// device path.
#include "Os.h"

namespace os {

std::string DevicePath(const std::string& port) { return port; }

}  // namespace os
