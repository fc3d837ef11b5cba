// What may live here: a serial line at a device server, reached over TCP with
// the Telnet COM-PORT-OPTION. Reads and writes are non-blocking and carry data bytes
// only; the exchanges with the server (line settings, purge) wait for its
// answer within the port's timeout. Bytes a write queued go out by themselves,
// and the close waits for them. Safe to use from several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PlatformTypes.h"
#include "PosixLine.h"
#include "RemoteStream.h"
#include "RemoteUrl.h"
#include "TelnetSession.h"
#include "UniqueFd.h"

namespace platform::posix {

namespace telnet = remote::telnet;

class RemoteLine final : public Line {
public:
    using ComPortSettings = telnet::ComPortSettings;

    // Connects (over TLS, verified, for rfc2217+tls://), negotiates and
    // learns the line settings. Null with `error` set to the Win32 error code
    // of the failure.
    static std::unique_ptr<RemoteLine> Open(const remote::RemoteUrl& url, DWORD& error);
    // Waits, within kClosingWait, until every byte a write took is in the
    // socket and the server has closed its side after ours. A line left open
    // is closed so at the process's normal exit (ArrangeCloseAtExit).
    ~RemoteLine() override;
    RemoteLine(const RemoteLine&) = delete;
    RemoteLine& operator=(const RemoteLine&) = delete;

    // The data bytes moved without waiting, 0 when none can move now; `error`
    // is left 0, or set to EPIPE when the connection is gone.
    std::size_t Read(unsigned char* data, std::size_t size, int& error) override;
    std::size_t Write(const unsigned char* data, std::size_t size, int& error) override;
    int PollDescriptor() const override { return m_Socket.Get(); }
    bool HungUp() override { return Lost(); }
    // The line settings the server confirmed, the rest as a fresh port has them.
    DWORD GetState(DCB& dcb) override;
    DWORD SetState(const DCB& dcb) override;
    // The server's transmit buffer holds bytes already reported as written,
    // so a transmit purge stops at our own queue.
    DWORD Purge(const LinePurge& purge, ReceiveBuffer& input) override;
    DWORD QueuedOutput(DWORD& queued) override;
    DWORD Escape(DWORD function) override;
    DWORD ModemStatus(DWORD& status) override;
    // Data bytes that came in during an exchange and wait for the next Read.
    bool HasHeldData() override;
    // Our queue, and the socket's bytes a reset would throw away.
    bool ClosedAtExit() const override { return true; }

    // Each Win32 error code, ERROR_BROKEN_PIPE for a lost connection.
    DWORD Configure(const ComPortSettings& wanted);
    DWORD PurgeServerReceive();
    // One SET-CONTROL value; another value answered is a refusal.
    DWORD Control(std::uint8_t value);
    ComPortSettings Confirmed();
    void DiscardUnsent();
    // Drops the data bytes already taken in and not yet read.
    void DiscardHeld();
    // Bytes not yet handed to the network: ours and the socket's.
    DWORD UnsentBytes(DWORD& error);
    bool Lost();

private:
    RemoteLine(UniqueFd socket, std::unique_ptr<RemoteStream> stream, std::chrono::milliseconds timeout);
    DWORD Negotiate();
    // Sends what the socket takes now; false when the connection is gone.
    bool FlushLocked();
    bool HoldsUnsentLocked() const { return !m_Out.Empty() || m_Stream->Unsent() > 0; }
    // The pusher's thread: moves our queue on whenever it holds bytes, so
    // that they leave while the host leaves the port alone.
    void Push();
    // Marks the line lost once the server has left a segment of ours
    // unanswered for kLongestUnanswered, as seen in the pusher's rounds.
    void WatchLocked();
    void CloseGracefully();
    // One non-blocking receive, its data bytes kept for Read; false when the
    // connection is gone.
    bool ReceiveLocked(int& error);
    // Waits until `done` holds (checked under the mutex), the timeout passes
    // or the connection ends.
    template <typename Done>
    DWORD Await(Done done);

    const UniqueFd m_Socket;
    std::unique_ptr<RemoteStream> m_Stream;  // over m_Socket, used under m_Mutex; goes at the close
    const std::chrono::milliseconds m_Timeout;
    std::mutex m_ExchangeMutex;  // one exchange with the server at a time
    std::mutex m_Mutex;          // guards what follows
    telnet::Session m_Session;
    telnet::OutQueue m_Out;
    std::vector<std::uint8_t> m_Raw;
    std::vector<std::uint8_t> m_Held;
    std::size_t m_HeldStart = 0;
    bool m_Closed = false;
    // What the line control was last set to through this handle: none and
    // both lines on until then, as GetState reports them.
    std::atomic<std::uint8_t> m_Flow{telnet::kNoFlowControl};
    std::atomic<bool> m_DtrOn{true};
    std::atomic<bool> m_RtsOn{true};
    bool m_Closing = false;            // the pusher ends
    bool m_PusherAsleep = false;       // the pusher waits for a write, with no timeout
    bool m_Opened = false;             // Open succeeded: its close is one of ours
    std::condition_variable m_Queued;  // our queue took bytes, or the line closes
    std::chrono::steady_clock::time_point
        m_UnansweredSince;  // the pusher's: when a segment was first seen waiting
    std::thread m_Pusher;
};

}  // namespace platform::posix
