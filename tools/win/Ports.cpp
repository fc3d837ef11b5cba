// Port names and port listing on Windows: the COM names the system defines.
#include "WindowsHeader.h"

#include <algorithm>
#include <cctype>

#include "Os.h"

namespace os {

namespace {

constexpr int kLastComNumber = 256;

bool IsDecimal(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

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

// COM10 and above open only under the device namespace, \\.\COM10; COM1 to
// COM9 open either way, and a name with a leading zero is no COM name.
std::string DevicePath(const std::string& port) {
    if (port.size() < 5) return port;
    std::string prefix = port.substr(0, 3);
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string number = port.substr(3);
    if (prefix != "com" || !IsDecimal(number) || number[0] == '0') return port;
    return "\\\\.\\" + port;
}

}  // namespace os
