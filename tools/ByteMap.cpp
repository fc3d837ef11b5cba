#include "ByteMap.h"

#include <sstream>

namespace {

enum Flag : unsigned {
    kCrToLf = 1,     // crlf
    kCrToCrLf = 2,   // crcrlf
    kLfToCrLf = 4,   // lfcrlf
    kIgnoreCr = 8,   // igncr
    kIgnoreLf = 16,  // ignlf
};

constexpr std::pair<const char*, unsigned> kNames[] = {
    {"crlf", kCrToLf},    {"crcrlf", kCrToCrLf}, {"lfcrlf", kLfToCrLf},
    {"igncr", kIgnoreCr}, {"ignlf", kIgnoreLf},
};

}  // namespace

std::optional<ByteMap> ByteMap::Parse(const std::string& list, std::string& problem) {
    unsigned flags = 0;
    std::istringstream names(list);
    for (std::string name; std::getline(names, name, ',');) {
        unsigned flag = 0;
        for (const auto& [known, value] : kNames) {
            if (name == known) flag = value;
        }
        if (flag == 0) {
            problem = "'" + name + "' is not crlf, crcrlf, lfcrlf, igncr or ignlf";
            return std::nullopt;
        }
        flags |= flag;
    }
    return ByteMap(flags);
}

// Dropping a byte wins over changing it, as each byte is mapped once.
std::string ByteMap::Apply(const char* data, std::size_t size) const {
    std::string mapped;
    mapped.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\r' && (m_Flags & kIgnoreCr) != 0) continue;
        if (c == '\n' && (m_Flags & kIgnoreLf) != 0) continue;
        if (c == '\r' && (m_Flags & kCrToLf) != 0) {
            mapped += '\n';
        } else if (c == '\r' && (m_Flags & kCrToCrLf) != 0) {
            mapped += "\r\n";
        } else if (c == '\n' && (m_Flags & kLfToCrLf) != 0) {
            mapped += "\r\n";
        } else {
            mapped += c;
        }
    }
    return mapped;
}
