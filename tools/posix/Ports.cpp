// Only what naming and finding ports needs on any POSIX system: a port's name
// is its device path, and ports can be found by name in a device folder.
#include <fnmatch.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "DevPorts.h"

namespace fs = std::filesystem;

namespace os {

namespace {

bool IsPortName(const std::string& name) {
    for (const char* pattern : kDevPortPatterns) {
        if (::fnmatch(pattern, name.c_str(), 0) == 0) return true;
    }
    return false;
}

// FreeBSD keeps the settings a port starts with in <port>.init and .lock nodes.
bool IsSettingsNode(const std::string& name) {
    const auto endsWith = [&](const std::string& tail) {
        return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith(".init") || endsWith(".lock");
}

}  // namespace

std::vector<PortInfo> ListDevPorts(const fs::path& devDir, std::string& problem) {
    std::vector<PortInfo> ports;
    std::error_code error;
    fs::directory_iterator entries(devDir, error);
    if (error) problem = devDir.string() + ": " + error.message();
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!IsPortName(name) || IsSettingsNode(name) || entry.is_directory(error)) continue;
        ports.push_back(PortInfo{entry.path().string(), {}});
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.m_Device < b.m_Device; });
    return ports;
}

std::string DevicePath(const std::string& port) { return port; }

// The layer says "access denied" for a port held elsewhere (TIOCEXCL's
// EBUSY) and for one this user may not open alike: access() tells them apart.
std::string AccessProblem(const std::string& path) {
    if (::access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return {};
    struct stat device = {};
    const group* owner = ::stat(path.c_str(), &device) == 0 ? ::getgrgid(device.st_gid) : nullptr;
    const std::string name = owner != nullptr ? owner->gr_name : "dialout";
    return "permission denied: is the user in the " + name + " group? (" + name + " owns " + path + ")";
}

}  // namespace os
