// A terminal's settings as the kernel keeps them, with the line speed as a
// plain number of bits per second. glibc's <termios.h> knows only the fixed
// B-codes, and the kernel's termios2 that carries any speed cannot share a
// translation unit with it, so only LineSpeed.cpp sees the kernel structure.
// The flag and control-character values are the kernel's, which are also
// glibc's on Linux.
#pragma once

#include <cstdint>

namespace platform::posix {

constexpr int kLineControlChars = 19;

struct LineSettings {
    std::uint32_t m_inputFlags;
    std::uint32_t m_outputFlags;
    std::uint32_t m_controlFlags;  // without the speed fields (CBAUD, CIBAUD)
    std::uint32_t m_localFlags;
    std::uint8_t m_lineDiscipline;
    std::uint8_t m_controlChars[kLineControlChars];
    std::uint32_t m_speed;  // output speed; input runs at the same speed
};

// Both return 0 or an errno value. Writing applies everything in one call and
// gives a standard speed its B-code, any other speed BOTHER.
int ReadLineSettings(int fd, LineSettings& settings);
int WriteLineSettings(int fd, const LineSettings& settings);

}  // namespace platform::posix
