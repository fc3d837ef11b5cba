// What may live here: the line settings of a DCB as RFC 2217 values and back.
// Win32's line codes are 0-based and RFC 2217's 1-based, where 0 asks the
// server for the value in force.
#pragma once

#include <cstdint>

#include "PlatformTypes.h"
#include "TelnetSession.h"

namespace platform::remote {

// A stop-bit code Win32 has none of becomes 0, which asks rather than sets.
telnet::ComPortSettings ComPortFromDcb(const DCB& dcb);
// Sets the DCB's speed, size, parity and stop bits, and nothing else.
void DcbFromComPort(const telnet::ComPortSettings& settings, DCB& dcb);

// The DCB's flow control as SET-CONTROL's outbound value, which a server
// applies to both directions unless told of the inbound one apart: hardware
// (RTS/CTS), XON/XOFF, DSR, or none.
std::uint8_t FlowControlOf(const DCB& dcb);
// False for XON/XOFF flow control with start and stop characters other than
// DC1 and DC3, which RFC 2217 has no way to set.
bool CarriesFlowCharacters(const DCB& dcb);
// Sets the DCB's flow-control fields for such a value, and nothing else.
void DcbFromFlowControl(std::uint8_t flow, DCB& dcb);
// SET-CONTROL's value for an EscapeCommFunction code, 0 for one RFC 2217 has
// none for (SETXON, SETXOFF).
std::uint8_t ControlOfEscape(DWORD function);
// GetCommModemStatus's bits from a NOTIFY-MODEMSTATE value: the same bits,
// without the changes.
DWORD ModemStatusOf(std::uint8_t modemState);

}  // namespace platform::remote
