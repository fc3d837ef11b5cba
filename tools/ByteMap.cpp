// What may live here: parsing the line-end mappings and applying them to bytes.
#include "ByteMap.h"

#include <sstream>

namespace {

// Turns a comma-separated list of mapping names into a set of bits, then rewrites byte buffers by
// those bits. Each mapping has its own bit, so Parse can OR them together and Apply can test them
// one by one. No state passes between calls to Apply, so a buffer may be split anywhere.
enum Flag : unsigned {
    CrToLf = 1,     // crlf
    CrToCrLf = 2,   // crcrlf
    LfToCrLf = 4,   // lfcrlf
    IgnoreCr = 8,   // igncr
    IgnoreLf = 16,  // ignlf
    LfToCr = 32,    // lfcr
    DelToBs = 64,   // delbs
    BsToDel = 128,  // bsdel
};

constexpr std::pair<const char*, unsigned> kNames[] = {
    {"crlf", CrToLf},    {"crcrlf", CrToCrLf}, {"lfcrlf", LfToCrLf}, {"igncr", IgnoreCr},
    {"ignlf", IgnoreLf}, {"lfcr", LfToCr},     {"delbs", DelToBs},   {"bsdel", BsToDel},
};

constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7f;

}  // namespace

std::optional<ByteMap> ByteMap::Parse(const std::string& list, std::string& problem) {
    unsigned flags = 0;
    std::istringstream names(list);
    // An empty list gives no names and so no flags, and a trailing comma is accepted, but an empty
    // name between commas is refused.
    for (std::string name; std::getline(names, name, ',');) {
        unsigned flag = 0;
        for (const auto& [known, value] : kNames) {
            if (name == known) flag = value;
        }
        // No mapping has the value 0, so 0 can mean that no name matched.
        if (flag == 0) {
            problem = "'" + name + "' is not crlf, crcrlf, lfcr, lfcrlf, igncr, ignlf, delbs or bsdel";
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
        if (c == '\r' && (m_Flags & IgnoreCr) != 0) continue;
        if (c == '\n' && (m_Flags & IgnoreLf) != 0) continue;
        // The order decides between mappings of the same byte: crlf beats crcrlf, and lfcrlf beats
        // lfcr. With crlf alone, "\r\n" becomes "\n\n".
        if (c == '\r' && (m_Flags & CrToLf) != 0) {
            mapped += '\n';
        } else if ((c == '\r' && (m_Flags & CrToCrLf) != 0) || (c == '\n' && (m_Flags & LfToCrLf) != 0)) {
            mapped += "\r\n";
        } else if (c == '\n' && (m_Flags & LfToCr) != 0) {
            mapped += '\r';
        } else if (c == kDelete && (m_Flags & DelToBs) != 0) {
            mapped += kBackspace;
        } else if (c == kBackspace && (m_Flags & BsToDel) != 0) {
            mapped += kDelete;
        } else {
            mapped += c;
        }
    }
    return mapped;
}
