// serialscf list: the machine's serial ports, one a line, with what the system
// tells of each.
#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "Os.h"
#include "PortLine.h"

// A system whose port information cannot be read fails; one with no port
// says so, on standard error, since standard output lists ports only.
int RunList() {
    std::string problem;
    const std::vector<os::PortInfo> ports = os::ListPorts(problem);
    if (ports.empty() && !problem.empty()) {
        std::fprintf(stderr, "serialscf: cannot read the port list: %s\n", problem.c_str());
        return kExitFailure;
    }
    if (ports.empty()) std::fprintf(stderr, "serialscf: no serial port found\n");
    std::size_t width = 0;
    for (const os::PortInfo& port : ports) width = std::max(width, port.m_Device.size());
    for (const os::PortInfo& port : ports)
        std::printf("%s\n", FormatPortLine(port.m_Device, port.m_Details, width).c_str());
    return kExitOk;
}
