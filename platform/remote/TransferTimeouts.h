// What may live here: the COMMTIMEOUTS rules of a read or write, as a pure
// function of the record, the direction and the sizes. A backend's engine
// turns its answer into deadlines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "PlatformConstants.h"
#include "PlatformTypes.h"

namespace platform::remote {

enum class TransferDirection : std::uint8_t { Read, Write };

struct TransferTimeouts {
    bool m_AtOnce = false;     // the transfer ends now, with what its first step moved
    bool m_OnAnyByte = false;  // a read ends as soon as it has a byte
    // Since the transfer began; none when empty.
    std::optional<std::chrono::milliseconds> m_Total;
    // Between two bytes, counted once a read has one; none when zero.
    std::chrono::milliseconds m_Interval{0};
};

// Totals are capped at about 31 years: longer is as good as none and would
// overflow the clock.
constexpr std::chrono::milliseconds kLongestTimeout{1'000'000'000'000};

// The one record a COM driver refuses: "wait for a byte, but never time out
// and never wait".
constexpr bool IsRefusedTimeouts(const COMMTIMEOUTS& timeouts) {
    return timeouts.ReadIntervalTimeout == MAXDWORD && timeouts.ReadTotalTimeoutMultiplier == MAXDWORD &&
           timeouts.ReadTotalTimeoutConstant == MAXDWORD;
}

// What follows for a transfer of `size` bytes whose first, non-blocking step
// moved `done` of them.
TransferTimeouts TimeoutsFor(const COMMTIMEOUTS& timeouts, TransferDirection direction, DWORD size,
                             DWORD done);

}  // namespace platform::remote
