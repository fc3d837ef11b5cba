// What may live here: the translation between the 28-byte DCB and a
// terminal's settings, as pure functions of values. Nothing here touches a
// descriptor; PosixDevice.cpp and PosixOpen.cpp read and write the settings.
#pragma once

#include "LineSettings.h"
#include "PlatformTypes.h"

namespace platform::posix {

// The settings an open leaves on the line, whatever the last user left: bytes
// pass untranslated, nothing is echoed or turned into a signal, eight data
// bits, no parity, one stop bit, no flow control.
void MakeRaw(LineSettings& settings);

// Sets what a DCB says (speed, data bits, parity, stop bits, flow control,
// parity checking, XON/XOFF characters) and keeps the rest of `settings`.
// The DCB is taken as already checked.
void ApplyDcb(const DCB& dcb, LineSettings& settings);

// The DCB that describes `settings`; DTR and RTS are reported on, as the line
// keeps them.
DCB DcbFromLineSettings(const LineSettings& settings);

}  // namespace platform::posix
