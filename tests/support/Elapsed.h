// The milliseconds since a moment on the steady clock, for tests that bound a wait.
#pragma once

#include <chrono>

namespace scftest {

inline long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

}  // namespace scftest
