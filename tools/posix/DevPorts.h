// Only the port listing that any POSIX system allows: the device folder's
// entries whose names serial ports go by. A parameter of its own so that a
// made-up folder can stand in.
#pragma once

#include <filesystem>
#include <vector>

#include "Os.h"

namespace os {

// The names serial ports go by: Linux's UARTs and USB adapters (ttyS, ttyAMA,
// ttyUSB, ttyACM), macOS's call-out devices (cu.*) and the BSDs' (cua*: cuau
// and cuaU on FreeBSD, cua00 on OpenBSD and NetBSD). The BSDs' call-in
// devices (tty*) are the same ports, so they are left out.
constexpr const char* kDevPortPatterns[] = {"ttyS[0-9]*",   "ttyAMA[0-9]*", "ttyUSB[0-9]*",
                                            "ttyACM[0-9]*", "cu.*",         "cua*"};

// Sorted by path; settings nodes (FreeBSD's .init and .lock) and folders left out.
// `problem` names the folder and why, when it cannot be read.
std::vector<PortInfo> ListDevPorts(const std::filesystem::path& devDir, std::string& problem);

}  // namespace os
