// Only the interface of the wake-up tokens that an event hands its waiters;
// the backend (linux/ or generic/, picked by the build) defines it.
#pragma once

#include <cstdint>

#include "UniqueFd.h"

namespace platform::posix {

// A count of tokens behind a descriptor that polls readable while any is
// left. Add puts tokens in, TakeOne takes one out (none when none is left), so
// that each waiter woken takes exactly one.
class WakeCounter {
public:
    WakeCounter() = default;
    WakeCounter(const WakeCounter&) = delete;
    WakeCounter& operator=(const WakeCounter&) = delete;
    ~WakeCounter() = default;

    // 0, or an errno value when no descriptor can be had.
    int Open();
    int PollFd() const { return m_ReadFd.Get(); }
    // Cannot fail in a way a waiter would notice: a count that is full already
    // keeps the descriptor readable.
    void Add(std::uint64_t tokens);
    void TakeOne();

private:
    int WriteFd() const { return m_WriteFd.Valid() ? m_WriteFd.Get() : m_ReadFd.Get(); }

    UniqueFd m_ReadFd;
    UniqueFd m_WriteFd;  // empty where m_ReadFd does both
};

}  // namespace platform::posix
