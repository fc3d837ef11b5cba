// The virtual null-modem on POSIX hosts: a pseudo-terminal pair, the slave
// being the near end's port and the master the far end.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Os.h"

namespace os {

namespace {

class PtyNullModem : public NullModem {
public:
    PtyNullModem(int master, int slave, std::string path)
        : m_Master(master), m_Slave(slave), m_Path(std::move(path)) {}
    ~PtyNullModem() override { HangUp(); }

    const std::string& PortPath() const override { return m_Path; }

    int ReadFar(char* buffer, std::size_t size, int timeoutMs) override {
        if (m_Master < 0) return -1;
        pollfd ready = {m_Master, POLLIN, 0};
        const int polled = poll(&ready, 1, timeoutMs);
        if (polled == 0 || (polled < 0 && errno == EINTR)) return 0;
        if (polled < 0 || (ready.revents & POLLIN) == 0) return -1;
        const ssize_t got = read(m_Master, buffer, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        return got > 0 ? static_cast<int>(got) : -1;
    }

    bool WriteFar(const char* data, std::size_t size) override {
        while (size > 0 && m_Master >= 0) {
            const ssize_t put = write(m_Master, data, size);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        return size == 0;
    }

    void HangUp() override {
        CloseFd(m_Master);
        CloseFd(m_Slave);
    }

private:
    static void CloseFd(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    int m_Master;
    // Held open so that the line stands before the port is opened: without
    // any slave open the master only reports a hang-up.
    int m_Slave;
    std::string m_Path;
};

std::string Failure(const char* step) {
    return std::string("no virtual null-modem: ") + step + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<NullModem> MakeNullModem(std::string& error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = Failure("posix_openpt");
        return nullptr;
    }
    char path[PATH_MAX];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, path, sizeof path) != 0) {
        error = Failure("ptsname");
        close(master);
        return nullptr;
    }
    const int slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = Failure(path);
        close(master);
        return nullptr;
    }
    return std::make_unique<PtyNullModem>(master, slave, path);
}

}  // namespace os
