// Keeps what is sent to the line's pace. SendPacket returns once the system
// has queued the bytes, not once they have left; the next send, or the
// disconnect, must not overtake them, since both may drop what is queued.
// The line starts on a chunk as soon as SendPacket hands it the first byte,
// so a chunk's line time is booked from the moment of the call: the time the
// call takes runs alongside the line's, not after it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

#include "LineOptions.h"
#include "Os.h"

// Bytes for about a tenth of a second of the line's time: a step small enough
// for progress to move and an interrupt to be seen soon.
inline std::size_t PacedChunk(const LineSettings& line) {
    return std::clamp<std::size_t>(line.m_BaudRate / 100, 16, 4096);
}

class LinePacer {
public:
    explicit LinePacer(const LineSettings& line) : m_Line(line) {}

    using Clock = std::chrono::steady_clock;

    // Books the line time of `bytes` that SendPacket, called at `handedAt`,
    // has taken.
    void Sent(unsigned long long bytes, Clock::time_point handedAt) {
        if (m_Free < handedAt) m_Free = handedAt;
        m_Free += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(LineMilliseconds(m_Line, bytes)));
    }

    bool Done() const { return Clock::now() >= m_Free; }

    // Waits until everything booked can have left; false when interrupted.
    bool Wait() const {
        while (Clock::now() < m_Free) {
            if (os::Interrupted()) return false;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(m_Free - Clock::now(), std::chrono::milliseconds(5)));
        }
        return true;
    }

private:
    const LineSettings& m_Line;
    Clock::time_point m_Free{};  // when the line has sent all that was booked
};
