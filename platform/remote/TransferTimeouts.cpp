// What may live here: the COMMTIMEOUTS rules, pure; no clock, no descriptor.
#include "TransferTimeouts.h"

#include <algorithm>

namespace platform::remote {

namespace {

// Works out how long one transfer may wait, from the timeout record, the direction and the byte
// counts alone. TimeoutsFor first settles a transfer that is already complete, then hands the
// others to the read or the write rules. Both pass their sums through Capped, so a 64-bit total
// becomes a duration the clock can hold.
std::chrono::milliseconds Capped(std::uint64_t ms) {
    return std::chrono::milliseconds(std::min<std::uint64_t>(ms, kLongestTimeout.count()));
}

TransferTimeouts ReadTimeouts(const COMMTIMEOUTS& timeouts, DWORD size, DWORD done) {
    const DWORD interval = timeouts.ReadIntervalTimeout;
    const DWORD multiplier = timeouts.ReadTotalTimeoutMultiplier;
    const DWORD constant = timeouts.ReadTotalTimeoutConstant;
    TransferTimeouts result;
    if (interval == MAXDWORD && multiplier == 0 && constant == 0) {
        // Whatever is there, at once.
        result.m_AtOnce = true;
    } else if (interval == MAXDWORD && multiplier == MAXDWORD && constant != 0 && constant != MAXDWORD) {
        // Whatever is there, else the first byte to come, else nothing after `constant`.
        result.m_OnAnyByte = true;
        // A first step that moved even one byte ends the read now; the total matters only while
        // there is none.
        result.m_AtOnce = done > 0;
        result.m_Total = Capped(constant);
    } else {
        // With both zero m_Total stays empty, meaning no limit. The product is 64-bit because 10
        // ms times 1,000,000,000 bytes would overflow a DWORD.
        if (multiplier != 0 || constant != 0)
            result.m_Total = Capped(std::uint64_t{multiplier} * size + constant);
        result.m_Interval = Capped(interval);
    }
    return result;
}

TransferTimeouts WriteTimeouts(const COMMTIMEOUTS& timeouts, DWORD size) {
    const DWORD multiplier = timeouts.WriteTotalTimeoutMultiplier;
    const DWORD constant = timeouts.WriteTotalTimeoutConstant;
    TransferTimeouts result;
    if (multiplier != 0 || constant != 0)
        result.m_Total = Capped(std::uint64_t{multiplier} * size + constant);
    return result;
}

}  // namespace

TransferTimeouts TimeoutsFor(const COMMTIMEOUTS& timeouts, TransferDirection direction, DWORD size,
                             DWORD done) {
    // Also covers a transfer of zero bytes, which completes whatever the record says.
    if (done == size) {
        TransferTimeouts complete;
        complete.m_AtOnce = true;
        return complete;
    }
    return direction == TransferDirection::Read ? ReadTimeouts(timeouts, size, done)
                                                : WriteTimeouts(timeouts, size);
}

}  // namespace platform::remote
