// A small RFC 2217 server for tests, on 127.0.0.1, that can misbehave the
// way a real one might: refuse the option, never answer, answer with another
// value, hang up, send unknown options, or split everything into single bytes.
// It serves one connection and stops by itself within its lifetime bound.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "UniqueFd.h"

namespace scftest {

class FakeServer {
public:
    struct Behaviour {
        std::string m_Greeting;        // sent first, as raw bytes
        bool m_Agree = true;           // DO, else DONT, for the COM-PORT-OPTION
        bool m_HangUpOnOffer = false;  // closes instead of answering the offer
        bool m_Answer = true;          // answers each request
        bool m_ByteByByte = false;     // every send one byte at a time
        std::uint32_t m_BaudRateInForce = 9600;
        // Raw bytes sent in the same send as a purge's answer, before and after it.
        std::string m_BeforePurgeAnswer;
        std::string m_AfterPurgeAnswer;
        // Raw bytes sent in a segment of their own, a little before a purge's answer.
        std::string m_SegmentBeforePurgeAnswer;
        // Raw bytes sent just before the answer to a baud rate asked for (not to the query).
        std::string m_BeforeBaudRateAnswer;
        // The value answered to a request; by default the one asked for, or
        // the one in force for 0.
        std::function<std::uint32_t(std::uint8_t command, std::uint32_t value)> m_AnswerWith;
        // A command (SET-CONTROL, say) whose requests are recorded and never answered.
        std::uint8_t m_NeverAnswer = 0;
    };

    // On 127.0.0.1, or on ::1 with `ipv6`.
    explicit FakeServer(Behaviour behaviour, bool ipv6 = false,
                        std::chrono::seconds lifetime = std::chrono::seconds(10))
        : m_Behaviour(std::move(behaviour)) {
        sockaddr_in6 address{};
        socklen_t length = 0;
        if (ipv6) {
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        m_Listener.Reset(::socket(address.sin6_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int listener = m_Listener.Get();
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on the loopback address");
        }
        m_Port = ntohs(address.sin6_port);  // at the same place in both families
        m_Thread = std::thread([this, lifetime] { Serve(std::chrono::steady_clock::now() + lifetime); });
    }

    ~FakeServer() {
        m_Stop = true;
        m_Thread.join();
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int Port() const { return m_Port; }
    std::string Url(const std::string& options = "?timeout=1") const {
        return "rfc2217://127.0.0.1:" + std::to_string(m_Port) + options;
    }

    // Raw bytes for the client, e.g. data with its IAC doubled, or commands.
    void SendRaw(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ToSend += bytes;
    }
    // The client's data bytes, unescaped, and its requests as "command:value" lines.
    std::string Data() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Data;
    }
    std::string Requests() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }
    // Every COM-PORT-OPTION request of `command` as its bytes came, IAC SB to IAC SE.
    std::vector<std::string> RawRequests(std::uint8_t command) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> raw;
        for (const std::string& request : m_Raw) {
            if (request.size() > 3 && static_cast<std::uint8_t>(request[3]) == command)
                raw.push_back(request);
        }
        return raw;
    }
    // From now on the server reads nothing more, so that the client's bytes pile up.
    void StopReading() { m_Deaf = true; }
    void ResumeReading() { m_Deaf = false; }
    // Closes the connection once what SendRaw queued has gone.
    void HangUp() { m_HangUp = true; }
    // Bytes the client sent that wait, unread, in the server's socket; -1 before a client came.
    int Unread() {
        int unread = -1;
        const int client = m_Client.load();
        if (client >= 0 && ::ioctl(client, FIONREAD, &unread) != 0) unread = -1;
        return unread;
    }

private:
    void Serve(std::chrono::steady_clock::time_point deadline) {
        pollfd wait{m_Listener.Get(), POLLIN, 0};
        while (!m_Stop && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&wait, 1, 20) == 1) break;
        }
        if (m_Stop || wait.revents == 0) return;
        platform::posix::UniqueFd client(::accept4(m_Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.Valid()) return;
        const int fd = client.Get();
        m_Client = fd;
        Send(fd, m_Behaviour.m_Greeting);
        bool open = true;
        while (open && !m_Stop && std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                std::string pending;
                pending.swap(m_ToSend);
                Send(fd, pending);
            }
            if (m_HangUp) break;
            if (m_Deaf) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 10) != 1) continue;
            unsigned char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            for (ssize_t index = 0; index < got && open; ++index) open = Take(fd, buffer[index]);
        }
        m_Client = -1;
    }

    void Send(int fd, const std::string& bytes) {
        if (!m_Behaviour.m_ByteByByte) {
            if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            return;
        }
        for (const char byte : bytes) {
            ::send(fd, &byte, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // The client's stream, one byte at a time; false to hang up.
    bool Take(int fd, unsigned char byte) {
        constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253, kDont = 254;
        switch (m_State) {
            case 0:
                if (byte == kIac) {
                    m_State = 1;
                } else {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Data.push_back(static_cast<char>(byte));
                }
                return true;
            case 1:
                if (byte == kIac) {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Data.push_back(static_cast<char>(byte));
                    m_State = 0;
                } else if (byte == kSb) {
                    m_Sub.clear();
                    m_RawSub = std::string{static_cast<char>(kIac), static_cast<char>(kSb)};
                    m_State = 3;
                } else {
                    m_Verb = byte;
                    m_State = byte >= kWill ? 2 : 0;
                }
                return true;
            case 2:
                m_State = 0;
                if (m_Verb == kWill && byte == 44) {
                    if (m_Behaviour.m_HangUpOnOffer) return false;
                    Send(fd, std::string{static_cast<char>(kIac),
                                         static_cast<char>(m_Behaviour.m_Agree ? kDo : kDont),
                                         static_cast<char>(44)});
                }
                return true;
            case 3:
                m_RawSub.push_back(static_cast<char>(byte));
                if (byte == kIac) {
                    m_State = 4;
                } else {
                    m_Sub.push_back(static_cast<char>(byte));
                }
                return true;
            default:
                m_RawSub.push_back(static_cast<char>(byte));
                m_State = byte == kIac ? 3 : 0;
                if (byte == kIac) m_Sub.push_back(static_cast<char>(byte));
                if (byte == kSe) Answer(fd);
                return true;
        }
    }

    void Answer(int fd) {
        if (m_Sub.size() < 3 || static_cast<unsigned char>(m_Sub[0]) != 44) return;
        const auto command = static_cast<std::uint8_t>(m_Sub[1]);
        std::uint32_t value = 0;
        for (std::size_t index = 2; index < m_Sub.size(); ++index) {
            value = (value << 8) | static_cast<unsigned char>(m_Sub[index]);
        }
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requests += std::to_string(command) + ":" + std::to_string(value) + "\n";
            m_Raw.push_back(m_RawSub);
        }
        if (!m_Behaviour.m_Answer || command == m_Behaviour.m_NeverAnswer) return;
        std::uint32_t answer = value;
        if (m_Behaviour.m_AnswerWith) {
            answer = m_Behaviour.m_AnswerWith(command, value);
        } else if (value == 0) {
            answer = command == 1 ? m_Behaviour.m_BaudRateInForce : command == 2 ? 8 : 1;
        }
        std::string reply{static_cast<char>(255), static_cast<char>(250), static_cast<char>(44),
                          static_cast<char>(command + 100)};
        for (std::size_t index = m_Sub.size() - 2; index-- > 0;) {
            reply.push_back(static_cast<char>(answer >> (8 * index)));
            if (static_cast<unsigned char>(reply.back()) == 255) reply.push_back(static_cast<char>(255));
        }
        reply += std::string{static_cast<char>(255), static_cast<char>(240)};
        if (command == 12 && !m_Behaviour.m_SegmentBeforePurgeAnswer.empty()) {
            Send(fd, m_Behaviour.m_SegmentBeforePurgeAnswer);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (command == 12) reply = m_Behaviour.m_BeforePurgeAnswer + reply + m_Behaviour.m_AfterPurgeAnswer;
        if (command == 1 && value != 0) reply = m_Behaviour.m_BeforeBaudRateAnswer + reply;
        Send(fd, reply);
    }

    Behaviour m_Behaviour;
    platform::posix::UniqueFd m_Listener;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Deaf{false};
    std::atomic<bool> m_HangUp{false};
    std::atomic<int> m_Client{-1};
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::string m_ToSend;
    std::string m_Data;
    std::string m_Requests;
    int m_State = 0;
    unsigned char m_Verb = 0;
    std::string m_Sub;
    std::string m_RawSub;
    std::vector<std::string> m_Raw;
};

}  // namespace scftest
