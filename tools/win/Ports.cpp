// Port names and port listing on Windows: the Ports device class (SetupAPI)
// with each port's friendly name and USB ids, then what the registry's
// SERIALCOMM map, the COM names the system defines and, last, the names it
// opens without listing them add to it.
#include "WindowsHeader.h"

#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Os.h"

namespace os {

namespace {

constexpr int kLastComNumber = 256;
// The Ports device class (GUID_DEVCLASS_PORTS), spelt out: devguid.h's copy
// needs a library of GUIDs linked.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

bool IsDecimal(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Listed(const std::vector<PortInfo>& ports, const std::string& name) {
    return std::any_of(ports.begin(), ports.end(), [&](const PortInfo& port) {
        return _stricmp(port.m_Device.c_str(), name.c_str()) == 0;
    });
}

std::string Property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    char value[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, property, &type, reinterpret_cast<BYTE*>(value),
                                           sizeof value - 1, nullptr)) {
        return {};
    }
    return value;  // a multi-string gives its first string
}

std::string PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    char name[64] = {};
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? std::string(name) : std::string();
}

// "USB\VID_0403&PID_6001&REV_0600" gives "0403:6001".
std::string UsbIds(const std::string& hardwareId) {
    const std::size_t vid = hardwareId.find("VID_");
    const std::size_t pid = hardwareId.find("PID_");
    if (vid == std::string::npos || pid == std::string::npos) return {};
    return hardwareId.substr(vid + 4, 4) + ":" + hardwareId.substr(pid + 4, 4);
}

void AddIfKnown(PortInfo& port, const char* key, const std::string& value) {
    if (!value.empty()) port.m_Details.emplace_back(key, value);
}

void AddDeviceClassPorts(std::vector<PortInfo>& ports) {
    HDEVINFO devices = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const std::string name = PortNameOf(devices, device);
        if (name.rfind("COM", 0) != 0 || Listed(ports, name)) continue;  // LPT ports share the class
        PortInfo port{name, {}};
        AddIfKnown(port, "name", Property(devices, device, SPDRP_FRIENDLYNAME));
        AddIfKnown(port, "usb", UsbIds(Property(devices, device, SPDRP_HARDWAREID)));
        AddIfKnown(port, "manufacturer", Property(devices, device, SPDRP_MFG));
        ports.push_back(std::move(port));
    }
    SetupDiDestroyDeviceInfoList(devices);
}

// The serial drivers' own map: a value for each port they made, its data the
// port's name.
void AddSerialCommPorts(std::vector<PortInfo>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        char device[256] = {};
        char name[64] = {};
        DWORD deviceSize = sizeof device;
        DWORD nameSize = sizeof name - 1;
        DWORD type = 0;
        if (RegEnumValueA(key, index, device, &deviceSize, nullptr, &type, reinterpret_cast<BYTE*>(name),
                          &nameSize) != ERROR_SUCCESS) {
            break;
        }
        if (type != REG_SZ || Listed(ports, name)) continue;
        ports.push_back({name, {{"device", device}}});
    }
    RegCloseKey(key);
}

// What neither knows, as a virtual port defined by name only.
void AddDefinedNames(std::vector<PortInfo>& ports) {
    char target[1024];
    for (int number = 1; number <= kLastComNumber; ++number) {
        const std::string name = "COM" + std::to_string(number);
        if (Listed(ports, name) || QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) continue;
        ports.push_back({name, {{"device", target}}});
    }
}

// A name the system opens though nothing lists it, as Wine's dosdevices
// links are: opened and closed at once, since no map names it. A port held
// by another program exists too. Ports that a map lists are never opened.
void AddOpenableNames(std::vector<PortInfo>& ports) {
    for (int number = 1; number <= kLastComNumber; ++number) {
        const std::string name = "COM" + std::to_string(number);
        if (Listed(ports, name)) continue;
        const std::string path = "\\\\.\\" + name;
        HANDLE port =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port != INVALID_HANDLE_VALUE) {
            CloseHandle(port);
            ports.push_back({name, {}});
        } else if (GetLastError() == ERROR_ACCESS_DENIED) {
            ports.push_back({name, {{"state", "in use"}}});
        }
    }
}

int ComNumber(const std::string& name) { return std::atoi(name.c_str() + 3); }

}  // namespace

// Each source is tried, and the last (opening COM1 to COM256) always answers.
std::vector<PortInfo> ListPorts(std::string& /*problem*/) {
    std::vector<PortInfo> ports;
    AddDeviceClassPorts(ports);
    AddSerialCommPorts(ports);
    AddDefinedNames(ports);
    AddOpenableNames(ports);
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
        return ComNumber(a.m_Device) < ComNumber(b.m_Device);
    });
    return ports;
}

std::string AccessProblem(const std::string& /*path*/) { return {}; }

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
