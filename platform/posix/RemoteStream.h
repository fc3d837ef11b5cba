// What may live here: the byte stream a remote line's Telnet session rides
// on, above the connected socket: clear TCP, or TLS (TlsStream.h). The line
// owns the socket; a stream only moves bytes over it, never waiting.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "PlatformTypes.h"

namespace platform::posix {

class RemoteStream {
public:
    virtual ~RemoteStream() = default;
    // As send(2) and recv(2) on a non-blocking socket: the count, 0 at the
    // end of the stream (Receive), or -1 with errno set (EAGAIN when nothing
    // can move now).
    virtual ssize_t Send(const std::uint8_t* data, std::size_t size) = 0;
    virtual ssize_t Receive(std::uint8_t* data, std::size_t size) = 0;
    // Moves on bytes Send took but could not hand to the socket yet; false
    // when the connection is gone.
    virtual bool Flush() { return true; }
    // Bytes Send took that the socket has not yet.
    virtual std::size_t Unsent() const { return 0; }
    // True when a Receive smaller than what arrived would leave bytes inside
    // the stream, where polling the socket cannot see them.
    virtual bool ReceivesWhole() const { return false; }
    // Why the stream ended, when it was its own protocol's doing: a Win32
    // error code, ERROR_SUCCESS otherwise.
    virtual DWORD Failure() const { return ERROR_SUCCESS; }
};

}  // namespace platform::posix
