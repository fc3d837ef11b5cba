// Linux only: the serial ports that a sysfs tty class folder names, with what
// the device tree tells of each. A parameter of its own so that a made-up tree
// can stand in.
#pragma once

#include <filesystem>
#include <vector>

#include "Os.h"

namespace os {

// `problem` names the class folder and why, when it cannot be read.
std::vector<PortInfo> ListSysfsPorts(const std::filesystem::path& ttyClassDir,
                                     const std::filesystem::path& devDir, std::string& problem);

}  // namespace os
