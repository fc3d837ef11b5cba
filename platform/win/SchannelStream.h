// What may live here: the client's side of TLS for a remote port on Windows,
// over Schannel (SSPI): the trust and the client certificate a port string
// names, the handshake, our own verification of the server's chain and name,
// and the records the Telnet session rides in. SSPI's and CryptoAPI's headers
// stay in SchannelStream.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "RemoteStream.h"
#include "RemoteUrl.h"

namespace platform::win {

class SchannelStream final : public RemoteStream {
public:
    // The files of `url` read and checked, before any connection: null with
    // `error` set (CRYPT_E_FILE_ERROR, ERROR_INVALID_DATA, ERROR_INVALID_NAME,
    // SEC_E_NO_CREDENTIALS, ERROR_NOT_ENOUGH_MEMORY).
    static std::unique_ptr<SchannelStream> Prepare(const remote::RemoteUrl& url, DWORD& error);
    ~SchannelStream() override;
    SchannelStream(const SchannelStream&) = delete;
    SchannelStream& operator=(const SchannelStream&) = delete;

    // Takes the connected non-blocking socket, closed with the stream.
    void Attach(SOCKET socket) { m_Socket = socket; }

    // The handshake until `deadline`. ERROR_SUCCESS only once the server's
    // chain and its name or address are verified; nothing else is sent before.
    // A TLS server waits for the client, while a clear one (Telnet) speaks at
    // once: bytes within about a `roundTrip` of the connect mean a server that
    // speaks no TLS, and it is sent nothing, not even the client's hello.
    DWORD Handshake(std::chrono::steady_clock::duration roundTrip,
                    std::chrono::steady_clock::time_point deadline);

    // One call encrypts all it is given, a record per 16 KiB, and sends them
    // at once; the bytes count as sent once they are in records. Records the
    // socket did not take yet are kept and go first at the next call, which
    // gives WouldBlock while they cannot.
    Status Send(const std::uint8_t* data, std::size_t size, std::size_t& sent, int& error) override;
    Status Receive(std::uint8_t* data, std::size_t size, std::size_t& got, int& error) override;
    SOCKET Socket() const override { return m_Socket; }
    bool HoldsUnsent() const override { return m_OutSent < m_Out.size(); }
    void EndSession() override;

    // Why a session the server broke off ended, in TLS's terms; ERROR_SUCCESS
    // when nothing in TLS went wrong, so that a timeout or a loss keeps its
    // own cause.
    DWORD Failure() const;

    // Schannel's and CryptoAPI's handles, in SchannelStream.cpp.
    struct Context;

private:
    explicit SchannelStream(std::unique_ptr<Context> context);
    DWORD Credentials();
    DWORD Negotiate(std::chrono::steady_clock::time_point deadline);
    // The protocol and the server, as soon as each is known; `done`: the
    // handshake ended, `answering`: Schannel has something to send.
    DWORD Judge(bool done, bool answering, bool& verified);
    // Sends what m_Out holds from m_OutSent; false with `error` on a failure.
    bool Flush(int& error);
    // Decrypts the records m_In holds into m_Plain; false when the stream ended or failed.
    bool Decrypt(Status& end, int& error);

    std::unique_ptr<Context> m_Context;
    SOCKET m_Socket = INVALID_SOCKET;
    std::vector<std::uint8_t> m_Out;  // encrypted records not yet taken by the socket
    std::size_t m_OutSent = 0;
    std::vector<std::uint8_t> m_In;     // received, not yet decrypted
    std::vector<std::uint8_t> m_Plain;  // decrypted, not yet given
    std::size_t m_PlainTaken = 0;
    bool m_Ended = false;
    bool m_ReceivedAny = false;
    bool m_CertificateAsked = false;  // the server asked for a client certificate
    // Set by the port's thread, read by the open that waits on it.
    std::atomic<DWORD> m_Failure{ERROR_SUCCESS};
};

}  // namespace platform::win
