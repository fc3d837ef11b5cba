// serialscf list: the machine's serial ports, one a line, with what the system
// tells of each.
#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "Os.h"

namespace {

std::string Quoted(const std::string& value) {
    return value.find_first_of(" \t") == std::string::npos ? value : "\"" + value + "\"";
}

}  // namespace

int RunList() {
    const std::vector<os::PortInfo> ports = os::ListPorts();
    std::size_t width = 0;
    for (const os::PortInfo& port : ports) width = std::max(width, port.m_Device.size());
    for (const os::PortInfo& port : ports) {
        std::string line = port.m_Device;
        if (!port.m_Details.empty()) line.append(width - port.m_Device.size(), ' ');
        for (const auto& [key, value] : port.m_Details) line += "  " + key + "=" + Quoted(value);
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}
