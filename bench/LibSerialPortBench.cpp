// libserialport on the same workloads, in a program of its own: opening a
// pseudo-terminal with it may need this process's own mount namespace and an
// in-process answer to the modem-line requests, and neither may reach the
// transport's figures.
#include <benchmark/benchmark.h>
#include <libserialport.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

#include "BenchPort.h"
#include "BenchPty.h"

namespace {

std::atomic<bool> g_AnswerModemLines{false};

bool IsModemLineRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

}  // namespace

// Every ioctl of this program passes through here unchanged, except that, once
// enabled, a pseudo-terminal's refusal of a modem-line request is answered as
// a line with no modem signals would answer it. Visible, so that the
// library binds to it rather than to the C library's.
extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    const long result = syscall(SYS_ioctl, fd, request, argument);
    if (result >= 0 || errno != ENOTTY || !IsModemLineRequest(request) || !g_AnswerModemLines) {
        return static_cast<int>(result);
    }
    if (request == TIOCMGET) *static_cast<int*>(argument) = 0;
    return 0;
}

namespace bench {
namespace {

std::string LastError() {
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "unknown error";
    sp_free_error_message(message);
    return text;
}

class LibSerialPortPort : public BenchPort {
public:
    ~LibSerialPortPort() override {
        if (m_Events != nullptr) sp_free_event_set(m_Events);
        if (m_Open) sp_close(m_Port);
        if (m_Port != nullptr) sp_free_port(m_Port);
    }

    bool Open(const std::string& path, std::string& error) override {
        if (sp_get_port_by_name(path.c_str(), &m_Port) != SP_OK) {
            error = "sp_get_port_by_name: " + LastError();
            return false;
        }
        if (sp_open(m_Port, SP_MODE_READ_WRITE) != SP_OK) {
            error = "sp_open: " + LastError();
            return false;
        }
        m_Open = true;
        if (sp_set_baudrate(m_Port, 115200) != SP_OK || sp_set_bits(m_Port, 8) != SP_OK ||
            sp_set_parity(m_Port, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(m_Port, 1) != SP_OK ||
            sp_set_flowcontrol(m_Port, SP_FLOWCONTROL_NONE) != SP_OK ||
            sp_new_event_set(&m_Events) != SP_OK ||
            sp_add_port_events(m_Events, m_Port, SP_EVENT_RX_READY) != SP_OK) {
            error = "configuring: " + LastError();
            return false;
        }
        return true;
    }

    bool Send(const char* data, std::size_t length) override {
        for (std::size_t i = 0; i < length; ++i) {
            if (sp_blocking_write(m_Port, data + i, 1, kWriteTimeoutMs) != 1) return false;
        }
        return true;
    }

    long Read(char* buffer, std::size_t length, int timeoutMs) override {
        int queued = sp_input_waiting(m_Port);
        if (queued == 0) {
            if (sp_wait(m_Events, static_cast<unsigned>(timeoutMs)) != SP_OK) return -1;
            queued = sp_input_waiting(m_Port);
        }
        if (queued <= 0) return queued;
        return sp_nonblocking_read(m_Port, buffer,
                                   std::min<std::size_t>(static_cast<std::size_t>(queued), length));
    }

private:
    static constexpr unsigned kWriteTimeoutMs = 1000;
    sp_port* m_Port = nullptr;
    sp_event_set* m_Events = nullptr;
    bool m_Open = false;
};

std::unique_ptr<BenchPort> MakePort() { return std::make_unique<LibSerialPortPort>(); }

bool CanOpen(std::string& error) {
    BenchPty pty;
    return MakePort()->Open(pty.SlavePath(), error);
}

// The library looks a port's name up under /sys/class/tty. In a private mount
// namespace a scratch directory stands there, so that each pair made here has
// an entry without anything of the machine's being changed.
bool EnterPrivateTtyDirectory(std::string& error) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("serialscf-bench", "/sys/class/tty", "tmpfs", 0, "mode=0755") != 0 ||
        mkdir("/sys/class/tty/pts", 0755) != 0) {
        error = std::string("private mount namespace: ") + std::strerror(errno);
        return false;
    }
    BenchPty::s_OnCreated = [](const std::string& slave) {
        const std::string number = slave.substr(slave.rfind('/') + 1);
        const std::string target = "../../../devices/virtual/tty/pts" + number;
        symlink(target.c_str(), ("/sys/class/tty/pts/" + number).c_str());
    };
    return true;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::string direct_failure;
    std::string access;
    if (bench::CanOpen(direct_failure)) {
        access = "direct";
    } else {
        std::string isolated_failure;
        if (bench::EnterPrivateTtyDirectory(isolated_failure)) {
            g_AnswerModemLines = true;
            if (bench::CanOpen(isolated_failure)) {
                access =
                    "isolated: own mount namespace with a /sys/class/tty entry per pair; modem-line "
                    "ioctls refused by the pty answered as 'no lines' in-process (direct open: " +
                    direct_failure + ")";
            }
        }
        // Every workload then reports the open's failure as its error.
        if (access.empty())
            access = "cannot open a pseudo-terminal: " + direct_failure + " (" + isolated_failure + ")";
    }
    benchmark::AddCustomContext("libserialport_access", access);
    bench::RegisterWorkloads({{"libserialport", bench::MakePort}});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
