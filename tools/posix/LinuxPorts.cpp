// Linux only: the port listing from sysfs (/sys/class/tty), which names each
// port's driver and USB device. Nothing else may live here.
#include <algorithm>
#include <fstream>
#include <system_error>

#include "SysfsPorts.h"

namespace fs = std::filesystem;

namespace os {

namespace {

constexpr int kLevelsUpToUsbDevice = 8;

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device a port sits on: the nearest folder above it with ids.
fs::path UsbDeviceOf(const fs::path& device) {
    std::error_code error;
    fs::path folder = fs::canonical(device, error);
    for (int level = 0; !error && level < kLevelsUpToUsbDevice && folder.has_relative_path(); ++level) {
        if (fs::exists(folder / "idVendor", error)) return folder;
        folder = folder.parent_path();
    }
    return {};
}

// The driver that owns the port's device. The serial core puts generic nodes
// of its own bus ("serial-base": the port, its controller) between a UART and
// its tty; their drivers, "port" and "ctrl", say nothing, so the first driver
// above them is the one named.
std::string OwningDriver(const fs::path& device) {
    std::error_code error;
    fs::path folder = fs::canonical(device, error);
    for (int level = 0; !error && level < kLevelsUpToUsbDevice && folder.has_relative_path(); ++level) {
        const fs::path driver = fs::read_symlink(folder / "driver", error);
        if (error) return {};
        if (driver.parent_path().parent_path().filename() != "serial-base") return driver.filename().string();
        folder = folder.parent_path();
    }
    return {};
}

void AddIfKnown(PortInfo& port, const char* key, const std::string& value) {
    if (!value.empty()) port.m_Details.emplace_back(key, value);
}

PortInfo Describe(const fs::path& tty, const fs::path& devDir) {
    PortInfo port{(devDir / tty.filename()).string(), {}};
    const fs::path device = tty / "device";
    AddIfKnown(port, "driver", OwningDriver(device));
    const fs::path usb = UsbDeviceOf(device);
    if (usb.empty()) return port;
    AddIfKnown(port, "usb", FirstLine(usb / "idVendor") + ":" + FirstLine(usb / "idProduct"));
    AddIfKnown(port, "serial", FirstLine(usb / "serial"));
    AddIfKnown(port, "manufacturer", FirstLine(usb / "manufacturer"));
    AddIfKnown(port, "product", FirstLine(usb / "product"));
    return port;
}

// Virtual terminals have no device behind them; the serial core lists every
// port its driver could have, and gives those with no UART found type 0.
bool IsSerialDevice(const fs::path& tty) {
    std::error_code error;
    return fs::exists(tty / "device", error) && FirstLine(tty / "type") != "0";
}

}  // namespace

std::vector<PortInfo> ListSysfsPorts(const fs::path& ttyClassDir, const fs::path& devDir,
                                     std::string& problem) {
    std::vector<PortInfo> ports;
    std::error_code error;
    fs::directory_iterator ttys(ttyClassDir, error);
    if (error) problem = ttyClassDir.string() + ": " + error.message();
    for (const fs::directory_entry& tty : ttys) {
        if (IsSerialDevice(tty.path())) ports.push_back(Describe(tty.path(), devDir));
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.m_Device < b.m_Device; });
    return ports;
}

std::vector<PortInfo> ListPorts(std::string& problem) {
    return ListSysfsPorts("/sys/class/tty", "/dev", problem);
}

}  // namespace os
