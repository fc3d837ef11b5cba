// Linux only: terminal settings through the kernel's termios2, which carries
// any line speed. glibc's <termios.h> knows only the fixed B-codes and cannot
// share a translation unit with the kernel's structure, so nothing else may
// live here. The kernel's flag values are glibc's too.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "LineSettings.h"

namespace platform::posix {

namespace {

static_assert(NCCS <= kLineControlChars);

constexpr tcflag_t kSpeedFields = CBAUD | (CBAUD << IBSHIFT);

struct StandardSpeed {
    std::uint32_t m_BitsPerSecond;
    tcflag_t m_Code;
};

constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t StandardCode(std::uint32_t bitsPerSecond) {
    for (const StandardSpeed& speed : kStandardSpeeds) {
        if (speed.m_BitsPerSecond == bitsPerSecond) return speed.m_Code;
    }
    return BOTHER;
}

}  // namespace

int ReadLineSettings(int fd, LineSettings& settings) {
    termios2 kernel{};
    if (::ioctl(fd, TCGETS2, &kernel) != 0) return errno;
    settings = LineSettings{};
    settings.m_InputFlags = kernel.c_iflag;
    settings.m_OutputFlags = kernel.c_oflag;
    settings.m_ControlFlags = kernel.c_cflag & ~kSpeedFields;
    settings.m_LocalFlags = kernel.c_lflag;
    settings.m_LineDiscipline = kernel.c_line;
    std::memcpy(settings.m_ControlChars, kernel.c_cc, sizeof kernel.c_cc);
    settings.m_Speed = kernel.c_ospeed;
    return 0;
}

int WriteLineSettings(int fd, const LineSettings& settings) {
    termios2 kernel{};
    kernel.c_iflag = settings.m_InputFlags;
    kernel.c_oflag = settings.m_OutputFlags;
    // The input speed field stays 0, which makes the kernel use the output
    // speed. A speed without a B-code goes as BOTHER.
    kernel.c_cflag = (settings.m_ControlFlags & ~kSpeedFields) | StandardCode(settings.m_Speed);
    kernel.c_lflag = settings.m_LocalFlags;
    kernel.c_line = settings.m_LineDiscipline;
    std::memcpy(kernel.c_cc, settings.m_ControlChars, sizeof kernel.c_cc);
    kernel.c_ispeed = settings.m_Speed;
    kernel.c_ospeed = settings.m_Speed;
    if (::ioctl(fd, TCSETS2, &kernel) != 0) return errno;
    return 0;
}

}  // namespace platform::posix
