// What may live here: DCB <-> termios translation as pure functions; no
// descriptor, no system call.
#include "TermiosTranslation.h"

#include <termios.h>

#include <cstdint>
#include <initializer_list>

#include "LineCapabilities.h"

namespace platform::posix {

namespace {

static_assert(VMIN < kLineControlChars && VTIME < kLineControlChars && VSTART < kLineControlChars &&
              VSTOP < kLineControlChars);

// The only use of the mark/space flag (CMSPAR, Linux's own) for a parity bit
// that is always 1 (with PARODD: mark) or always 0 (space). Without one the
// device refuses those parities before they get here.
constexpr std::uint32_t ParityFlags(BYTE parity) {
    switch (parity) {
        case ODDPARITY: return PARENB | PARODD;
        case EVENPARITY: return PARENB;
        case MARKPARITY: return PARENB | kMarkSpaceFlag | PARODD;
        case SPACEPARITY: return PARENB | kMarkSpaceFlag;
        default: return 0;
    }
}

constexpr std::uint32_t kParityFlags =
    ParityFlags(ODDPARITY) | ParityFlags(MARKPARITY) | ParityFlags(SPACEPARITY);
constexpr std::uint32_t kLineFormFlags = CSIZE | kParityFlags | CSTOPB | CRTSCTS;

BYTE ParityOf(std::uint32_t controlFlags) {
    if ((controlFlags & PARENB) == 0) return NOPARITY;
    for (const BYTE parity : {ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY}) {
        if ((controlFlags & kParityFlags) == ParityFlags(parity)) return parity;
    }
    return NOPARITY;
}

std::uint32_t SizeFlag(BYTE byteSize) {
    switch (byteSize) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

BYTE ByteSizeOf(std::uint32_t controlFlags) {
    switch (controlFlags & CSIZE) {
        case CS5: return 5;
        case CS6: return 6;
        case CS7: return 7;
        default: return 8;
    }
}

}  // namespace

void MakeRaw(LineSettings& settings) {
    settings.m_InputFlags = 0;
    settings.m_OutputFlags = 0;
    settings.m_LocalFlags = 0;
    settings.m_ControlFlags = (settings.m_ControlFlags & ~kLineFormFlags) | CS8 | CREAD | CLOCAL;
    // VMIN 1 rather than 0 makes an empty non-blocking read fail with EAGAIN,
    // so that a read of 0 bytes can only mean a hang-up.
    settings.m_ControlChars[VMIN] = 1;
    settings.m_ControlChars[VTIME] = 0;
    // Speed 0 would drop the modem lines.
    if (settings.m_Speed == 0) settings.m_Speed = 9600;
}

void ApplyDcb(const DCB& dcb, LineSettings& settings) {
    settings.m_ControlFlags &= ~kLineFormFlags;
    settings.m_ControlFlags |= CREAD | CLOCAL | SizeFlag(dcb.ByteSize) | ParityFlags(dcb.Parity);
    // One and a half stop bits go out as two.
    if (dcb.StopBits != ONESTOPBIT) settings.m_ControlFlags |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) settings.m_ControlFlags |= CRTSCTS;
    settings.m_InputFlags &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    if (dcb.fOutX) settings.m_InputFlags |= IXON;
    if (dcb.fInX) settings.m_InputFlags |= IXOFF;
    if (dcb.fParity && dcb.Parity != NOPARITY) settings.m_InputFlags |= INPCK;
    if (dcb.fOutX || dcb.fInX) {
        settings.m_ControlChars[VSTART] = static_cast<std::uint8_t>(dcb.XonChar);
        settings.m_ControlChars[VSTOP] = static_cast<std::uint8_t>(dcb.XoffChar);
    }
    settings.m_Speed = dcb.BaudRate;
}

DCB DcbFromLineSettings(const LineSettings& settings) {
    const bool hardwareFlow = (settings.m_ControlFlags & CRTSCTS) != 0;
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = settings.m_Speed;
    dcb.fBinary = 1;
    dcb.fParity = (settings.m_InputFlags & INPCK) != 0 ? 1 : 0;
    dcb.fOutxCtsFlow = hardwareFlow ? 1 : 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = hardwareFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = (settings.m_InputFlags & IXON) != 0 ? 1 : 0;
    dcb.fInX = (settings.m_InputFlags & IXOFF) != 0 ? 1 : 0;
    dcb.ByteSize = ByteSizeOf(settings.m_ControlFlags);
    dcb.Parity = ParityOf(settings.m_ControlFlags);
    dcb.StopBits = (settings.m_ControlFlags & CSTOPB) != 0 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.XonChar = static_cast<char>(settings.m_ControlChars[VSTART]);
    dcb.XoffChar = static_cast<char>(settings.m_ControlChars[VSTOP]);
    return dcb;
}

}  // namespace platform::posix
