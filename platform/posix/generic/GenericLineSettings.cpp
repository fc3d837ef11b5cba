// Any POSIX system: terminal settings through tcgetattr and tcsetattr, with
// the speeds that have a B-code only. Nothing else may live here.
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "LineSettings.h"

namespace platform::posix {

namespace {

static_assert(NCCS <= kLineControlChars);

struct StandardSpeed {
    std::uint32_t m_BitsPerSecond;
    speed_t m_Code;
};

// POSIX's speeds and the three above them that every current system has.
constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

const StandardSpeed* BySpeed(std::uint32_t bitsPerSecond) {
    const auto found =
        std::find_if(std::begin(kStandardSpeeds), std::end(kStandardSpeeds),
                     [&](const StandardSpeed& s) { return s.m_BitsPerSecond == bitsPerSecond; });
    return found == std::end(kStandardSpeeds) ? nullptr : found;
}

// 0 for B0 and for a code this table does not have.
std::uint32_t SpeedOf(speed_t code) {
    const auto found = std::find_if(std::begin(kStandardSpeeds), std::end(kStandardSpeeds),
                                    [&](const StandardSpeed& s) { return s.m_Code == code; });
    return found == std::end(kStandardSpeeds) ? 0 : found->m_BitsPerSecond;
}

// glibc re-reads after setting a Linux terminal and reports EINVAL when the
// driver kept its own byte size or parity (a pseudo-terminal always does),
// though the rest was applied. Linux's own call takes that as done, and so
// does this layer: true when all but those fields took.
bool AppliedButTheForm(int fd, const termios& asked) {
    termios now{};
    if (::tcgetattr(fd, &now) != 0) return false;
    const tcflag_t form = CSIZE | PARENB | PARODD;
    return now.c_iflag == asked.c_iflag && now.c_oflag == asked.c_oflag && now.c_lflag == asked.c_lflag &&
           (now.c_cflag & ~form) == (asked.c_cflag & ~form) && ::cfgetospeed(&now) == ::cfgetospeed(&asked);
}

}  // namespace

int ReadLineSettings(int fd, LineSettings& settings) {
    termios line{};
    if (::tcgetattr(fd, &line) != 0) return errno;
    settings = LineSettings{};
    settings.m_InputFlags = static_cast<std::uint32_t>(line.c_iflag);
    settings.m_OutputFlags = static_cast<std::uint32_t>(line.c_oflag);
    settings.m_ControlFlags = static_cast<std::uint32_t>(line.c_cflag);
    settings.m_LocalFlags = static_cast<std::uint32_t>(line.c_lflag);
    std::memcpy(settings.m_ControlChars, line.c_cc, sizeof line.c_cc);
    settings.m_Speed = SpeedOf(::cfgetospeed(&line));
    return 0;
}

int WriteLineSettings(int fd, const LineSettings& settings) {
    const StandardSpeed* speed = BySpeed(settings.m_Speed);
    if (speed == nullptr) return EINVAL;
    // Read first, so that what the record does not hold (Linux's speed fields
    // and line discipline, for one) stays as the system keeps it.
    termios line{};
    if (::tcgetattr(fd, &line) != 0) return errno;
    line.c_iflag = settings.m_InputFlags;
    line.c_oflag = settings.m_OutputFlags;
    line.c_cflag = settings.m_ControlFlags;
    line.c_lflag = settings.m_LocalFlags;
    std::memcpy(line.c_cc, settings.m_ControlChars, sizeof line.c_cc);
    if (::cfsetispeed(&line, speed->m_Code) != 0 || ::cfsetospeed(&line, speed->m_Code) != 0) return errno;
    if (::tcsetattr(fd, TCSANOW, &line) != 0) {
        const int error = errno;
        if (error != EINVAL || !AppliedButTheForm(fd, line)) return error;
    }
    return 0;
}

}  // namespace platform::posix
