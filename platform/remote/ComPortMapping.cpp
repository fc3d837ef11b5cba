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

}  // namespace platform::remote
