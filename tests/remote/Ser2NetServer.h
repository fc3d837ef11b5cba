// A ser2net of this machine, started for one test on 127.0.0.1 and a free
// port outside 2000-3000 (where a system-wide configuration listens). It
// serves one device, normally a pseudo-terminal slave whose master the test
// holds, to one client at a time, and is stopped when the fixture goes.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "UniqueFd.h"

namespace scftest {

class Ser2NetServer {
public:
    // `rfc2217` false serves plain Telnet, which knows no COM-PORT-OPTION.
    // `ssl`, when given, is the TLS layer's options (key=...,cert=...[,CA=...,clientauth]);
    // `authDir` is where clientauth finds the certificates it allows.
    explicit Ser2NetServer(std::string device, bool rfc2217 = true, const std::string& ssl = "",
                           const std::string& authDir = "")
        : m_Device(std::move(device)) {
        char folder[] = "/tmp/serialscf-ser2net-XXXXXX";
        if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
        m_Folder = folder;
        m_Port = FreePort();
        std::ofstream config(ConfigPath());
        config << "connection: &device\n"
               << "  accepter: " << (rfc2217 ? "telnet(rfc2217)" : "telnet")
               << (ssl.empty() ? "" : ",ssl(" + ssl + ")") << ",tcp,127.0.0.1," << m_Port << "\n"
               << "  connector: serialdev," << m_Device << ",local\n"
               << "  options:\n"
               << "    max-connections: 1\n"
               << "    kickolduser: false\n";
        if (!authDir.empty()) config << "    authdir: " << authDir << "\n";
    }

    ~Ser2NetServer() {
        Stop();
        std::remove(ConfigPath().c_str());
        std::remove(PidPath().c_str());
        ::rmdir(m_Folder.c_str());
    }
    Ser2NetServer(const Ser2NetServer&) = delete;
    Ser2NetServer& operator=(const Ser2NetServer&) = delete;

    // Starts the server and waits until it listens; false if it does not within 5 s.
    bool Start() {
        if (m_Pid > 0) return true;
        const std::string config = ConfigPath();
        const std::string pid = PidPath();
        m_Pid = ::fork();
        if (m_Pid < 0) return false;
        if (m_Pid == 0) {
            // Its complaints about services it cannot start are of no interest here.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, STDOUT_FILENO);
                ::dup2(quiet, STDERR_FILENO);
            }
            ::execlp("ser2net", "ser2net", "-n", "-u", "-c", config.c_str(), "-P", pid.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Listening()) return true;
            int status = 0;
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Stop();
        return false;
    }

    // Ends the server: politely, or at once with SIGKILL as a crash would.
    void Stop() { End(SIGTERM); }
    void Kill() { End(SIGKILL); }

    int Port() const { return m_Port; }
    std::string Url(const std::string& options = "") const {
        return "rfc2217://127.0.0.1:" + std::to_string(m_Port) + options;
    }

private:
    std::string ConfigPath() const { return m_Folder + "/ser2net.yaml"; }
    std::string PidPath() const { return m_Folder + "/ser2net.pid"; }

    void End(int signal) {
        if (m_Pid <= 0) return;
        ::kill(m_Pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int status = 0;
        while (::waitpid(m_Pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_Pid, SIGKILL);
                ::waitpid(m_Pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_Pid = -1;
    }

    // The kernel's pick among its ephemeral ports, all above 2000-3000.
    static int FreePort() {
        const platform::posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no free port on 127.0.0.1");
        }
        const int port = ntohs(address.sin_port);
        if (port >= 2000 && port <= 3000) throw std::runtime_error("free port inside 2000-3000");
        return port;
    }

    // Looked up in the kernel's table rather than by connecting, which would
    // take the server's only connection.
    bool Listening() const {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        char wanted[32];
        std::snprintf(wanted, sizeof wanted, "0100007F:%04X", m_Port);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local == wanted && state == "0A") return true;
        }
        return false;
    }

    std::string m_Device;
    std::string m_Folder;
    int m_Port = 0;
    pid_t m_Pid = -1;
};

}  // namespace scftest
