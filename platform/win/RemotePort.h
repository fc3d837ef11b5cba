// What may live here: a remote port on Windows, the device behind a handle
// of our own. A serial line at a device server, reached over TCP with the
// Telnet COM-PORT-OPTION. One thread per port owns the stream: it sends what
// is queued, receives and decodes what comes, keeps the data bytes in the
// port's input queue as a COM driver does, and completes pending reads and
// writes, setting each record's event when its operation ends. Callers only
// queue, take, and wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RemoteStream.h"
#include "RemoteUrl.h"
#include "TelnetSession.h"
#include "TransferTimeouts.h"

namespace platform::win {

class WinsockUse;

class RemotePort {
public:
    using Clock = std::chrono::steady_clock;
    using Direction = remote::TransferDirection;

    // `url` is one for which remote::IsRemoteUrl holds. Null with `error` set
    // to the Win32 error code of the failure.
    static std::unique_ptr<RemotePort> Open(const char* url, DWORD& error);
    ~RemotePort();
    RemotePort(const RemotePort&) = delete;
    // Ends every pending operation and the engine's thread; the port serves no more.
    void Shutdown();
    // At the process's exit, on the exiting thread, once the system has ended
    // every other one (the engine's too): the close's steps, run here. False
    // when the port is left as it is (RemotePort.cpp says when).
    bool DrainAtExit();
    RemotePort& operator=(const RemotePort&) = delete;

    BOOL SetQueueSizes(DWORD inQueue, DWORD outQueue);
    BOOL SetEventMask(DWORD mask);
    BOOL GetTimeouts(COMMTIMEOUTS& timeouts);
    BOOL SetTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL GetState(DCB& dcb);
    BOOL SetState(const DCB& dcb);
    BOOL Purge(DWORD flags);
    BOOL ClearError(LPDWORD errors, LPCOMSTAT status);
    // EscapeCommFunction's codes; SetCommBreak and ClearCommBreak come as SETBREAK and CLRBREAK.
    BOOL Escape(DWORD function);
    BOOL GetModemStatus(DWORD& status);

    BOOL Transfer(Direction direction, void* buffer, DWORD size, LPDWORD transferred, LPOVERLAPPED record);
    BOOL GetResult(LPOVERLAPPED record, LPDWORD transferred, bool wait);
    BOOL Cancel(LPOVERLAPPED record);
    // Waits on the port itself, which is signalled as records without an event end.
    DWORD Wait(DWORD milliseconds);

private:
    struct Operation {
        OVERLAPPED* m_Record = nullptr;
        Direction m_Direction = Direction::Read;
        unsigned char* m_Buffer = nullptr;
        DWORD m_Size = 0;
        DWORD m_Done = 0;
        HANDLE m_Event = nullptr;
        bool m_OnAnyByte = false;
        Clock::time_point m_TotalDeadline = Clock::time_point::max();
        Clock::duration m_Interval = Clock::duration::zero();
        Clock::time_point m_LastByte;
    };
    enum class Ending : std::uint8_t { Silently, Aborted };

    RemotePort(std::unique_ptr<WinsockUse> winsock, std::unique_ptr<RemoteStream> stream, HANDLE socketEvent,
               HANDLE wake, HANDLE signal, std::chrono::milliseconds timeout);
    DWORD Negotiate();
    DWORD Configure(const remote::telnet::ComPortSettings& wanted);
    DWORD PurgeServerReceive();
    // One SET-CONTROL value; another value answered is a refusal.
    DWORD Control(std::uint8_t value);
    std::uint8_t FlowLocked();  // takes m_Mutex
    // Queues `request` and waits until the condition holds (checked under
    // m_Mutex), the port's timeout passes or the connection ends. `makeDone`
    // is called under m_Mutex before the request goes, and gives the condition.
    template <typename MakeDone>
    DWORD Exchange(const std::string& request, MakeDone makeDone);

    void Run();
    // The stream's calls are made by the engine's thread alone and outside
    // m_Mutex, which `lock` holds on entry and on return. True when bytes moved.
    bool SendStep(std::unique_lock<std::mutex>& lock);
    bool ReceiveStep(std::unique_lock<std::mutex>& lock);
    // At the close, once our queue went (or the wait for it ended): the
    // sending side shut and the server's close awaited, so that the socket
    // is not reset.
    void CloseGracefully();
    // At the close: nothing of ours left to send, the line lost, or the wait over.
    bool DrainedLocked() const;
    Clock::time_point NextDeadlineLocked() const;
    void FeedWritesLocked();
    void ServeReadsLocked(Clock::time_point now);
    void EndWritesLocked(Clock::time_point now);
    void LoseLocked();
    // Wakes the callers waiting on m_Changed; none at the exit (m_AtExit).
    void ChangedLocked();
    // Takes queued data bytes into a read, from where it stands.
    void TakeInputLocked(Operation& operation);
    void CompleteLocked(Operation& operation, DWORD status);
    std::uint32_t AbortLocked(LPOVERLAPPED record, bool reads, bool writes, Ending ending);
    BOOL Fail(DWORD error);
    void Wake();
    // Sets an operation's event, unless this port set it and nothing could have reset it since.
    void SignalLocked(HANDLE event);
    void UnsignalLocked(HANDLE event);

    const std::unique_ptr<WinsockUse> m_Winsock;
    std::unique_ptr<RemoteStream> m_Stream;
    const HANDLE m_SocketEvent;  // the stream's socket's network events
    const HANDLE m_Wake;         // auto-reset: the engine looks again
    const HANDLE m_Signal;       // manual-reset: the port itself, for records without an event
    const std::chrono::milliseconds m_Timeout;

    std::mutex m_ExchangeMutex;         // one exchange with the server at a time
    std::mutex m_StateMutex;            // one change of the line settings at a time
    std::mutex m_Mutex;                 // guards what follows
    std::condition_variable m_Changed;  // something came in, an operation ended, or the line went
    remote::telnet::Session m_Session;
    remote::telnet::OutQueue m_Out;
    std::vector<std::uint8_t> m_Raw;      // the thread's own
    std::vector<std::uint8_t> m_Decoded;  // the thread's own
    // A copy of m_Out's front for one send outside the lock (the thread's own),
    // and whether that send is under way: m_Out keeps the bytes until it ends.
    std::vector<std::uint8_t> m_Sending;
    bool m_SendInProgress = false;
    bool m_ReceiveInProgress = false;  // the thread is inside the stream's Receive
    bool m_AtExit = false;             // DrainAtExit runs the engine on the exiting thread
    bool m_FlushScheduled = false;     // the thread was woken for bytes queued since it last sent
    bool m_ReceiveDue = true;          // the socket may have bytes: recv until it would block
    bool m_SendBlocked = false;        // the socket took no more: wait for FD_WRITE
    std::deque<std::uint8_t> m_Input;
    std::size_t m_InputLimit;
    std::list<Operation> m_Reads;
    std::list<Operation> m_Writes;
    HANDLE m_KnownSet = nullptr;  // the event last set here, and the count of changes then
    std::uint64_t m_KnownSetAt = 0;
    COMMTIMEOUTS m_Timeouts{};
    DWORD m_EventMask = 0;
    bool m_Lost = false;
    bool m_Stopping = false;
    // What the line control was last set to through this handle: none and
    // both lines on until then, as GetState reports them.
    std::uint8_t m_Flow = remote::telnet::kNoFlowControl;
    bool m_DtrOn = true;
    bool m_RtsOn = true;
    bool m_Closed = false;             // the graceful close has run
    bool m_Opened = false;             // Open succeeded: its close is one of ours
    Clock::time_point m_ClosingUntil;  // while m_Stopping: the end of the wait for our queue
    std::thread m_Thread;
};

}  // namespace platform::win
