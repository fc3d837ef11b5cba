// A slow path to a remote port's server for the tests of what a close
// loses: a TCP relay with a small receive buffer that passes the client's
// bytes on slowly, and the device at the far end that counts what came.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "PtyPair.h"
#include "UniqueFd.h"

namespace scftest {

// A TCP relay on 127.0.0.1 in front of the server, with a receive buffer of
// 4 KiB, that passes the client's bytes on at about 100 KB/s until told to
// hurry; each side's close is passed on as a shutdown of the other.
class SlowRelay {
public:
    explicit SlowRelay(int serverPort) : m_ServerPort(serverPort) {
        m_Listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 4096;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!m_Listener.Valid() ||
            ::setsockopt(m_Listener.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
            ::bind(m_Listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_Listener.Get(), 1) != 0 ||
            ::getsockname(m_Listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the relay cannot listen");
        }
        m_Port = ntohs(address.sin_port);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~SlowRelay() {
        m_Stop = true;
        m_Thread.join();
    }
    SlowRelay(const SlowRelay&) = delete;
    SlowRelay& operator=(const SlowRelay&) = delete;

    int Port() const { return m_Port; }
    void Hurry() { m_Hurry = true; }

private:
    void Serve() {
        pollfd listening{m_Listener.Get(), POLLIN, 0};
        while (!m_Stop && ::poll(&listening, 1, 20) != 1) {
        }
        if (m_Stop) return;
        platform::posix::UniqueFd client(::accept4(m_Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        platform::posix::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(m_ServerPort));
        if (!client.Valid() || !server.Valid() ||
            ::connect(server.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        bool fromClient = true;
        bool fromServer = true;
        while (!m_Stop && (fromClient || fromServer)) {
            pollfd ends[2] = {{client.Get(), static_cast<short>(fromClient ? POLLIN : 0), 0},
                              {server.Get(), static_cast<short>(fromServer ? POLLIN : 0), 0}};
            if (::poll(ends, 2, 20) <= 0) continue;
            if (fromClient && ends[0].revents != 0) fromClient = Pass(client.Get(), server.Get(), !m_Hurry);
            if (fromServer && ends[1].revents != 0) fromServer = Pass(server.Get(), client.Get(), false);
        }
    }

    // One read passed on; false at the end of `from`, which `to` then learns.
    static bool Pass(int from, int to, bool slowly) {
        char chunk[1024];
        const ssize_t got = ::recv(from, chunk, sizeof chunk, 0);
        if (got <= 0) {
            ::shutdown(to, SHUT_WR);
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t sent = ::send(to, chunk + done, static_cast<std::size_t>(got - done), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            done += sent;
        }
        if (slowly) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    }

    const int m_ServerPort;
    platform::posix::UniqueFd m_Listener;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Hurry{false};
    std::thread m_Thread;
};

// The device at the far end: takes what the pty gives, counting it, and
// answers now and then, which the host never reads: a socket closed with
// unread input resets the connection.
class FarEnd {
public:
    explicit FarEnd(PtyPair& pty)
        : m_Thread([this, &pty] {
              char chunk[4096];
              std::size_t answered = 0;
              while (!m_Stop) {
                  const std::size_t got = pty.ReadSome(chunk, sizeof chunk, std::chrono::milliseconds(5));
                  std::lock_guard<std::mutex> lock(m_Mutex);
                  m_Got.append(chunk, got);
                  if (m_Got.size() - answered >= 16384) {
                      answered = m_Got.size();
                      pty.WriteAll("ok\r\n");
                  }
              }
          }) {}
    ~FarEnd() { Stop(); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    // What came, once `count` bytes did or `timeout` passed.
    std::string WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline && Got().size() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Got();
    }
    std::string Got() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Got;
    }
    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }

private:
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::string m_Got;
    std::thread m_Thread;
};

}  // namespace scftest
