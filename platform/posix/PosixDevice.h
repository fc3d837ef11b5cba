// What may live here: the device object that stands behind a device handle:
// a line (a terminal, or a serial port at a device server) opened as a Win32
// serial port. Overlapped reads and writes that cannot finish at once are
// kept in a fixed set of operation records and make progress only when a
// thread waits for them (WaitForSingleObject on the record's event,
// GetOverlappedResult): the waiter sleeps in poll on the line and on the
// event's wake descriptor, then does the read or write itself. There are no
// helper threads, and an operation nobody waits for consumes nothing from the
// line.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "PosixEvent.h"
#include "PosixHandleTable.h"
#include "PosixLine.h"
#include "ReceiveBuffer.h"
#include "TransferTimeouts.h"

namespace platform::posix {

class Device final : public Object {
public:
    using Clock = std::chrono::steady_clock;
    using Direction = remote::TransferDirection;

    static constexpr std::uint32_t kMaxPending = 32;

    // Null with `error` set to the Win32 error code of the refusal.
    static std::unique_ptr<Device> Open(const char* path, DWORD& error);
    ~Device() override;
    void Shutdown() override;
    bool ClosedAtExit() const override { return m_Line->ClosedAtExit(); }
    void SetHandle(HANDLE self) { m_Self = self; }

    BOOL SetQueueSizes(DWORD inQueue, DWORD outQueue);
    BOOL SetEventMask(DWORD mask);
    BOOL GetTimeouts(COMMTIMEOUTS& timeouts);
    BOOL SetTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL GetState(DCB& dcb);
    BOOL SetState(const DCB& dcb);
    BOOL Purge(DWORD flags);
    BOOL ClearError(LPDWORD errors, LPCOMSTAT status);
    BOOL Escape(DWORD function);
    BOOL GetModemStatus(DWORD& status);

    BOOL Transfer(Direction direction, void* buffer, DWORD size, LPDWORD transferred, LPOVERLAPPED record);
    BOOL GetResult(LPOVERLAPPED record, LPDWORD transferred, bool wait);
    BOOL Cancel(LPOVERLAPPED record);

    // One round for a waiter on `wake`: sleeps until the device is ready for the
    // operation, a wake-up comes, the operation's own timeout or `until` passes,
    // then advances the operation. False when it is no longer pending.
    bool DriveOnce(std::uint32_t operation, std::uint64_t sequence, Event& wake, Clock::time_point until);

private:
    struct Operation {
        std::atomic<bool> m_Claimed{false};
        // Non-null exactly while pending; scanned without the mutex.
        std::atomic<OVERLAPPED*> m_Record{nullptr};
        std::mutex m_Mutex;
        // The rest is guarded by m_Mutex.
        std::uint64_t m_Sequence = 0;
        Direction m_Direction = Direction::Read;
        unsigned char* m_Buffer = nullptr;
        DWORD m_Size = 0;
        DWORD m_Done = 0;
        HANDLE m_Event = nullptr;
        bool m_ReturnOnAny = false;
        Clock::time_point m_TotalDeadline = Clock::time_point::max();
        Clock::duration m_Interval = Clock::duration::zero();
        Clock::time_point m_LastByte;
    };

    explicit Device(std::unique_ptr<Line> line);
    static std::unique_ptr<Device> OpenTerminal(const char* path, DWORD& error);
    static std::unique_ptr<Device> OpenRemote(const char* url, DWORD& error);
    // A device over `line` with its input queue and its own event; null with
    // `error` set.
    static std::unique_ptr<Device> Create(std::unique_ptr<Line> line, DWORD& error);
    void TakeHeldInput();
    BOOL Fail(DWORD error);
    BOOL FailErrno(int error);
    // A line's Win32 error code, ERROR_BROKEN_PIPE marking the device lost.
    BOOL FailLine(DWORD error);
    void NoteErrno(int error);
    COMMTIMEOUTS TimeoutsSnapshot();
    // Bytes moved by one non-blocking step, reads served from the input queue
    // first; `error` is set to an errno value when the step failed for a reason
    // other than having to wait.
    DWORD TransferOnce(Direction direction, unsigned char* data, DWORD size, int& error);
    // Wakes the waiters of pending reads to bytes a status query has queued:
    // the descriptor no longer shows them.
    void WakePendingReads();
    int ClaimOperation();
    int FindOperation(LPOVERLAPPED record, std::uint64_t& sequence);
    bool IsPending(std::uint32_t index, std::uint64_t sequence);
    void AdvanceLocked(Operation& operation, bool deviceReady, Event* callerWaitsOn);
    void CompleteLocked(Operation& operation, DWORD status, Event* callerWaitsOn);
    void DiscardLocked(Operation& operation);
    enum class Ending : std::uint8_t {
        Silently,           // record and event untouched, for a record that is being reused
        Aborted,            // ERROR_OPERATION_ABORTED with what was moved, as by a close
        AbortedWithQueued,  // the same, a read first taking what is queued (cancel, purge)
    };
    // Ends pending operations of the record (any record when null) and of the
    // directions chosen.
    std::uint32_t AbortOperations(LPOVERLAPPED record, bool reads, bool writes, Ending ending);

    const std::unique_ptr<Line> m_Line;  // all that touches the device goes through it
    HANDLE m_Self = nullptr;
    std::unique_ptr<Event> m_Signal;  // stands for the handle itself for records without an event
    std::atomic<bool> m_Lost{false};
    std::atomic<bool> m_Closing{false};

    std::mutex m_StateMutex;  // serialises changes of the line settings
    std::mutex m_ConfigMutex;
    COMMTIMEOUTS m_Timeouts{};
    DWORD m_InQueue = 0;
    DWORD m_OutQueue = 0;
    DWORD m_EventMask = 0;

    ReceiveBuffer m_Input;

    std::atomic<std::uint32_t> m_Pending{0};  // operations published in m_Operations
    std::array<Operation, kMaxPending> m_Operations;
};

}  // namespace platform::posix
