// What may live here: the definitions of ComPortMapping.h, values only.
#include "ComPortMapping.h"

#include <cstdint>

#include "PlatformConstants.h"

namespace platform::remote {

telnet::ComPortSettings ComPortFromDcb(const DCB& dcb) {
    static constexpr std::uint8_t kStopSize[] = {1, 3, 2};  // one, one and a half, two
    telnet::ComPortSettings settings;
    settings.m_BaudRate = dcb.BaudRate;
    settings.m_DataSize = dcb.ByteSize;
    settings.m_Parity = static_cast<std::uint8_t>(dcb.Parity + 1);
    settings.m_StopSize = dcb.StopBits < 3 ? kStopSize[dcb.StopBits] : 0;
    return settings;
}

void DcbFromComPort(const telnet::ComPortSettings& settings, DCB& dcb) {
    dcb.BaudRate = settings.m_BaudRate;
    dcb.ByteSize = settings.m_DataSize;
    // A value the server never stated, or one Win32 has no code for, reads as the common default.
    dcb.Parity = settings.m_Parity >= 1 && settings.m_Parity <= 5 ? static_cast<BYTE>(settings.m_Parity - 1)
                                                                  : NOPARITY;
    dcb.StopBits = settings.m_StopSize == 2   ? TWOSTOPBITS
                   : settings.m_StopSize == 3 ? ONE5STOPBITS
                                              : ONESTOPBIT;
}

std::uint8_t FlowControlOf(const DCB& dcb) {
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) return telnet::kHardwareFlowControl;
    if (dcb.fOutX || dcb.fInX) return telnet::kXonXoffFlowControl;
    if (dcb.fOutxDsrFlow || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) return telnet::kDsrFlowControl;
    return telnet::kNoFlowControl;
}

bool CarriesFlowCharacters(const DCB& dcb) {
    return !(dcb.fOutX || dcb.fInX) || (dcb.XonChar == telnet::kXon && dcb.XoffChar == telnet::kXoff);
}

void DcbFromFlowControl(std::uint8_t flow, DCB& dcb) {
    const bool hardware = flow == telnet::kHardwareFlowControl;
    const bool software = flow == telnet::kXonXoffFlowControl;
    const bool dsr = flow == telnet::kDsrFlowControl;
    dcb.fOutxCtsFlow = hardware ? 1 : 0;
    if (hardware) dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutX = software ? 1 : 0;
    dcb.fInX = software ? 1 : 0;
    dcb.fOutxDsrFlow = dsr ? 1 : 0;
    if (dsr) dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
}

std::uint8_t ControlOfEscape(DWORD function) {
    switch (function) {
        case SETBREAK: return telnet::kBreakOn;
        case CLRBREAK: return telnet::kBreakOff;
        case SETDTR: return telnet::kDtrOn;
        case CLRDTR: return telnet::kDtrOff;
        case SETRTS: return telnet::kRtsOn;
        case CLRRTS: return telnet::kRtsOff;
        default: return 0;
    }
}

DWORD ModemStatusOf(std::uint8_t modemState) {
    // RFC 2217's CTS, DSR, ring and carrier bits are MS_CTS_ON to MS_RLSD_ON.
    static_assert(MS_CTS_ON == 0x10 && MS_DSR_ON == 0x20 && MS_RING_ON == 0x40 && MS_RLSD_ON == 0x80);
    return modemState & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
}

}  // namespace platform::remote
