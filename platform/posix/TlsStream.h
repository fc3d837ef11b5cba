// What may live here: the client's side of TLS for a remote port, over
// OpenSSL: the trust and the client certificate a port string names, the
// handshake with its verification, and the records the Telnet session rides
// in. OpenSSL's own headers stay in TlsStream.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "PlatformTypes.h"
#include "RemoteStream.h"
#include "RemoteUrl.h"

namespace platform::posix {

class TlsStream final : public RemoteStream {
public:
    // The files of `url` read and checked, before any connection: null with
    // `error` set (CRYPT_E_FILE_ERROR, ERROR_INVALID_DATA, SEC_E_NO_CREDENTIALS,
    // ERROR_NOT_ENOUGH_MEMORY).
    static std::unique_ptr<TlsStream> Prepare(const remote::RemoteUrl& url, DWORD& error);
    // OpenSSL set up for the process, its exit handler with it, so that the
    // handler runs after a close at exit registered later, which may still
    // end a session. A failure shows again at Prepare, which a clear port
    // never calls.
    static void StartLibrary();
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // The handshake over the connected non-blocking socket `fd`, which stays
    // the caller's, until `deadline`. ERROR_SUCCESS only once the server's
    // chain and its name or address are verified; nothing else is sent before.
    // A TLS server waits for the client, while a clear one (Telnet) speaks at
    // once: bytes within about a `roundTrip` of the connect mean a server that
    // speaks no TLS, and it is sent nothing, not even the client's hello.
    DWORD Handshake(int fd, std::chrono::steady_clock::duration roundTrip,
                    std::chrono::steady_clock::time_point deadline);

    ssize_t Send(const std::uint8_t* data, std::size_t size) override;
    ssize_t Receive(std::uint8_t* data, std::size_t size) override;
    bool Flush() override;
    std::size_t Unsent() const override { return m_RetrySize; }
    bool ReceivesWhole() const override { return true; }
    DWORD Failure() const override;

private:
    struct Context;
    explicit TlsStream(std::unique_ptr<Context> context);
    // Sends the record a refused SSL_write holds, with the same bytes.
    bool RetryWrite();
    // An SSL call's result as send(2) gives it; a fatal one is kept as the failure.
    ssize_t Outcome(int result);
    // The failure a TLS error means, the server's view of our certificate first.
    DWORD SessionError(unsigned long error) const;
    // SEC_E_CERT_UNKNOWN when the server refused the certificate given,
    // SEC_E_ILLEGAL_MESSAGE when it wanted one and none was given.
    DWORD ClientCertificateError() const;

    std::unique_ptr<Context> m_Context;
    // A write the socket refused mid-record: OpenSSL wants it again, byte for byte.
    std::unique_ptr<std::uint8_t[]> m_Retry;
    std::size_t m_RetrySize = 0;
    DWORD m_Failure = ERROR_SUCCESS;
    bool m_Ended = false;  // the server ended the session: close_notify or a close
};

}  // namespace platform::posix
