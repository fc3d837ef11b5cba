// Only the terminal-settings record the device code works with, and the two
// calls that read and apply it; the backend that talks to the system (linux/
// or generic/, picked by the build) defines them.
#pragma once

#include <cstdint>

namespace platform::posix {

// Room for any system's control characters: Linux's kernel keeps 19, the BSDs
// and macOS 20, each at the indices its <termios.h> names (VMIN, VSTART, ...).
constexpr int kLineControlChars = 32;

// A terminal's settings with the line speed as a plain number of bits per
// second. The flag values are those of the system's <termios.h>.
struct LineSettings {
    std::uint32_t m_InputFlags;
    std::uint32_t m_OutputFlags;
    std::uint32_t m_ControlFlags;  // without the speed fields
    std::uint32_t m_LocalFlags;
    std::uint8_t m_LineDiscipline;  // Linux's c_line; 0 elsewhere
    std::uint8_t m_ControlChars[kLineControlChars];
    std::uint32_t m_Speed;  // output speed; input runs at the same speed; 0 when unknown
};

// Both return 0 or an errno value. Writing applies everything in one call. A
// speed the backend cannot set fails with EINVAL and changes nothing.
int ReadLineSettings(int fd, LineSettings& settings);
int WriteLineSettings(int fd, const LineSettings& settings);

}  // namespace platform::posix
