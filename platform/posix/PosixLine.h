// The descriptor-level steps a device's engine takes on its line: the
// non-blocking read and write, the descriptor a waiter polls for readiness,
// and the hang-up check. A terminal is one kind of line; another (a serial
// port reached over a socket, its protocol decoded in Read) plugs in here.
#pragma once

#include <cstddef>

namespace platform::posix {

class Line {
public:
    virtual ~Line() = default;
    // At most `size` bytes without waiting: the count, 0 when none is there
    // yet. `error` is left 0, or set to an errno value (EIO for a hang-up).
    virtual std::size_t Read(unsigned char* data, std::size_t size, int& error) = 0;
    virtual std::size_t Write(const unsigned char* data, std::size_t size, int& error) = 0;
    // Becomes readable or writable when Read or Write can make progress.
    virtual int PollDescriptor() const = 0;
    virtual bool HungUp() = 0;
};

// A terminal device's descriptor, opened non-blocking with VMIN 1, so that a
// read of 0 bytes can only mean a hang-up. The descriptor stays its owner's.
class TerminalLine final : public Line {
public:
    explicit TerminalLine(int fd) : m_Fd(fd) {}
    std::size_t Read(unsigned char* data, std::size_t size, int& error) override;
    std::size_t Write(const unsigned char* data, std::size_t size, int& error) override;
    int PollDescriptor() const override { return m_Fd; }
    bool HungUp() override;

private:
    const int m_Fd;
};

}  // namespace platform::posix
