// A pseudo-terminal pair for tests. The slave side is the device under test,
// opened by path like any serial port; the test keeps the master side and
// plays the peer at the other end of the line. Closing the master hangs the
// device up. On Linux the master's terminal settings are the slave's, so the
// peer can check what the device under test configured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "UniqueFd.h"

namespace scftest {

class PtyPair {
public:
    // The kernel's speed code for "a speed given as a number" (BOTHER), which
    // glibc's <termios.h> does not name.
    static constexpr tcflag_t kSpeedCodeOther = 0010000;

    PtyPair() {
        m_Master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!m_Master.Valid()) throw std::runtime_error("posix_openpt failed");
        const int master = m_Master.Get();
        char name[128] = {};
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            throw std::runtime_error("cannot set up the pseudo-terminal slave");
        }
        m_SlavePath = name;
        termios raw{};
        if (::tcgetattr(master, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(master, TCSANOW, &raw);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& SlavePath() const { return m_SlavePath; }
    int MasterFd() const { return m_Master.Get(); }
    // The master closed, as a device unplugged: the slave's holder reads a hang-up.
    void HangUp() { m_Master.Reset(); }

    // Writes every byte, waiting for room for at most `timeout` in all.
    bool WriteAll(const void* data, std::size_t size,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        const auto deadline = Clock::now() + timeout;
        const char* next = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t written = ::write(m_Master.Get(), next, size);
            if (written > 0) {
                next += written;
                size -= static_cast<std::size_t>(written);
            } else if ((written < 0 && errno != EAGAIN && errno != EINTR) || !WaitFor(POLLOUT, deadline)) {
                return false;
            }
        }
        return true;
    }
    bool WriteAll(const std::string& data) { return WriteAll(data.data(), data.size()); }

    // Reads what arrives within `timeout`, up to `size` bytes, returning as soon
    // as something came; 0 on timeout or when the device side is closed. Makes
    // no heap allocation.
    std::size_t ReadSome(void* buffer, std::size_t size, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const ssize_t got = ::read(m_Master.Get(), buffer, size);
            if (got > 0) return static_cast<std::size_t>(got);
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
            if (!WaitFor(POLLIN, deadline)) return 0;
        }
    }

    // Reads until `count` bytes came or `timeout` passed; returns what came.
    std::string ReadExactly(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        const auto deadline = Clock::now() + timeout;
        std::string data;
        char chunk[4096];
        while (data.size() < count) {
            const auto now = Clock::now();
            if (now >= deadline) break;
            const std::size_t want = std::min(sizeof chunk, count - data.size());
            const std::size_t got =
                ReadSome(chunk, want, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
            if (got == 0) break;
            data.append(chunk, got);
        }
        return data;
    }

    // Everything that arrives during `duration`, e.g. to show that nothing does.
    std::string ReadFor(std::chrono::milliseconds duration) {
        const auto deadline = Clock::now() + duration;
        std::string data;
        char chunk[4096];
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            const std::size_t got = ReadSome(
                chunk, sizeof chunk, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
            if (got == 0) break;
            data.append(chunk, got);
        }
        return data;
    }

    // The device side sees a hang-up.
    void CloseMaster() { m_Master.Reset(); }

    // The device's terminal settings, read from the peer side.
    termios PeerAttributes() const {
        termios attributes{};
        if (::tcgetattr(m_Master.Get(), &attributes) != 0)
            throw std::runtime_error("tcgetattr on the master failed");
        return attributes;
    }
    bool SetPeerAttributes(const termios& attributes) {
        return ::tcsetattr(m_Master.Get(), TCSANOW, &attributes) == 0;
    }

    // The device's output speed in bits per second, also when it is not one of
    // the B-codes; 0 if it cannot be read.
    std::uint32_t PeerSpeed() const {
        KernelTermios2 settings{};
        if (::ioctl(m_Master.Get(), kGetTermios2, &settings) != 0) return 0;
        return settings.m_OutputSpeed;
    }

private:
    using Clock = std::chrono::steady_clock;

    // The kernel's termios2, which cannot be included next to <termios.h>.
    struct KernelTermios2 {
        tcflag_t m_InputFlags;
        tcflag_t m_OutputFlags;
        tcflag_t m_ControlFlags;
        tcflag_t m_LocalFlags;
        cc_t m_Line;
        cc_t m_ControlChars[19];
        speed_t m_InputSpeed;
        speed_t m_OutputSpeed;
    };
    static_assert(sizeof(KernelTermios2) == 44);
    static constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);

    bool WaitFor(short events, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd wait{m_Master.Get(), events, 0};
        return ::poll(&wait, 1, static_cast<int>(left) + 1) > 0;
    }

    platform::posix::UniqueFd m_Master;
    std::string m_SlavePath;
};

}  // namespace scftest
