// What may live here: the time stamps that lead each arriving line.
#include "LineStamp.h"

#include <cstdio>
#include <ctime>

// The line state outlives the call, so a line split over two calls gets one stamp. After an LF the
// stamp waits for the next byte, and so carries that byte's arrival time.
std::string LineStamp::Add(const char* data, std::size_t size, Time arrived) {
    std::string stamped;
    for (std::size_t i = 0; i < size; ++i) {
        if (m_AtLineStart) stamped += Format(arrived);
        stamped += data[i];
        m_AtLineStart = data[i] == '\n';
    }
    return stamped;
}

std::string LineStamp::Format(Time time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // The remainder keeps only the milliseconds within the second, for example 1234567 gives 567.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local = {};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}
