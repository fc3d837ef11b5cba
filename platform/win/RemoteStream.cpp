// What may live here: the plain TCP stream of a remote port.
#include "RemoteStream.h"

#include <algorithm>
#include <climits>

namespace platform::win {

namespace {

// Winsock takes lengths as int, so a larger size is cut to INT_MAX rather than turning negative in
// the cast; the count handed back then covers only that part.
int Chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

TcpStream::~TcpStream() { ::closesocket(m_Socket); }

RemoteStream::Status TcpStream::Send(const std::uint8_t* data, std::size_t size, std::size_t& sent,
                                     int& error) {
    sent = 0;
    error = 0;
    const int result = ::send(m_Socket, reinterpret_cast<const char*>(data), Chunk(size), 0);
    // Zero is no error here and reports Moved with sent at 0, whereas Receive takes zero as the
    // peer's orderly end.
    if (result >= 0) {
        sent = static_cast<std::size_t>(result);
        return Status::Moved;
    }
    error = ::WSAGetLastError();
    // A full socket buffer is no failure, yet error still holds WSAEWOULDBLOCK then, so the status
    // decides, not error.
    return error == WSAEWOULDBLOCK ? Status::WouldBlock : Status::Failed;
}

RemoteStream::Status TcpStream::Receive(std::uint8_t* data, std::size_t size, std::size_t& got, int& error) {
    got = 0;
    error = 0;
    const int result = ::recv(m_Socket, reinterpret_cast<char*>(data), Chunk(size), 0);
    if (result > 0) {
        got = static_cast<std::size_t>(result);
        return Status::Moved;
    }
    if (result == 0) return Status::Closed;
    error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK ? Status::WouldBlock : Status::Failed;
}

}  // namespace platform::win
