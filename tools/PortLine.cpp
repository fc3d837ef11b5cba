// What may live here: the port line of PortLine.h.
#include "PortLine.h"

#include <cstdio>

namespace {

// The byte is compared unsigned, so UTF-8 bytes above 0x7f don't turn negative and count as
// control bytes; they pass unquoted. An empty value is quoted to leave a visible word: key="".
bool NeedsQuotes(const std::string& value) {
    if (value.empty()) return true;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7f || c == '"' || c == '\\') return true;
    }
    return false;
}

std::string Quoted(const std::string& value) {
    if (!NeedsQuotes(value)) return value;
    std::string quoted = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < ' ' || byte == 0x7f) {
            // Holds exactly four characters and the terminator, as in \x1F for byte 31.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace

std::string FormatPortLine(const std::string& device,
                           const std::vector<std::pair<std::string, std::string>>& details,
                           std::size_t width) {
    std::string line = device;
    // The comparison guards the unsigned subtraction: a device longer than `width` gets no padding
    // and is not cut.
    if (!details.empty() && width > device.size()) line.append(width - device.size(), ' ');
    for (const auto& [key, value] : details) line += "  " + key + "=" + Quoted(value);
    return line;
}
