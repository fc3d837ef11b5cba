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

#include "LineOptions.h"

// Bytes for 10 ms of the line's time, and never fewer than 64: the chunk
// handed to one SendPacket. A failed call tells nothing of its own bytes, so
// this is also how many bytes a failed send leaves in doubt.
inline std::size_t PacedChunk(const LineSettings& line) {
    constexpr double kChunkMs = 10;
    constexpr std::size_t kFewest = 64;
    constexpr std::size_t kMost = 4096;
    const double perByte = LineMilliseconds(line, 1);
    const auto bytes = static_cast<std::size_t>(kChunkMs / perByte + 1e-6);  // 4 Mbaud is 4000, not 3999
    return std::clamp(bytes, kFewest, kMost);
}

class LinePacer {
public:
    explicit LinePacer(const LineSettings& line) : m_Line(line) {}

    using Clock = std::chrono::steady_clock;

    // A new speed counts for the bytes booked from now on.
    void SetLine(const LineSettings& line) { m_Line = line; }

    // Books the line time of `bytes` that SendPacket, called at `handedAt`,
    // has taken.
    void Sent(unsigned long long bytes, Clock::time_point handedAt) {
        if (m_Free < handedAt) m_Free = handedAt;
        m_Free += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(LineMilliseconds(m_Line, bytes)));
    }

    // When the line has sent all that was booked.
    Clock::time_point FreeAt() const { return m_Free; }
    bool Done() const { return Clock::now() >= m_Free; }

private:
    LineSettings m_Line;
    Clock::time_point m_Free{};
};
