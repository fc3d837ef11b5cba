// What may live here: the line settings of a DCB as RFC 2217 values and back.
// Win32's line codes are 0-based and RFC 2217's 1-based, where 0 asks the
// server for the value in force.
#pragma once

#include "PlatformTypes.h"
#include "TelnetSession.h"

namespace platform::remote {

// A stop-bit code Win32 has none of becomes 0, which asks rather than sets.
telnet::ComPortSettings ComPortFromDcb(const DCB& dcb);
// Sets the DCB's speed, size, parity and stop bits, and nothing else.
void DcbFromComPort(const telnet::ComPortSettings& settings, DCB& dcb);

}  // namespace platform::remote
