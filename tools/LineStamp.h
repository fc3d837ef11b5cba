// Leads each line of a byte stream with the local time of its first byte,
// "HH:MM:SS.mmm ". A line ends at LF.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

class LineStamp {
public:
    using Time = std::chrono::system_clock::time_point;

    // `size` more bytes, all arrived at `arrived`, with the stamps they need.
    std::string Add(const char* data, std::size_t size, Time arrived);

    // "HH:MM:SS.mmm " in local time.
    static std::string Format(Time time);

private:
    bool m_AtLineStart = true;
};
