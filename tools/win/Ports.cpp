// Port names and port listing on Windows: the COM names the system defines.
#include "WindowsHeader.h"

#include "LineOptions.h"
#include "Os.h"

namespace os {

namespace {

constexpr int kLastComNumber = 256;

}  // namespace

std::vector<PortInfo> ListPorts() {
    std::vector<PortInfo> ports;
    char target[1024];
    for (int number = 1; number <= kLastComNumber; ++number) {
        const std::string name = "COM" + std::to_string(number);
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) continue;
        ports.push_back({name, {{"device", target}}});
    }
    return ports;
}

std::string DevicePath(const std::string& port) { return ComDevicePath(port); }

}  // namespace os
