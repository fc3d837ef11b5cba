// What may live here: the byte stream under a remote port's Telnet session,
// as the port's engine sees it: non-blocking sends and receives on a
// connected socket, and the socket the engine waits on. A plain TCP stream
// is one kind; a stream that encrypts on the same socket plugs in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "WinsockHeader.h"

namespace platform::win {

class RemoteStream {
public:
    enum class Status : std::uint8_t {
        Moved,       // some bytes moved: the count says how many
        WouldBlock,  // none can move now
        Closed,      // the peer ended the stream in order
        Failed,      // the stream broke: the Winsock code says why
    };

    virtual ~RemoteStream() = default;
    virtual Status Send(const std::uint8_t* data, std::size_t size, std::size_t& sent, int& error) = 0;
    virtual Status Receive(std::uint8_t* data, std::size_t size, std::size_t& got, int& error) = 0;
    // The connected socket, for readiness: the engine waits on its events.
    virtual SOCKET Socket() const = 0;
    // Bytes a Send took but the socket has not yet (a record made, not yet
    // sent): the engine calls Send again, with nothing new if need be, until
    // they went.
    virtual bool HoldsUnsent() const { return false; }
    // Tells the server the session ends on purpose, before the socket's
    // sending side is shut (TLS's closing alert; nothing for clear TCP).
    virtual void EndSession() {}
};

// Bytes as they are, on a connected socket it owns and closes.
class TcpStream final : public RemoteStream {
public:
    explicit TcpStream(SOCKET socket) : m_Socket(socket) {}
    ~TcpStream() override;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    Status Send(const std::uint8_t* data, std::size_t size, std::size_t& sent, int& error) override;
    Status Receive(std::uint8_t* data, std::size_t size, std::size_t& got, int& error) override;
    SOCKET Socket() const override { return m_Socket; }

private:
    const SOCKET m_Socket;
};

}  // namespace platform::win
