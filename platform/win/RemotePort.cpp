// What may live here: a remote port's engine on Windows: the connect with
// its socket options, the negotiation and the exchanges with the server, and
// the thread that moves bytes and completes the pending operations.
#include "RemotePort.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "ComPortMapping.h"
#include "RemoteHandles.h"
#include "ReopenAfterClose.h"
#include "SchannelStream.h"
#include "WinsockErrors.h"
#include "WinsockHeader.h"

namespace platform::win {

namespace {

using Clock = RemotePort::Clock;
using remote::telnet::ComPort;
using remote::telnet::ComPortSettings;

constexpr ULONG_PTR kStatusPending = 0x103;  // STATUS_PENDING, as kernel32 marks a record
constexpr std::size_t kReceiveChunk = 65536;
// Our own queue of unsent bytes; a write waits while it is full.
constexpr std::size_t kLongestUnsent = 65536;
// The input queue, as a COM driver's: the stream is not read while it is full.
constexpr std::size_t kInputQueue = 65536;
constexpr DWORD kAllPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// EscapeCommFunction's RESETDEV, between SETDTR and SETBREAK: a printer's, not a serial port's.
constexpr DWORD kResetDevice = 7;
constexpr DWORD kAllEventMask = 0x1FFF;  // EV_RXCHAR up to EV_EVENT2
// A pulled cable is noticed within about this long, idle or sending.
constexpr ULONG kKeepIdleMs = 10000;
constexpr ULONG kKeepIntervalMs = 5000;
// TCP_MAXRT, which MinGW's headers lack: the longest a send is retransmitted, in seconds.
constexpr int kTcpMaxRt = 5;
constexpr DWORD kLongestRetransmitSeconds = 30;
// The longest a close waits for our queue to leave and for the server to
// close its side, as a terminal's close waits for its output.
constexpr std::chrono::seconds kClosingWait{30};

}  // namespace

// WSAStartup for as long as a port is open, matched by one WSACleanup:
// Winsock counts them, so a host that uses it too is not disturbed.
class WinsockUse {
public:
    static std::unique_ptr<WinsockUse> Start(DWORD& error) {
        WSADATA data{};
        const int result = ::WSAStartup(MAKEWORD(2, 2), &data);
        if (result != 0) {
            error = Win32ErrorFromWinsock(result);
            return nullptr;
        }
        std::unique_ptr<WinsockUse> use(new (std::nothrow) WinsockUse);
        if (!use) {
            ::WSACleanup();
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        return use;
    }
    ~WinsockUse() { ::WSACleanup(); }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;

private:
    WinsockUse() = default;
};

namespace {

// A kernel object this file made, closed when an early return leaves it.
class KernelEvent {
public:
    explicit KernelEvent(bool manualReset) : m_Handle(::CreateEventA(nullptr, manualReset, FALSE, nullptr)) {}
    ~KernelEvent() {
        if (m_Handle) ::CloseHandle(m_Handle);
    }
    KernelEvent(const KernelEvent&) = delete;
    KernelEvent& operator=(const KernelEvent&) = delete;
    HANDLE Get() const { return m_Handle; }
    HANDLE Release() { return std::exchange(m_Handle, nullptr); }

private:
    HANDLE m_Handle;
};

DWORD MillisecondsUntil(Clock::time_point now, Clock::time_point until) {
    if (until == Clock::time_point::max()) return INFINITE;
    if (until <= now) return 0;
    // Rounded up: a wait that ended early would go round again for nothing.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<DWORD>(std::min<decltype(ms)>(ms, INFINITE - 1));
}

// A connected socket, or INVALID_SOCKET with `error` set.
SOCKET ConnectOne(const addrinfo& address, Clock::time_point deadline, DWORD& error) {
    SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket == INVALID_SOCKET) {
        error = Win32ErrorFromWinsock(::WSAGetLastError());
        return socket;
    }
    u_long nonBlocking = 1;
    int result = ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 ? 0 : ::WSAGetLastError();
    if (result == 0 && ::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        result = ::WSAGetLastError();
    }
    if (result == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        const DWORD ms = MillisecondsUntil(Clock::now(), deadline);
        timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, &failed, &wait);
        int length = sizeof result;
        if (ready == 0) {
            result = WSAETIMEDOUT;
        } else if (ready < 0 || ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result),
                                             &length) != 0) {
            result = ::WSAGetLastError();
        }
    }
    if (result != 0) {
        ::closesocket(socket);
        error = OpenErrorFromWinsock(RemoteStep::Connect, result);
        return INVALID_SOCKET;
    }
    return socket;
}

SOCKET Connect(const remote::RemoteUrl& url, DWORD& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(url.m_Host.c_str(), url.m_Port.c_str(), &hints, &found);
    if (lookup != 0) {
        error = OpenErrorFromWinsock(RemoteStep::Resolve, lookup);
        return INVALID_SOCKET;
    }
    const Clock::time_point deadline = Clock::now() + url.m_Timeout;
    SOCKET socket = INVALID_SOCKET;
    error = ERROR_BAD_NETPATH;
    // The first address that answers; a refusal of one does not stop the next.
    for (addrinfo* address = found; address && socket == INVALID_SOCKET && Clock::now() < deadline;
         address = address->ai_next) {
        socket = ConnectOne(*address, deadline, error);
    }
    ::freeaddrinfo(found);
    if (socket == INVALID_SOCKET && Clock::now() >= deadline) error = ERROR_SEM_TIMEOUT;
    return socket;
}

DWORD SetSocketOptions(SOCKET socket) {
    const BOOL on = TRUE;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        return Win32ErrorFromWinsock(::WSAGetLastError());
    }
    tcp_keepalive keepAlive{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    if (::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr,
                   nullptr) != 0) {
        return Win32ErrorFromWinsock(::WSAGetLastError());
    }
    // Bounds a send to a server that has gone without a word. Not every
    // system takes it (Wine refuses it with WSAENOPROTOOPT); keepalive still
    // notices a silent peer there.
    const DWORD longest = kLongestRetransmitSeconds;
    ::setsockopt(socket, IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&longest), sizeof longest);
    return ERROR_SUCCESS;
}

}  // namespace

std::unique_ptr<RemotePort> RemotePort::Open(const char* text, DWORD& error) {
    remote::RemoteUrl url;
    if (!remote::ParseRemoteUrl(text, url)) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::unique_ptr<WinsockUse> winsock = WinsockUse::Start(error);
    if (!winsock) return nullptr;
    // A TLS port's files are read before the server is reached.
    std::unique_ptr<SchannelStream> tls = url.m_Tls ? SchannelStream::Prepare(url, error) : nullptr;
    if (url.m_Tls && !tls) return nullptr;
    const Clock::time_point start = Clock::now();
    const SOCKET socket = Connect(url, error);
    if (socket == INVALID_SOCKET) return nullptr;
    const Clock::duration roundTrip = Clock::now() - start;
    std::unique_ptr<RemoteStream> stream;
    const SchannelStream* secure = tls.get();
    if (tls) {
        tls->Attach(socket);
    } else {
        stream.reset(new (std::nothrow) TcpStream(socket));
        if (!stream) {
            ::closesocket(socket);
            error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
    }
    error = SetSocketOptions(socket);
    if (error != ERROR_SUCCESS) return nullptr;
    if (tls) {
        // Not one byte of the Telnet session before the server is verified.
        error = tls->Handshake(roundTrip, Clock::now() + url.m_Timeout);
        if (error != ERROR_SUCCESS) return nullptr;
        stream = std::move(tls);
    }
    KernelEvent socketEvent(true);
    KernelEvent wake(false);
    KernelEvent signal(true);
    if (!socketEvent.Get() || !wake.Get() || !signal.Get()) {
        error = ::GetLastError();
        return nullptr;
    }
    if (::WSAEventSelect(socket, socketEvent.Get(), FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        error = Win32ErrorFromWinsock(::WSAGetLastError());
        return nullptr;
    }
    std::unique_ptr<RemotePort> port(new (std::nothrow) RemotePort(
        std::move(winsock), std::move(stream), socketEvent.Get(), wake.Get(), signal.Get(), url.m_Timeout));
    if (!port) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    socketEvent.Release();
    wake.Release();
    signal.Release();
    try {
        port->m_Thread = std::thread([raw = port.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    error = port->Negotiate();
    // A session TLS ended says why in TLS's terms.
    if (error != ERROR_SUCCESS && secure && secure->Failure() != ERROR_SUCCESS) error = secure->Failure();
    if (error != ERROR_SUCCESS) {
        // Nothing of the host's is queued: the port closes without waiting on the server.
        std::lock_guard<std::mutex> lock(port->m_Mutex);
        port->m_Closed = true;
    }
    if (error != ERROR_SUCCESS) port.reset();
    if (port) port->m_Opened = true;
    return port;
}

RemotePort::RemotePort(std::unique_ptr<WinsockUse> winsock, std::unique_ptr<RemoteStream> stream,
                       HANDLE socketEvent, HANDLE wake, HANDLE signal, std::chrono::milliseconds timeout)
    : m_Winsock(std::move(winsock)),
      m_Stream(std::move(stream)),
      m_SocketEvent(socketEvent),
      m_Wake(wake),
      m_Signal(signal),
      m_Timeout(timeout),
      m_Raw(kReceiveChunk),
      m_Decoded(kReceiveChunk),
      m_InputLimit(kInputQueue) {}

RemotePort::~RemotePort() {
    Shutdown();
    m_Stream.reset();
    if (m_Opened) remote::NoteRemoteClose();
    ::CloseHandle(m_SocketEvent);
    ::CloseHandle(m_Wake);
    ::CloseHandle(m_Signal);
}

void RemotePort::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Stopping) {
            m_Stopping = true;
            m_ClosingUntil = Clock::now() + kClosingWait;
            AbortLocked(nullptr, true, true, Ending::Aborted);
            // An exchange waiting for the server gives up.
            ChangedLocked();
        }
    }
    Wake();
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) {
        // The thread sends what is queued first.
        m_Thread.join();
        CloseGracefully();
    }
}

namespace {

// Reads and drops what the server sends; false once it has closed its side
// (or the connection failed). A socket closed with unread input resets the
// connection, and a reset throws away what the socket still holds to send.
bool DropInput(SOCKET socket) {
    char scratch[4096];
    for (;;) {
        const int got = ::recv(socket, scratch, sizeof scratch, 0);
        if (got > 0) continue;
        return got < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK;
    }
}

}  // namespace

// Once the thread has sent what was ours: the sending side shut, then the
// server's close awaited, for the port's timeout at most, since a server may
// keep its side open.
void RemotePort::CloseGracefully() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Lost || m_Closed || !m_Stream) return;
    m_Closed = true;
    const SOCKET socket = m_Stream->Socket();
    const Clock::time_point until = std::min(m_ClosingUntil, Clock::now() + m_Timeout);
    lock.unlock();
    m_Stream->EndSession();
    ::shutdown(socket, SD_SEND);
    while (DropInput(socket)) {
        const DWORD ms = MillisecondsUntil(Clock::now(), until);
        if (ms == 0) return;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
        ::select(0, &readable, nullptr, nullptr, &wait);
    }
}

// ExitProcess (Windows and Wine alike) ends every other thread wherever it
// is, then calls DllMain under the loader lock: the engine's thread is gone,
// and what it left undone is done here, by the same loop and the same close.
// The port's lock is only tried, since a thread killed holding it never lets
// it go; a thread killed inside a stream call may have sent part of its bytes
// or half changed the TLS state, which no one can tell, so that port too is
// left as the exit finds it, losing what it held as before. The callers' own
// operations are dropped untouched: their threads, and maybe their records,
// are gone, and what a write took is in our queue.
bool RemotePort::DrainAtExit() {
    // The engine's thread is not raced: the system has ended it once its handle is signalled.
    constexpr DWORD kThreadEndWaitMs = 100;
    if (m_Thread.joinable() && ::WaitForSingleObject(::pthread_gethandle(m_Thread.native_handle()),
                                                     kThreadEndWaitMs) != WAIT_OBJECT_0) {
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(m_Mutex, std::try_to_lock);
        if (!lock.owns_lock() || m_SendInProgress || m_ReceiveInProgress || m_Closed || !m_Stream)
            return false;
        m_AtExit = true;
        m_Reads.clear();
        m_Writes.clear();
        if (!m_Stopping) {
            m_Stopping = true;
            m_ClosingUntil = Clock::now() + kClosingWait;
        }
    }
    Run();
    CloseGracefully();
    // The rest (the stream's memory, the events, Winsock's count) is the system's to reclaim.
    ::closesocket(m_Stream->Socket());
    return true;
}

BOOL RemotePort::Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

void RemotePort::Wake() { ::SetEvent(m_Wake); }

void RemotePort::SignalLocked(HANDLE event) {
    const std::uint64_t changes = EventChanges();
    if (event == m_KnownSet && changes == m_KnownSetAt) return;
    ::SetEvent(event);
    m_KnownSet = event;
    m_KnownSetAt = changes;
}

void RemotePort::UnsignalLocked(HANDLE event) {
    // Counted as any reset is, so that another port that set this event last sets it again.
    NoteEventChange();
    ::ResetEvent(event);
    NoteEventChange();
    if (event == m_KnownSet) m_KnownSet = nullptr;
}

// ---- the engine's thread ----

void RemotePort::Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stopping || !DrainedLocked()) {
        m_FlushScheduled = false;
        FeedWritesLocked();
        const bool sent = SendStep(lock);
        const bool received = ReceiveStep(lock);
        FeedWritesLocked();
        const Clock::time_point now = Clock::now();
        ServeReadsLocked(now);
        EndWritesLocked(now);
        // Nobody takes input at the close: the server must not be held up sending.
        if (m_Stopping) m_Input.clear();
        // While bytes move, round again at once.
        if (sent || received) continue;
        const DWORD wait = MillisecondsUntil(Clock::now(), NextDeadlineLocked());
        lock.unlock();
        HANDLE waits[2] = {m_SocketEvent, m_Wake};
        const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, wait);
        WSANETWORKEVENTS events{};
        // Resets the socket's event; FD_READ comes again only after a recv.
        if (woke == WAIT_OBJECT_0) ::WSAEnumNetworkEvents(m_Stream->Socket(), m_SocketEvent, &events);
        lock.lock();
        if ((events.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0) m_ReceiveDue = true;
        if ((events.lNetworkEvents & (FD_WRITE | FD_CLOSE)) != 0) m_SendBlocked = false;
    }
}

Clock::time_point RemotePort::NextDeadlineLocked() const {
    Clock::time_point next = Clock::time_point::max();
    for (const Operation& operation : m_Reads) {
        next = std::min(next, operation.m_TotalDeadline);
        if (operation.m_Interval > Clock::duration::zero() && operation.m_Done > 0) {
            next = std::min(next, operation.m_LastByte + operation.m_Interval);
        }
    }
    for (const Operation& operation : m_Writes) next = std::min(next, operation.m_TotalDeadline);
    return m_Stopping ? std::min(next, m_ClosingUntil) : next;
}

bool RemotePort::DrainedLocked() const {
    return m_Lost || (m_Out.Empty() && !m_Stream->HoldsUnsent()) || Clock::now() >= m_ClosingUntil;
}

bool RemotePort::SendStep(std::unique_lock<std::mutex>& lock) {
    if (m_Lost || m_SendBlocked || (m_Out.Empty() && !m_Stream->HoldsUnsent())) return false;
    // Everything queued since the last send goes in one: under Wine a send
    // costs far more than a byte. The bytes stay queued, and so counted and
    // purged as unsent, until the socket has taken them.
    std::size_t size = 0;
    const std::uint8_t* front = m_Out.Front(size);
    m_Sending.assign(front, front + std::min(size, kLongestUnsent));
    m_SendInProgress = true;
    lock.unlock();
    std::size_t sent = 0;
    int error = 0;
    const RemoteStream::Status status = m_Stream->Send(m_Sending.data(), m_Sending.size(), sent, error);
    lock.lock();
    m_SendInProgress = false;
    ChangedLocked();
    if (status == RemoteStream::Status::WouldBlock) {
        m_SendBlocked = true;
        return false;
    }
    // A call with nothing new only sends on what the stream held.
    if (status != RemoteStream::Status::Moved || (sent == 0 && !m_Sending.empty())) {
        LoseLocked();
        return false;
    }
    m_Out.Consume(sent);
    return true;
}

bool RemotePort::ReceiveStep(std::unique_lock<std::mutex>& lock) {
    if (m_Lost || !m_ReceiveDue || m_Input.size() >= m_InputLimit) return false;
    // A Telnet stream never decodes to more data bytes than it carries, and
    // only this thread adds to the queue.
    const std::size_t room = std::min(m_InputLimit - m_Input.size(), m_Raw.size());
    m_ReceiveInProgress = true;
    lock.unlock();
    std::size_t got = 0;
    int error = 0;
    const RemoteStream::Status status = m_Stream->Receive(m_Raw.data(), room, got, error);
    lock.lock();
    m_ReceiveInProgress = false;
    if (status == RemoteStream::Status::WouldBlock) {
        m_ReceiveDue = false;
        return false;
    }
    if (status != RemoteStream::Status::Moved) {
        LoseLocked();
        return false;
    }
    const std::uint32_t purges = m_Session.AnswerCount(ComPort::PurgeData);
    const std::size_t data = m_Session.Receive(m_Raw.data(), got, m_Decoded.data(), m_Out);
    std::size_t keepFrom = 0;
    if (m_Session.AnswerCount(ComPort::PurgeData) != purges) {
        // What came before the server's purge answer is what the purge was for.
        m_Input.clear();
        keepFrom = m_Session.DataBeforePurgeAnswer();
    }
    m_Input.insert(m_Input.end(), m_Decoded.begin() + static_cast<std::ptrdiff_t>(keepFrom),
                   m_Decoded.begin() + static_cast<std::ptrdiff_t>(data));
    ChangedLocked();
    return true;
}

void RemotePort::FeedWritesLocked() {
    while (!m_Lost && !m_Writes.empty()) {
        Operation& operation = m_Writes.front();
        const std::size_t room = kLongestUnsent > m_Out.Size() ? kLongestUnsent - m_Out.Size() : 0;
        // Escaping at most doubles; whole bytes are taken, so a pair is never split.
        const std::size_t take = std::min<std::size_t>(operation.m_Size - operation.m_Done, room / 2);
        if (take == 0) break;
        m_Out.AppendData(operation.m_Buffer + operation.m_Done, take);
        operation.m_Done += static_cast<DWORD>(take);
        if (operation.m_Done == operation.m_Size) {
            CompleteLocked(operation, ERROR_SUCCESS);
            m_Writes.pop_front();
        }
    }
}

void RemotePort::ServeReadsLocked(Clock::time_point now) {
    for (auto operation = m_Reads.begin(); operation != m_Reads.end();) {
        TakeInputLocked(*operation);
        const bool gotAny = operation->m_Done > 0;
        bool ended = operation->m_Done == operation->m_Size || (operation->m_OnAnyByte && gotAny) ||
                     now >= operation->m_TotalDeadline ||
                     (operation->m_Interval > Clock::duration::zero() && gotAny &&
                      now - operation->m_LastByte >= operation->m_Interval);
        DWORD status = ERROR_SUCCESS;
        if (!ended && m_Lost && m_Input.empty()) {
            // The bytes the read has come first; the next read reports the loss.
            ended = true;
            if (!gotAny) status = ERROR_BROKEN_PIPE;
        }
        if (!ended) {
            ++operation;
            continue;
        }
        // A timeout ends the operation successfully with what it has, as on a COM port.
        CompleteLocked(*operation, status);
        operation = m_Reads.erase(operation);
    }
}

void RemotePort::EndWritesLocked(Clock::time_point now) {
    for (auto operation = m_Writes.begin(); operation != m_Writes.end();) {
        if (!m_Lost && now < operation->m_TotalDeadline) {
            ++operation;
            continue;
        }
        CompleteLocked(*operation, m_Lost ? ERROR_BROKEN_PIPE : ERROR_SUCCESS);
        operation = m_Writes.erase(operation);
    }
}

void RemotePort::LoseLocked() {
    m_Lost = true;
    ChangedLocked();
}

void RemotePort::ChangedLocked() {
    // A waiter the system killed at the exit may leave the condition
    // variable's own state as no later notify can get past.
    if (!m_AtExit) m_Changed.notify_all();
}

void RemotePort::TakeInputLocked(Operation& operation) {
    const std::size_t take = std::min<std::size_t>(operation.m_Size - operation.m_Done, m_Input.size());
    if (take == 0) return;
    const bool wasFull = m_Input.size() >= m_InputLimit;
    std::copy_n(m_Input.begin(), take, operation.m_Buffer + operation.m_Done);
    m_Input.erase(m_Input.begin(), m_Input.begin() + static_cast<std::ptrdiff_t>(take));
    operation.m_Done += static_cast<DWORD>(take);
    operation.m_LastByte = Clock::now();
    // The stream was left unread while the queue was full.
    if (wasFull) Wake();
}

void RemotePort::CompleteLocked(Operation& operation, DWORD status) {
    operation.m_Record->InternalHigh = operation.m_Done;
    operation.m_Record->Internal = status;
    SignalLocked(operation.m_Event ? operation.m_Event : m_Signal);
    ChangedLocked();
}

std::uint32_t RemotePort::AbortLocked(LPOVERLAPPED record, bool reads, bool writes, Ending ending) {
    std::uint32_t count = 0;
    for (std::list<Operation>* queue : {reads ? &m_Reads : nullptr, writes ? &m_Writes : nullptr}) {
        if (!queue) continue;
        for (auto operation = queue->begin(); operation != queue->end();) {
            if (record && operation->m_Record != record) {
                ++operation;
                continue;
            }
            if (ending == Ending::Aborted) {
                // A read ends with the bytes that were there for it: nothing is lost.
                if (operation->m_Direction == Direction::Read) TakeInputLocked(*operation);
                CompleteLocked(*operation, ERROR_OPERATION_ABORTED);
                ++count;
            }
            operation = queue->erase(operation);
        }
    }
    return count;
}

// ---- the caller's side ----

BOOL RemotePort::Transfer(Direction direction, void* buffer, DWORD size, LPDWORD transferred,
                          LPOVERLAPPED record) {
    if (transferred) *transferred = 0;
    if (!buffer && size > 0) return Fail(ERROR_NOACCESS);
    if (!record) {
        // Synchronous use: a private record, waited for right here.
        OVERLAPPED own{};
        if (Transfer(direction, buffer, size, transferred, &own)) return TRUE;
        if (::GetLastError() != ERROR_IO_PENDING) return FALSE;
        return GetResult(&own, transferred, true);
    }
    const bool reading = direction == Direction::Read;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Stopping) return Fail(ERROR_INVALID_HANDLE);
    // Reads drain what was queued before the line went.
    if (m_Lost && (!reading || m_Input.empty())) return Fail(ERROR_BROKEN_PIPE);
    // A record reused while its operation is pending ends that operation first, without a trace.
    AbortLocked(record, true, true, Ending::Silently);

    Operation operation;
    operation.m_Record = record;
    operation.m_Direction = direction;
    operation.m_Buffer = static_cast<unsigned char*>(buffer);
    operation.m_Size = size;
    operation.m_Event = record->hEvent;
    operation.m_LastByte = Clock::now();
    std::list<Operation>& queue = reading ? m_Reads : m_Writes;
    if (queue.empty()) {
        if (reading) {
            TakeInputLocked(operation);
        } else {
            const std::size_t room = kLongestUnsent > m_Out.Size() ? kLongestUnsent - m_Out.Size() : 0;
            const std::size_t take = std::min<std::size_t>(size, room / 2);
            m_Out.AppendData(operation.m_Buffer, take);
            operation.m_Done = static_cast<DWORD>(take);
            // One wake-up for a run of writes: the thread sends all that came meanwhile at once.
            if (take > 0 && !m_FlushScheduled) {
                m_FlushScheduled = true;
                Wake();
            }
        }
    }

    const remote::TransferTimeouts timeouts =
        remote::TimeoutsFor(m_Timeouts, direction, size, operation.m_Done);
    if (timeouts.m_AtOnce) {
        record->Internal = ERROR_SUCCESS;
        record->InternalHigh = operation.m_Done;
        if (transferred) *transferred = operation.m_Done;
        SignalLocked(operation.m_Event ? operation.m_Event : m_Signal);
        return TRUE;
    }
    const Clock::time_point now = Clock::now();
    operation.m_OnAnyByte = timeouts.m_OnAnyByte;
    operation.m_TotalDeadline = timeouts.m_Total ? now + *timeouts.m_Total : Clock::time_point::max();
    operation.m_Interval = timeouts.m_Interval;
    // Reset before the operation is published: the thread cannot end it before the lock is let go.
    UnsignalLocked(operation.m_Event ? operation.m_Event : m_Signal);
    record->Internal = kStatusPending;
    record->InternalHigh = 0;
    queue.push_back(operation);
    Wake();
    return Fail(ERROR_IO_PENDING);
}

BOOL RemotePort::GetResult(LPOVERLAPPED record, LPDWORD transferred, bool wait) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto pending = [&] {
        for (const std::list<Operation>* queue : {&m_Reads, &m_Writes}) {
            for (const Operation& operation : *queue) {
                if (operation.m_Record == record) return true;
            }
        }
        return false;
    };
    if (pending()) {
        if (!wait) return Fail(ERROR_IO_INCOMPLETE);
        m_Changed.wait(lock, [&] { return !pending(); });
    }
    if (record->Internal == kStatusPending) return Fail(ERROR_IO_INCOMPLETE);
    if (transferred) *transferred = static_cast<DWORD>(record->InternalHigh);
    if (record->Internal != ERROR_SUCCESS) return Fail(static_cast<DWORD>(record->Internal));
    return TRUE;
}

BOOL RemotePort::Cancel(LPOVERLAPPED record) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (AbortLocked(record, true, true, Ending::Aborted) == 0) return Fail(ERROR_NOT_FOUND);
    return TRUE;
}

DWORD RemotePort::Wait(DWORD milliseconds) { return ::WaitForSingleObject(m_Signal, milliseconds); }

BOOL RemotePort::SetQueueSizes(DWORD inQueue, DWORD /*outQueue*/) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Never smaller than the default: a smaller queue only slows the stream.
    m_InputLimit = std::max<std::size_t>(inQueue, kInputQueue);
    Wake();
    return TRUE;
}

BOOL RemotePort::SetEventMask(DWORD mask) {
    if ((mask & ~kAllEventMask) != 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_EventMask = mask;
    return TRUE;
}

BOOL RemotePort::GetTimeouts(COMMTIMEOUTS& timeouts) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    timeouts = m_Timeouts;
    return TRUE;
}

BOOL RemotePort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    if (remote::IsRefusedTimeouts(timeouts)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Timeouts = timeouts;
    return TRUE;
}

BOOL RemotePort::GetState(DCB& dcb) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Lost) return Fail(ERROR_BROKEN_PIPE);
    dcb = DCB{};
    dcb.DCBlength = sizeof(DCB);
    dcb.fBinary = 1;
    dcb.fDtrControl = m_DtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = m_RtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    remote::DcbFromComPort(m_Session.Confirmed(), dcb);
    remote::DcbFromFlowControl(m_Flow, dcb);
    dcb.XonChar = remote::telnet::kXon;
    dcb.XoffChar = remote::telnet::kXoff;
    return TRUE;
}

BOOL RemotePort::SetState(const DCB& dcb) {
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        dcb.StopBits > TWOSTOPBITS) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar) return Fail(ERROR_INVALID_PARAMETER);
    if (!remote::CarriesFlowCharacters(dcb)) return Fail(ERROR_NOT_SUPPORTED);
    std::lock_guard<std::mutex> state(m_StateMutex);
    DWORD error = Configure(remote::ComPortFromDcb(dcb));
    // The flow control goes to the server only when it changes, so that a
    // record that only sets the speed asks nothing more of the server.
    const std::uint8_t flow = remote::FlowControlOf(dcb);
    if (error == ERROR_SUCCESS && flow != FlowLocked()) error = Control(flow);
    if (error == ERROR_SUCCESS) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Flow = flow;
    }
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

std::uint8_t RemotePort::FlowLocked() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Flow;
}

BOOL RemotePort::Purge(DWORD flags) {
    if (flags == 0 || (flags & ~kAllPurgeFlags) != 0) return Fail(ERROR_INVALID_PARAMETER);
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const bool abortReads = (flags & PURGE_RXABORT) != 0;
        const bool abortWrites = (flags & PURGE_TXABORT) != 0;
        if (abortReads || abortWrites) AbortLocked(nullptr, abortReads, abortWrites, Ending::Aborted);
        if (m_Lost) return Fail(ERROR_BROKEN_PIPE);
        // The server's transmit buffer holds bytes already reported as
        // written, so a transmit purge stops at our own queue.
        if ((flags & (PURGE_TXCLEAR | PURGE_TXABORT)) != 0) {
            // Not under a send: what it takes is consumed from the queue as it was.
            m_Changed.wait(lock, [this] { return !m_SendInProgress; });
            m_Out.DiscardData();
        }
    }
    if ((flags & PURGE_RXCLEAR) == 0) return TRUE;
    const DWORD error = PurgeServerReceive();
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL RemotePort::ClearError(LPDWORD errors, LPCOMSTAT status) {
    if (errors) *errors = 0;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Bytes queued before the line went are still to be read, and counted until they are.
    if (m_Lost && m_Input.empty()) return Fail(ERROR_BROKEN_PIPE);
    if (status) {
        *status = COMSTAT{};
        status->cbInQue = static_cast<DWORD>(std::min<std::size_t>(m_Input.size(), MAXDWORD));
        status->cbOutQue = m_Lost ? 0 : static_cast<DWORD>(std::min<std::size_t>(m_Out.Size(), MAXDWORD));
    }
    return TRUE;
}

BOOL RemotePort::Escape(DWORD function) {
    if (function < SETXOFF || function > CLRBREAK || function == kResetDevice)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::uint8_t value = remote::ControlOfEscape(function);
    if (value == 0) return Fail(ERROR_NOT_SUPPORTED);
    std::lock_guard<std::mutex> state(m_StateMutex);
    const DWORD error = Control(value);
    if (error != ERROR_SUCCESS) return Fail(error);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (value == remote::telnet::kDtrOn || value == remote::telnet::kDtrOff)
        m_DtrOn = value == remote::telnet::kDtrOn;
    if (value == remote::telnet::kRtsOn || value == remote::telnet::kRtsOff)
        m_RtsOn = value == remote::telnet::kRtsOn;
    return TRUE;
}

// RFC 2217 has no request for the modem state: a NOTIFY-MODEMSTATE from the
// client asks the server for its current one.
BOOL RemotePort::GetModemStatus(DWORD& status) {
    std::lock_guard<std::mutex> exchange(m_ExchangeMutex);
    const DWORD error = Exchange(remote::telnet::Session::Request(ComPort::NotifyModemState, 0, 1), [this] {
        const std::uint32_t before = m_Session.AnswerCount(ComPort::NotifyModemState);
        return [this, before] { return m_Session.AnswerCount(ComPort::NotifyModemState) != before; };
    });
    if (error != ERROR_SUCCESS) return Fail(error);
    std::lock_guard<std::mutex> lock(m_Mutex);
    status = remote::ModemStatusOf(m_Session.ModemState());
    return TRUE;
}

// ---- exchanges with the server ----

template <typename MakeDone>
DWORD RemotePort::Exchange(const std::string& request, MakeDone makeDone) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Lost) return ERROR_BROKEN_PIPE;
    const auto ready = makeDone();
    m_Out.AppendControl(request);
    Wake();
    const Clock::time_point deadline = Clock::now() + m_Timeout;
    while (!ready()) {
        if (m_Lost) return ERROR_BROKEN_PIPE;
        if (m_Stopping) return ERROR_OPERATION_ABORTED;
        if (m_Changed.wait_until(lock, deadline) == std::cv_status::timeout && !ready()) {
            return m_Lost ? ERROR_BROKEN_PIPE : ERROR_SEM_TIMEOUT;
        }
    }
    return ERROR_SUCCESS;
}

DWORD RemotePort::Negotiate() {
    using State = remote::telnet::Session::ComPortState;
    // Our opening requests go out as the exchange's request.
    DWORD error = Exchange(std::string(), [this] {
        m_Session.Start(m_Out);
        return [this] { return m_Session.GetComPortState() != State::Asked; };
    });
    if (error == ERROR_SUCCESS) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Session.GetComPortState() == State::Refused) return ERROR_NOT_SUPPORTED;
        // Text sent before the option was agreed (a banner) is not the device's.
        m_Input.clear();
    }
    // The value 0 asks for the setting in force.
    if (error == ERROR_SUCCESS) error = Configure(ComPortSettings{});
    // A server that gives the port to someone else may agree to the option
    // first, then says so in a line of text and hangs up.
    return error == ERROR_BROKEN_PIPE ? ERROR_ACCESS_DENIED : error;
}

DWORD RemotePort::Configure(const ComPortSettings& wanted) {
    std::lock_guard<std::mutex> exchange(m_ExchangeMutex);
    const ComPort commands[4] = {ComPort::SetBaudRate, ComPort::SetDataSize, ComPort::SetParity,
                                 ComPort::SetStopSize};
    const std::uint32_t values[4] = {wanted.m_BaudRate, wanted.m_DataSize, wanted.m_Parity,
                                     wanted.m_StopSize};
    std::string request;
    for (int index = 0; index < 4; ++index) {
        request += remote::telnet::Session::Request(commands[index], values[index], index == 0 ? 4 : 1);
    }
    const DWORD error = Exchange(request, [&] {
        std::uint32_t before[4] = {};
        for (int index = 0; index < 4; ++index) before[index] = m_Session.AnswerCount(commands[index]);
        return [this, before, &commands] {
            for (int index = 0; index < 4; ++index) {
                if (m_Session.AnswerCount(commands[index]) == before[index]) return false;
            }
            return true;
        };
    });
    if (error != ERROR_SUCCESS) return error;
    ComPortSettings got;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        got = m_Session.Confirmed();
    }
    // A server that keeps another value has refused the one asked for.
    if (wanted.m_BaudRate != 0 &&
        (got.m_BaudRate != wanted.m_BaudRate || got.m_DataSize != wanted.m_DataSize ||
         got.m_Parity != wanted.m_Parity || got.m_StopSize != wanted.m_StopSize)) {
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

DWORD RemotePort::Control(std::uint8_t value) {
    std::lock_guard<std::mutex> exchange(m_ExchangeMutex);
    const DWORD error = Exchange(remote::telnet::Session::Request(ComPort::SetControl, value, 1), [this] {
        const std::uint32_t before = m_Session.AnswerCount(ComPort::SetControl);
        return [this, before] { return m_Session.AnswerCount(ComPort::SetControl) != before; };
    });
    if (error != ERROR_SUCCESS) return error;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A server that keeps another value has refused the one asked for.
    return m_Session.LastControl() == value ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

DWORD RemotePort::PurgeServerReceive() {
    std::lock_guard<std::mutex> exchange(m_ExchangeMutex);
    return Exchange(remote::telnet::Session::Request(ComPort::PurgeData, remote::telnet::kPurgeReceive, 1),
                    [this] {
                        // Our queue goes now; what the server held goes when its answer comes.
                        m_Input.clear();
                        const std::uint32_t before = m_Session.AnswerCount(ComPort::PurgeData);
                        return [this, before] { return m_Session.AnswerCount(ComPort::PurgeData) != before; };
                    });
}

}  // namespace platform::win
