// The floors: the pseudo-terminal's own system calls and nothing else.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "BenchPort.h"
#include "BenchPty.h"

namespace bench {
namespace {

class RawPort : public BenchPort {
public:
    explicit RawPort(RawSend mode) : m_Mode(mode) {}
    ~RawPort() override {
        if (m_Fd >= 0) close(m_Fd);
    }

    bool Open(const std::string& path, std::string& error) override {
        m_Fd = open(path.c_str(), O_RDWR | O_NOCTTY | (m_Mode == RawSend::kDesign ? O_NONBLOCK : 0));
        termios mode = {};
        if (m_Fd < 0 || tcgetattr(m_Fd, &mode) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        cfmakeraw(&mode);
        cfsetspeed(&mode, B115200);
        return tcsetattr(m_Fd, TCSANOW, &mode) == 0;
    }

    bool Send(const char* data, std::size_t length) override {
        if (m_Mode == RawSend::kBatched) return WriteAll(m_Fd, data, length);
        if (m_Mode == RawSend::kDesign) {
            int output = 0;
            if (QueuedBytes(m_Fd) < 0 || ioctl(m_Fd, TIOCOUTQ, &output) != 0) return false;
            if (output == 0 && ioctl(m_Fd, TIOCOUTQ, &output) != 0) return false;  // the purge's own check
        }
        for (std::size_t i = 0; i < length;) {
            const ssize_t written = write(m_Fd, data + i, 1);
            if (written == 1) {
                ++i;
            } else if (written < 0 && errno == EAGAIN) {
                pollfd room = {m_Fd, POLLOUT, 0};
                poll(&room, 1, 1000);
            } else if (written < 0 && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    long Read(char* buffer, std::size_t length, int timeoutMs) override {
        const long queued = QueuedBytes(m_Fd);
        if (queued < 0) return -1;
        int output = 0;
        if (m_Mode == RawSend::kDesign && ioctl(m_Fd, TIOCOUTQ, &output) != 0) return -1;
        if (queued > 0) {
            return read(m_Fd, buffer, std::min<std::size_t>(static_cast<std::size_t>(queued), length));
        }
        if (m_Mode == RawSend::kDesign) {
            const ssize_t early = read(m_Fd, buffer, 1);
            if (early != 0 && !(early < 0 && errno == EAGAIN)) return early;
        }
        pollfd wait = {m_Fd, POLLIN, 0};
        const int ready = poll(&wait, 1, timeoutMs);
        if (ready <= 0) return ready;
        return read(m_Fd, buffer, m_Mode == RawSend::kDesign ? 1 : length);
    }

private:
    RawSend m_Mode;
    int m_Fd = -1;
};

}  // namespace

std::unique_ptr<BenchPort> MakeRawPort(RawSend mode) { return std::make_unique<RawPort>(mode); }

}  // namespace bench
