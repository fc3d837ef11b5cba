// What may live here: UniqueFd, the owner of one file descriptor. It closes
// the descriptor with ::close when it goes out of scope, so that an early
// return cannot leak it; a negative value holds nothing.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform::posix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_Fd(fd) {}
    ~UniqueFd() { Reset(); }

    UniqueFd(UniqueFd&& other) noexcept : m_Fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_Fd; }
    bool Valid() const { return m_Fd >= 0; }

    // Hands the descriptor to the caller, who closes it from now on.
    int Release() { return std::exchange(m_Fd, -1); }

    // Closes what is held (a failed close still frees the descriptor on Linux,
    // and an owner that lets go has no use for its result) and holds `fd`.
    void Reset(int fd = -1) {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = fd;
    }

private:
    int m_Fd = -1;
};

}  // namespace platform::posix
