// Only what the Linux backend's line can do beyond POSIX, for the device code
// that builds a line's flags. The generic backend's header of the same name
// says what it lacks; the build puts one of the two on the include path.
#pragma once

#include <termios.h>

#include <cstdint>

namespace platform::posix {

// termios2 carries any speed, not only those with a B-code.
constexpr bool kAnyLineSpeed = true;
// Mark and space parity: CMSPAR makes the parity bit stick at PARODD's value.
constexpr bool kMarkSpaceParity = true;
constexpr std::uint32_t kMarkSpaceFlag = CMSPAR;

}  // namespace platform::posix
