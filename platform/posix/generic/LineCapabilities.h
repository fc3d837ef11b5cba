// Only what the generic POSIX backend's line can do beyond POSIX: nothing.
// The Linux backend's header of the same name says what it adds; the build
// puts one of the two on the include path.
#pragma once

#include <cstdint>

namespace platform::posix {

// Only the speeds with a B-code of <termios.h>.
constexpr bool kAnyLineSpeed = false;
// POSIX has no flag for a parity bit that sticks at 1 or 0.
constexpr bool kMarkSpaceParity = false;
constexpr std::uint32_t kMarkSpaceFlag = 0;

}  // namespace platform::posix
