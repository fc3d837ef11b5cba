// What may live here: the hex dump's lines, built as bytes arrive.
#include "HexDump.h"

#include <cstdio>

namespace {

constexpr std::size_t kBytesPerLine = 16;

}  // namespace

// After 18 bytes from the start, one line has been returned and two bytes wait in m_Pending.
std::string HexDump::Add(const char* data, std::size_t size) {
    std::string lines;
    for (std::size_t i = 0; i < size; ++i) {
        m_Pending.push_back(data[i]);
        if (m_Pending.size() == kBytesPerLine) lines += Flush();
    }
    return lines;
}

// Moves the offset on by the bytes shown: flushing those two gives a line at 00000010, and the
// next begins at 00000012.
std::string HexDump::Flush() {
    if (m_Pending.empty()) return {};
    std::string line = Line();
    m_Offset += m_Pending.size();
    m_Pending.clear();
    return line;
}

std::string HexDump::Line() const {
    char text[16];
    std::snprintf(text, sizeof text, "%08llx ", static_cast<unsigned long long>(m_Offset));
    std::string line = text;
    std::string printable;
    for (std::size_t i = 0; i < kBytesPerLine; ++i) {
        if (i == kBytesPerLine / 2) line += ' ';
        if (i >= m_Pending.size()) {
            // Three blanks stand for each missing byte, so that the text column of a short line
            // stays aligned.
            line += "   ";
            continue;
        }
        // Unsigned, because a negative char would print as ffffff80 instead of 80.
        const auto byte = static_cast<unsigned char>(m_Pending[i]);
        std::snprintf(text, sizeof text, " %02x", byte);
        line += text;
        printable += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
    }
    return line + "  |" + printable + "|\n";
}
