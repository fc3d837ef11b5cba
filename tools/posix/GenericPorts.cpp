// Only the generic POSIX port listing: what /dev holds under the names serial
// ports go by, for systems without Linux's sysfs.
#include "DevPorts.h"

namespace os {

std::vector<PortInfo> ListPorts(std::string& problem) { return ListDevPorts("/dev", problem); }

}  // namespace os
