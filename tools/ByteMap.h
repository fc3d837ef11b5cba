// The mappings of a serial terminal, applied to what arrives (--imap), to
// what is sent (--omap) or to its echo (--emap): the line ends crlf, crcrlf,
// lfcr, lfcrlf, igncr, ignlf, and the erase keys delbs (DEL to BS) and bsdel.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class ByteMap {
public:
    ByteMap() = default;  // maps nothing

    // From a list separated by commas; empty with `problem` set for a name it
    // does not know. An empty list maps nothing.
    static std::optional<ByteMap> Parse(const std::string& list, std::string& problem);

    bool Empty() const { return m_Flags == 0; }
    std::string Apply(const char* data, std::size_t size) const;

private:
    explicit ByteMap(unsigned flags) : m_Flags(flags) {}

    unsigned m_Flags = 0;
};
