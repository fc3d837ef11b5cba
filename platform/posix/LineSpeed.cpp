/*
 * Reads and applies a terminal's settings through the kernel's termios2 calls, translating between
 * the kernel structure and LineSettings. Reading strips the speed bits from the control flags and
 * reports the speed as a number; writing rebuilds those bits from that number. The two functions
 * share no state, so a caller can read, change a field and write the result back.
 */
#include "LineSpeed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace platform::posix {

namespace {

// Each memcpy below takes its size from its destination array, so unequal lengths would overrun
// the source or leave characters uncopied.
static_assert(NCCS == kLineControlChars);

// The output speed code and, IBSHIFT bits higher, the input one. BOTHER lies within CBAUD, so
// masking clears it too.
constexpr tcflag_t kSpeedFields = CBAUD | (CBAUD << IBSHIFT);

struct StandardSpeed {
    std::uint32_t m_bitsPerSecond;
    tcflag_t m_code;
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
        if (speed.m_bitsPerSecond == bitsPerSecond) return speed.m_code;
    }
    // 250000 is not in the table, for example, so it gets BOTHER and the kernel takes the rate
    // from c_ospeed.
    return BOTHER;
}

}  // namespace

// On failure `settings` is left untouched.
int ReadLineSettings(int fd, LineSettings& settings) {
    termios2 kernel{};
    if (::ioctl(fd, TCGETS2, &kernel) != 0) return errno;
    settings.m_inputFlags = kernel.c_iflag;
    settings.m_outputFlags = kernel.c_oflag;
    settings.m_controlFlags = kernel.c_cflag & ~kSpeedFields;
    settings.m_localFlags = kernel.c_lflag;
    settings.m_lineDiscipline = kernel.c_line;
    std::memcpy(settings.m_controlChars, kernel.c_cc, sizeof settings.m_controlChars);
    settings.m_speed = kernel.c_ospeed;
    return 0;
}

int WriteLineSettings(int fd, const LineSettings& settings) {
    termios2 kernel{};
    kernel.c_iflag = settings.m_inputFlags;
    kernel.c_oflag = settings.m_outputFlags;
    // The input speed field stays 0, which makes the kernel use the output speed.
    kernel.c_cflag = (settings.m_controlFlags & ~kSpeedFields) | StandardCode(settings.m_speed);
    kernel.c_lflag = settings.m_localFlags;
    kernel.c_line = settings.m_lineDiscipline;
    std::memcpy(kernel.c_cc, settings.m_controlChars, sizeof kernel.c_cc);
    kernel.c_ispeed = settings.m_speed;
    kernel.c_ospeed = settings.m_speed;
    // TCSETS2 takes effect at once, without draining output or discarding input.
    if (::ioctl(fd, TCSETS2, &kernel) != 0) return errno;
    return 0;
}

}  // namespace platform::posix
