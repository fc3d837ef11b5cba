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
#include "UniqueFd.h"

namespace os {

namespace {

class PtyNullModem : public NullModem {
public:
    PtyNullModem() = default;

    // Each descriptor is the modem's as soon as it is open, so a step that
    // fails leaves nothing behind once the modem is dropped.
    bool Open(std::string& error) {
        m_Master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!m_Master.Valid()) return Failed("posix_openpt", error);
        char path[PATH_MAX];
        const int master = m_Master.Get();
        if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, path, sizeof path) != 0)
            return Failed("ptsname", error);
        m_Slave.Reset(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!m_Slave.Valid()) return Failed(path, error);
        m_Path = path;
        return true;
    }

    const std::string& PortPath() const override { return m_Path; }

    int ReadFar(char* buffer, std::size_t size, int timeoutMs) override {
        if (!m_Master.Valid()) return -1;
        pollfd ready = {m_Master.Get(), POLLIN, 0};
        const int polled = poll(&ready, 1, timeoutMs);
        if (polled == 0 || (polled < 0 && errno == EINTR)) return 0;
        if (polled < 0 || (ready.revents & POLLIN) == 0) return -1;
        const ssize_t got = read(m_Master.Get(), buffer, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        return got > 0 ? static_cast<int>(got) : -1;
    }

    bool WriteFar(const char* data, std::size_t size) override {
        while (size > 0 && m_Master.Valid()) {
            const ssize_t put = write(m_Master.Get(), data, size);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        return size == 0;
    }

    void HangUp() override {
        m_Master.Reset();
        m_Slave.Reset();
    }

private:
    static bool Failed(const char* step, std::string& error) {
        error = std::string("no virtual null-modem: ") + step + ": " + std::strerror(errno);
        return false;
    }

    platform::posix::UniqueFd m_Master;
    // Held open so that the line stands before the port is opened: without
    // any slave open the master only reports a hang-up.
    platform::posix::UniqueFd m_Slave;
    std::string m_Path;
};

}  // namespace

std::unique_ptr<NullModem> MakeNullModem(std::string& error) {
    auto modem = std::make_unique<PtyNullModem>();
    if (!modem->Open(error)) return nullptr;
    return modem;
}

}  // namespace os
