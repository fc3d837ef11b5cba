// What may live here: the remote line over its socket: connecting, the
// exchanges with the server and the data path. The socket calls that differ
// between systems are StreamSocket.h's; the protocol is TelnetSession's.
#include "RemoteLine.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <system_error>

#include "ComPortMapping.h"
#include "ErrnoMap.h"
#include "HighDescriptor.h"
#include "PlatformConstants.h"
#include "PosixHandleTable.h"
#include "ReopenAfterClose.h"
#include "StreamSocket.h"
#include "TlsStream.h"
#include "UniqueFd.h"

namespace platform::posix {

namespace {

using Clock = std::chrono::steady_clock;
using telnet::ComPort;

constexpr std::size_t kReceiveChunk = 65536;
// Our own queue of unsent bytes, beyond what the socket holds; a write waits
// while it is full.
constexpr std::size_t kLongestUnsent = 65536;
// How often a waiting exchange looks again, since another thread's read may
// take the answer off the socket.
constexpr std::chrono::milliseconds kAwaitSlice{10};
// How often the pusher, waiting for room in the socket, looks whether the line closes.
constexpr int kPushSliceMs = 20;
// The longest a close waits for what is ours to leave and for the server to
// close its side, as a terminal's close waits for its output.
constexpr std::chrono::seconds kClosingWait{30};
// A server that leaves our segments unanswered this long is gone (a pulled
// cable); the pusher looks at least this often.
constexpr std::chrono::seconds kLongestUnanswered{30};
constexpr std::chrono::seconds kWatchPeriod{1};
// Clear TCP: the socket's own calls.
class SocketStream final : public RemoteStream {
public:
    explicit SocketStream(int fd) : m_Fd(fd) {}
    ssize_t Send(const std::uint8_t* data, std::size_t size) override {
        return SendWithoutSignal(m_Fd, data, size);
    }
    ssize_t Receive(std::uint8_t* data, std::size_t size) override {
        return ::recv(m_Fd, data, size, MSG_DONTWAIT);
    }

private:
    const int m_Fd;
};

int PollMs(Clock::time_point now, Clock::time_point until) {
    if (until <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// A connected non-blocking socket, or none with `error` set.
UniqueFd ConnectOne(const addrinfo& address, Clock::time_point deadline, DWORD& error) {
    UniqueFd fd =
        AboveStandardStreams(OpenStreamSocket(address.ai_family, address.ai_socktype, address.ai_protocol));
    if (!fd.Valid()) {
        error = Win32ErrorFromErrno(errno);
        return fd;
    }
    int result = ::connect(fd.Get(), address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    if (result == EINPROGRESS) {
        pollfd probe{fd.Get(), POLLOUT, 0};
        const int ready = ::poll(&probe, 1, PollMs(Clock::now(), deadline));
        socklen_t length = sizeof result;
        if (ready == 0) {
            result = ETIMEDOUT;
        } else if (ready < 0 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
            result = errno;
        }
    }
    if (result != 0) {
        error = OpenErrorFromErrno(OpenStep::Connect, result);
        return UniqueFd();
    }
    return fd;
}

UniqueFd Connect(const remote::RemoteUrl& url, DWORD& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(url.m_Host.c_str(), url.m_Port.c_str(), &hints, &found);
    if (lookup != 0) {
        error = Win32ErrorFromLookup(lookup, errno);
        return UniqueFd();
    }
    const Clock::time_point deadline = Clock::now() + url.m_Timeout;
    UniqueFd fd;
    error = ERROR_BAD_NETPATH;
    // The first address that answers; a refusal of one does not stop the next.
    for (addrinfo* address = found; address && !fd.Valid() && Clock::now() < deadline;
         address = address->ai_next) {
        fd = ConnectOne(*address, deadline, error);
    }
    ::freeaddrinfo(found);
    if (!fd.Valid() && Clock::now() >= deadline) error = ERROR_SEM_TIMEOUT;
    return fd;
}

// Small writes leave at once, and a pulled cable is noticed (StreamSocket.h).
DWORD SetSocketOptions(int fd) {
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return Win32ErrorFromErrno(errno);
    return Win32ErrorFromErrno(KeepLineAlive(fd));
}

}  // namespace

std::unique_ptr<RemoteLine> RemoteLine::Open(const remote::RemoteUrl& url, DWORD& error) {
    // Exit handlers run in the reverse order of their registration: OpenSSL's
    // comes first, to run after the close of the lines left open, which may
    // still end a session.
    TlsStream::StartLibrary();
    ArrangeCloseAtExit();
    // A TLS port's files are read before the server is reached.
    std::unique_ptr<TlsStream> tls = url.m_Tls ? TlsStream::Prepare(url, error) : nullptr;
    if (url.m_Tls && !tls) return nullptr;
    const Clock::time_point start = Clock::now();
    UniqueFd socket = Connect(url, error);
    if (!socket.Valid()) return nullptr;
    const Clock::duration roundTrip = Clock::now() - start;
    error = SetSocketOptions(socket.Get());
    if (error != ERROR_SUCCESS) return nullptr;
    std::unique_ptr<RemoteStream> stream;
    if (tls) {
        // Not one byte of the Telnet session before the server is verified.
        error = tls->Handshake(socket.Get(), roundTrip, Clock::now() + url.m_Timeout);
        if (error != ERROR_SUCCESS) return nullptr;
        stream = std::move(tls);
    } else {
        std::unique_ptr<RemoteStream> clear(new (std::nothrow) SocketStream(socket.Get()));
        stream = std::move(clear);
    }
    std::unique_ptr<RemoteLine> line(
        stream ? new (std::nothrow) RemoteLine(std::move(socket), std::move(stream), url.m_Timeout)
               : nullptr);
    if (!line) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    try {
        line->m_Pusher = std::thread([raw = line.get()] { raw->Push(); });
    } catch (const std::system_error&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        line->m_Closed = true;
        return nullptr;
    }
    error = line->Negotiate();
    // A session TLS ended says why in TLS's terms.
    if (error != ERROR_SUCCESS && line->m_Stream->Failure() != ERROR_SUCCESS)
        error = line->m_Stream->Failure();
    if (error != ERROR_SUCCESS) {
        // Nothing of the host's is queued: the port closes without waiting on the server.
        std::lock_guard<std::mutex> lock(line->m_Mutex);
        line->m_Closed = true;
    }
    if (error != ERROR_SUCCESS) line.reset();
    if (line) line->m_Opened = true;
    return line;
}

RemoteLine::RemoteLine(UniqueFd socket, std::unique_ptr<RemoteStream> stream,
                       std::chrono::milliseconds timeout)
    : m_Socket(std::move(socket)), m_Stream(std::move(stream)), m_Timeout(timeout), m_Raw(kReceiveChunk) {}

RemoteLine::~RemoteLine() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Closing = true;
    }
    m_Queued.notify_all();
    if (m_Pusher.joinable()) m_Pusher.join();
    CloseGracefully();
    if (m_Opened) remote::NoteRemoteClose();
}

void RemoteLine::Push() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Closing) {
        if (!m_Closed) WatchLocked();
        if (m_Closed || !HoldsUnsentLocked()) {
            // Watched only while the socket still sends: an idle line costs no wake-ups.
            int inSocket = 0;
            if (!m_Closed && UnsentInSocket(m_Socket.Get(), inSocket) == 0 && inSocket > 0) {
                m_Queued.wait_for(lock, kWatchPeriod);
                continue;
            }
            m_PusherAsleep = true;
            m_Queued.wait(lock);
            m_PusherAsleep = false;
            continue;
        }
        if (!FlushLocked() || !HoldsUnsentLocked()) continue;
        lock.unlock();
        pollfd probe{m_Socket.Get(), POLLOUT, 0};
        ::poll(&probe, 1, kPushSliceMs);
        lock.lock();
    }
}

void RemoteLine::WatchLocked() {
    const Clock::time_point now = Clock::now();
    if (!AwaitsAnswer(m_Socket.Get())) {
        m_UnansweredSince = Clock::time_point();
        return;
    }
    if (m_UnansweredSince == Clock::time_point()) m_UnansweredSince = now;
    if (now - m_UnansweredSince < kLongestUnanswered) return;
    // Every waiter on the socket wakes to its end and finds the line lost.
    m_Closed = true;
    ::shutdown(m_Socket.Get(), SHUT_RDWR);
}

namespace {

// Reads and drops what the server sends; false once it has closed its side
// (or the connection failed). A socket closed with unread input resets the
// connection, and a reset throws away what the socket still holds to send.
bool DropInput(int fd) {
    std::uint8_t scratch[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0) continue;
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

}  // namespace

// Ours into the socket, the sending side shut, then the server's close
// awaited: once the socket holds nothing unacknowledged, for the port's
// timeout at most, since a server may keep its side open.
void RemoteLine::CloseGracefully() {
    const int fd = m_Socket.Get();
    const Clock::time_point deadline = Clock::now() + kClosingWait;
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (FlushLocked() && HoldsUnsentLocked() && Clock::now() < deadline) {
        lock.unlock();
        // The server may not read while its own sends to us are blocked.
        if (!DropInput(fd)) return;
        pollfd probe{fd, POLLOUT | POLLIN, 0};
        ::poll(&probe, 1, PollMs(Clock::now(), deadline));
        lock.lock();
    }
    if (m_Closed) return;
    // A TLS stream ends its session (close_notify) before the socket's sending side.
    m_Stream.reset();
    lock.unlock();
    ::shutdown(fd, SHUT_WR);
    const Clock::time_point linger = Clock::now() + m_Timeout;
    while (DropInput(fd)) {
        const Clock::time_point now = Clock::now();
        int unsent = 0;
        UnsentInSocket(fd, unsent);
        const Clock::time_point until = unsent > 0 ? deadline : std::min(deadline, linger);
        if (now >= until) return;
        pollfd probe{fd, POLLIN, 0};
        // While the socket still sends, its count is looked at again now and then.
        ::poll(&probe, 1, PollMs(now, unsent > 0 ? std::min(until, now + kAwaitSlice * 10) : until));
    }
}

DWORD RemoteLine::Negotiate() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Session.Start(m_Out);
    }
    using State = telnet::Session::ComPortState;
    DWORD error = Await([this] { return m_Session.GetComPortState() != State::Asked; });
    if (error == ERROR_SUCCESS) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Session.GetComPortState() == State::Refused) return ERROR_NOT_SUPPORTED;
        // Text sent before the option was agreed (a banner) is not the device's.
        m_Held.clear();
        m_HeldStart = 0;
    }
    // The value 0 asks for the setting in force.
    if (error == ERROR_SUCCESS) error = Configure(ComPortSettings{});
    // A server that gives the port to someone else may agree to the option
    // first, then says so in a line of text and hangs up.
    return error == ERROR_BROKEN_PIPE ? ERROR_ACCESS_DENIED : error;
}

template <typename Done>
DWORD RemoteLine::Await(Done done) {
    const Clock::time_point deadline = Clock::now() + m_Timeout;
    for (;;) {
        short events = POLLIN;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            int error = 0;
            if (!FlushLocked() || !ReceiveLocked(error)) return ERROR_BROKEN_PIPE;
            if (done()) return ERROR_SUCCESS;
            if (!m_Out.Empty() || m_Stream->Unsent() > 0) events |= POLLOUT;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return ERROR_SEM_TIMEOUT;
        pollfd probe{m_Socket.Get(), events, 0};
        ::poll(&probe, 1, PollMs(now, std::min(deadline, now + kAwaitSlice)));
    }
}

DWORD RemoteLine::Configure(const ComPortSettings& wanted) {
    std::lock_guard<std::mutex> exchange(m_ExchangeMutex);
    std::uint32_t before[4] = {};
    const ComPort commands[4] = {ComPort::SetBaudRate, ComPort::SetDataSize, ComPort::SetParity,
                                 ComPort::SetStopSize};
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Closed) return ERROR_BROKEN_PIPE;
        const std::uint32_t values[4] = {wanted.m_BaudRate, wanted.m_DataSize, wanted.m_Parity,
                                         wanted.m_StopSize};
        for (int index = 0; index < 4; ++index) {
            before[index] = m_Session.AnswerCount(commands[index]);
            m_Out.AppendControl(telnet::Session::Request(commands[index], values[index], index == 0 ? 4 : 1));
        }
    }
    const DWORD error = Await([&] {
        for (int index = 0; index < 4; ++index) {
            if (m_Session.AnswerCount(commands[index]) == before[index]) return false;
        }
        return true;
    });
    if (error != ERROR_SUCCESS) return error;
    const ComPortSettings got = Confirmed();
    const bool asked = wanted.m_BaudRate != 0;
    // A server that keeps another value has refused the one asked for.
    if (asked && (got.m_BaudRate != wanted.m_BaudRate || got.m_DataSize != wanted.m_DataSize ||
                  got.m_Parity != wanted.m_Parity || got.m_StopSize != wanted.m_StopSize)) {
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

DWORD RemoteLine::PurgeServerReceive() {
    std::lock_guard<std::mutex> exchange(m_ExchangeMutex);
    std::uint32_t before = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Closed) return ERROR_BROKEN_PIPE;
        before = m_Session.AnswerCount(ComPort::PurgeData);
        m_Out.AppendControl(telnet::Session::Request(ComPort::PurgeData, telnet::kPurgeReceive, 1));
    }
    return Await([&] { return m_Session.AnswerCount(ComPort::PurgeData) != before; });
}

DWORD RemoteLine::GetState(DCB& dcb) {
    if (Lost()) return ERROR_BROKEN_PIPE;
    dcb = DCB{};
    dcb.DCBlength = sizeof(DCB);
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    remote::DcbFromComPort(Confirmed(), dcb);
    dcb.fDtrControl = m_DtrOn.load() ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = m_RtsOn.load() ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    remote::DcbFromFlowControl(m_Flow.load(), dcb);
    dcb.XonChar = telnet::kXon;
    dcb.XoffChar = telnet::kXoff;
    return ERROR_SUCCESS;
}

// The flow control goes to the server only when it changes, so that a record
// that only sets the speed asks nothing more of the server.
DWORD RemoteLine::SetState(const DCB& dcb) {
    const std::uint8_t flow = remote::FlowControlOf(dcb);
    if (!remote::CarriesFlowCharacters(dcb)) return ERROR_NOT_SUPPORTED;
    const DWORD error = Configure(remote::ComPortFromDcb(dcb));
    if (error != ERROR_SUCCESS || flow == m_Flow.load()) return error;
    const DWORD refused = Control(flow);
    if (refused == ERROR_SUCCESS) m_Flow.store(flow);
    return refused;
}

DWORD RemoteLine::Control(std::uint8_t value) {
    std::lock_guard<std::mutex> exchange(m_ExchangeMutex);
    std::uint32_t before = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Closed) return ERROR_BROKEN_PIPE;
        before = m_Session.AnswerCount(ComPort::SetControl);
        m_Out.AppendControl(telnet::Session::Request(ComPort::SetControl, value, 1));
    }
    const DWORD error = Await([&] { return m_Session.AnswerCount(ComPort::SetControl) != before; });
    if (error != ERROR_SUCCESS) return error;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A server that keeps another value has refused the one asked for.
    return m_Session.LastControl() == value ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

DWORD RemoteLine::Purge(const LinePurge& purge, ReceiveBuffer& input) {
    if (purge.m_ClearOutput || purge.m_WritesAborted) DiscardUnsent();
    if (purge.m_ClearInput) {
        input.Clear([this] {
            DiscardHeld();
            return 0;
        });
        if (const DWORD error = PurgeServerReceive(); error != ERROR_SUCCESS) return error;
    }
    return Lost() ? ERROR_BROKEN_PIPE : ERROR_SUCCESS;
}

DWORD RemoteLine::Escape(DWORD function) {
    const std::uint8_t value = remote::ControlOfEscape(function);
    if (value == 0) return ERROR_NOT_SUPPORTED;
    const DWORD error = Control(value);
    if (error != ERROR_SUCCESS) return error;
    if (value == telnet::kDtrOn || value == telnet::kDtrOff) m_DtrOn.store(value == telnet::kDtrOn);
    if (value == telnet::kRtsOn || value == telnet::kRtsOff) m_RtsOn.store(value == telnet::kRtsOn);
    return ERROR_SUCCESS;
}

// RFC 2217 has no request for the modem state: a NOTIFY-MODEMSTATE from the
// client asks the server for its current one.
DWORD RemoteLine::ModemStatus(DWORD& status) {
    std::lock_guard<std::mutex> exchange(m_ExchangeMutex);
    std::uint32_t before = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Closed) return ERROR_BROKEN_PIPE;
        before = m_Session.AnswerCount(ComPort::NotifyModemState);
        m_Out.AppendControl(telnet::Session::Request(ComPort::NotifyModemState, 0, 1));
    }
    const DWORD error = Await([&] { return m_Session.AnswerCount(ComPort::NotifyModemState) != before; });
    if (error != ERROR_SUCCESS) return error;
    std::lock_guard<std::mutex> lock(m_Mutex);
    status = remote::ModemStatusOf(m_Session.ModemState());
    return ERROR_SUCCESS;
}

DWORD RemoteLine::QueuedOutput(DWORD& queued) {
    DWORD error = ERROR_SUCCESS;
    queued = UnsentBytes(error);
    return error;
}

RemoteLine::ComPortSettings RemoteLine::Confirmed() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Session.Confirmed();
}

void RemoteLine::DiscardUnsent() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Out.DiscardData();
}

void RemoteLine::DiscardHeld() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Held.clear();
    m_HeldStart = 0;
}

DWORD RemoteLine::UnsentBytes(DWORD& error) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Asking moves on what the socket takes now, as a read does.
    if (!m_Out.Empty() || m_Stream->Unsent() > 0) FlushLocked();
    int queued = 0;
    error = Win32ErrorFromErrno(UnsentInSocket(m_Socket.Get(), queued));
    const std::size_t total =
        m_Out.Size() + m_Stream->Unsent() + static_cast<std::size_t>(std::max(queued, 0));
    return static_cast<DWORD>(std::min<std::size_t>(total, MAXDWORD));
}

bool RemoteLine::Lost() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Closed;
}

bool RemoteLine::HasHeldData() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_HeldStart < m_Held.size();
}

bool RemoteLine::FlushLocked() {
    while (!m_Closed && !m_Out.Empty()) {
        std::size_t size = 0;
        const std::uint8_t* bytes = m_Out.Front(size);
        const ssize_t sent = m_Stream->Send(bytes, size);
        if (sent > 0) {
            m_Out.Consume(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) break;
        m_Closed = true;
    }
    if (!m_Closed && m_Out.Empty() && !m_Stream->Flush()) m_Closed = true;
    // What the socket refused is the pusher's to move on; what it took, the pusher's to watch.
    if (!m_Closed && (HoldsUnsentLocked() || m_PusherAsleep)) m_Queued.notify_one();
    return !m_Closed;
}

bool RemoteLine::ReceiveLocked(int& error) {
    error = 0;
    if (m_Closed) {
        error = EPIPE;
        return false;
    }
    const ssize_t got = m_Stream->Receive(m_Raw.data(), m_Raw.size());
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        if (!MeansConnectionGone(errno)) {
            error = errno;
            return true;
        }
    }
    if (got <= 0) {
        m_Closed = true;
        error = EPIPE;
        return false;
    }
    if (m_HeldStart == m_Held.size()) {
        m_Held.clear();
        m_HeldStart = 0;
    }
    const std::size_t before = m_Held.size();
    const std::uint32_t purges = m_Session.AnswerCount(ComPort::PurgeData);
    m_Held.resize(before + static_cast<std::size_t>(got));
    const std::size_t data =
        m_Session.Receive(m_Raw.data(), static_cast<std::size_t>(got), m_Held.data() + before, m_Out);
    m_Held.resize(before + data);
    if (m_Session.AnswerCount(ComPort::PurgeData) != purges) {
        // What came before the server's purge answer is what the purge was for.
        m_Held.erase(m_Held.begin(), m_Held.begin() + static_cast<std::ptrdiff_t>(
                                                          before + m_Session.DataBeforePurgeAnswer()));
        m_HeldStart = 0;
    }
    return FlushLocked();
}

std::size_t RemoteLine::Read(unsigned char* data, std::size_t size, int& error) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    error = 0;
    // Bytes already reported as written move on whenever the line is read:
    // once the writer stops, nothing else would push them.
    if (!m_Out.Empty() || m_Stream->Unsent() > 0) FlushLocked();
    if (m_HeldStart == m_Held.size() && m_Stream->ReceivesWhole()) {
        // A whole record is taken in; what the caller has no room for waits in the held queue.
        const bool open = ReceiveLocked(error);
        if (m_HeldStart == m_Held.size()) {
            if (!open) error = EPIPE;
            return 0;
        }
    }
    if (m_HeldStart == m_Held.size()) {
        // Straight into the caller's buffer: the data bytes never outnumber the bytes received.
        if (m_Closed) {
            error = EPIPE;
            return 0;
        }
        const ssize_t got = m_Stream->Receive(m_Raw.data(), std::min(size, m_Raw.size()));
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        if (got <= 0) {
            error = got < 0 && !MeansConnectionGone(errno) ? errno : EPIPE;
            if (error == EPIPE) m_Closed = true;
            return 0;
        }
        const std::size_t produced =
            m_Session.Receive(m_Raw.data(), static_cast<std::size_t>(got), data, m_Out);
        if (!FlushLocked() && produced == 0) {
            error = EPIPE;
            return 0;
        }
        return produced;
    }
    const std::size_t take = std::min(size, m_Held.size() - m_HeldStart);
    std::copy_n(m_Held.begin() + static_cast<std::ptrdiff_t>(m_HeldStart), take, data);
    m_HeldStart += take;
    return take;
}

std::size_t RemoteLine::Write(const unsigned char* data, std::size_t size, int& error) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    error = 0;
    if (!FlushLocked()) {
        error = EPIPE;
        return 0;
    }
    const std::size_t room = kLongestUnsent > m_Out.Size() ? kLongestUnsent - m_Out.Size() : 0;
    // Escaping at most doubles; whole bytes are taken, so a pair is never split by a refusal.
    const std::size_t take = std::min(size, room / 2);
    if (take == 0) return 0;
    if (m_Out.Empty() && take == 1) {
        // The transport's one-byte writes on an idle line go straight to the socket.
        const std::uint8_t escaped[2] = {data[0], telnet::kIac};
        const std::size_t length = data[0] == telnet::kIac ? 2 : 1;
        const ssize_t sent = m_Stream->Send(escaped, length);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            m_Closed = true;
            error = EPIPE;
            return 0;
        }
        // Half a pair sent: its second byte is due whatever a purge says.
        if (sent == 1 && length == 2) m_Out.AppendControl(std::string(1, static_cast<char>(telnet::kIac)));
        if (sent <= 0) m_Out.AppendData(data, 1);
        if (HoldsUnsentLocked() || m_PusherAsleep) m_Queued.notify_one();
        return 1;
    }
    m_Out.AppendData(data, take);
    if (!FlushLocked()) {
        error = EPIPE;
        return 0;
    }
    return take;
}

}  // namespace platform::posix
