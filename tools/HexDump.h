// A hex dump of a byte stream as it arrives: sixteen bytes a line, each line
// led by its offset in the stream and followed by the printable characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class HexDump {
public:
    // The lines that `size` more bytes complete.
    std::string Add(const char* data, std::size_t size);
    // The line begun and not yet complete, so that a pause in the stream shows
    // it; the next bytes start a new line at their own offset.
    std::string Flush();

private:
    std::string Line() const;

    std::uint64_t m_Offset = 0;  // of the first byte of m_Pending
    std::string m_Pending;
};
