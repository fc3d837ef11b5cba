// What may live here: the device's engine. Line settings, queues and purges
// on a held device, as far as every kind of line shares them, and the
// pending-operation records that reads and writes are kept in until a waiter
// drives them to their end. What differs by kind of line is the Line's
// (PosixLine.h); opening is PosixOpen.cpp's; the COMMTIMEOUTS rules are a
// pure function of their own file.
#include "PosixDevice.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "ErrnoMap.h"
#include "SerialDevice.h"

namespace platform::posix {

namespace {

using Clock = Device::Clock;

// Global, so that an event's binding can never match an operation of another
// device that happens to sit at the same place.
std::atomic<std::uint64_t> g_NextSequence{1};

constexpr DWORD kAllPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kAllEventMask = 0x1FFF;  // EV_RXCHAR up to EV_EVENT2
// EscapeCommFunction's RESETDEV, between SETDTR and SETBREAK: a printer's, not a serial port's.
constexpr DWORD kResetDevice = 7;

int PollTimeout(Clock::time_point now, Clock::time_point until) {
    if (until == Clock::time_point::max()) return -1;
    if (until <= now) return 0;
    // Rounded up: a sleep that ended early would send the caller round again for nothing.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

void Device::Shutdown() {
    m_Closing.store(true, std::memory_order_seq_cst);
    AbortOperations(nullptr, true, true, Ending::Aborted);
}

BOOL Device::Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

void Device::NoteErrno(int error) {
    if (MeansDeviceGone(error)) m_Lost.store(true, std::memory_order_release);
}

BOOL Device::FailErrno(int error) {
    NoteErrno(error);
    return Fail(Win32ErrorFromErrno(error));
}

BOOL Device::FailLine(DWORD error) {
    // The same codes as MeansDeviceGone's errno values.
    if (error == ERROR_BROKEN_PIPE) m_Lost.store(true, std::memory_order_release);
    return Fail(error);
}

BOOL Device::SetQueueSizes(DWORD inQueue, DWORD outQueue) {
    if (m_Input.Resize(inQueue) != 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::lock_guard<std::mutex> lock(m_ConfigMutex);
    m_InQueue = inQueue;
    m_OutQueue = outQueue;
    return TRUE;
}

BOOL Device::SetEventMask(DWORD mask) {
    if ((mask & ~kAllEventMask) != 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_ConfigMutex);
    m_EventMask = mask;
    return TRUE;
}

BOOL Device::GetTimeouts(COMMTIMEOUTS& timeouts) {
    timeouts = TimeoutsSnapshot();
    return TRUE;
}

BOOL Device::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    if (remote::IsRefusedTimeouts(timeouts)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_ConfigMutex);
    m_Timeouts = timeouts;
    return TRUE;
}

COMMTIMEOUTS Device::TimeoutsSnapshot() {
    std::lock_guard<std::mutex> lock(m_ConfigMutex);
    return m_Timeouts;
}

BOOL Device::GetState(DCB& dcb) {
    const DWORD error = m_Line->GetState(dcb);
    return error == ERROR_SUCCESS ? TRUE : FailLine(error);
}

BOOL Device::SetState(const DCB& dcb) {
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        dcb.StopBits > TWOSTOPBITS) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const bool softwareFlow = dcb.fOutX || dcb.fInX;
    if (softwareFlow && dcb.XonChar == dcb.XoffChar) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_StateMutex);
    const DWORD error = m_Line->SetState(dcb);
    TakeHeldInput();
    return error == ERROR_SUCCESS ? TRUE : FailLine(error);
}

BOOL Device::Purge(DWORD flags) {
    if (flags == 0 || (flags & ~kAllPurgeFlags) != 0) return Fail(ERROR_INVALID_PARAMETER);
    const bool abortReads = (flags & PURGE_RXABORT) != 0;
    const bool abortWrites = (flags & PURGE_TXABORT) != 0;
    if (abortReads || abortWrites)
        AbortOperations(nullptr, abortReads, abortWrites, Ending::AbortedWithQueued);
    if (m_Lost.load(std::memory_order_acquire)) return Fail(ERROR_BROKEN_PIPE);
    LinePurge purge;
    purge.m_ClearInput = (flags & PURGE_RXCLEAR) != 0;
    purge.m_ClearOutput = (flags & PURGE_TXCLEAR) != 0;
    purge.m_WritesAborted = abortWrites;
    const DWORD error = m_Line->Purge(purge, m_Input);
    TakeHeldInput();
    return error == ERROR_SUCCESS ? TRUE : FailLine(error);
}

BOOL Device::ClearError(LPDWORD errors, LPCOMSTAT status) {
    if (errors) *errors = 0;
    ReceiveBuffer::Refilled refilled;
    const bool lost = m_Lost.load(std::memory_order_acquire);
    if (lost) {
        // Bytes queued before the device went are still to be read, and counted until they are.
        refilled.m_Count = m_Input.Count();
        if (refilled.m_Count == 0) return Fail(ERROR_BROKEN_PIPE);
    } else {
        refilled = m_Input.Refill();
        if (refilled.m_Error != 0) return FailErrno(refilled.m_Error);
        if (refilled.m_Added > 0) WakePendingReads();
    }
    if (status) {
        DWORD output = 0;  // a device that has gone sends nothing more
        if (!lost) {
            if (const DWORD error = m_Line->QueuedOutput(output); error != ERROR_SUCCESS)
                return FailLine(error);
        }
        *status = COMSTAT{};
        status->cbInQue = static_cast<DWORD>(refilled.m_Count);
        status->cbOutQue = output;
    }
    return TRUE;
}

BOOL Device::Escape(DWORD function) {
    if (function < SETXOFF || function > CLRBREAK || function == kResetDevice)
        return Fail(ERROR_INVALID_PARAMETER);
    if (m_Lost.load(std::memory_order_acquire)) return Fail(ERROR_BROKEN_PIPE);
    std::lock_guard<std::mutex> lock(m_StateMutex);
    const DWORD error = m_Line->Escape(function);
    TakeHeldInput();
    return error == ERROR_SUCCESS ? TRUE : FailLine(error);
}

BOOL Device::GetModemStatus(DWORD& status) {
    if (m_Lost.load(std::memory_order_acquire)) return Fail(ERROR_BROKEN_PIPE);
    DWORD lines = 0;
    const DWORD error = m_Line->ModemStatus(lines);
    TakeHeldInput();
    if (error != ERROR_SUCCESS) return FailLine(error);
    status = lines;
    return TRUE;
}

void Device::WakePendingReads() {
    if (m_Pending.load(std::memory_order_acquire) == 0) return;
    for (Operation& operation : m_Operations) {
        if (!operation.m_Record.load(std::memory_order_acquire)) continue;
        std::lock_guard<std::mutex> lock(operation.m_Mutex);
        if (!operation.m_Record.load(std::memory_order_relaxed) || operation.m_Direction != Direction::Read) {
            continue;
        }
        TypedRef<Event> eventRef;
        Event* event = m_Signal.get();
        if (operation.m_Event) {
            eventRef = TypedRef<Event>(AcquireObject(operation.m_Event, ObjectKind::Event));
            event = eventRef.Get();
        }
        if (event) event->Nudge();
    }
}

DWORD Device::TransferOnce(Direction direction, unsigned char* data, DWORD size, int& error) {
    if (direction == Direction::Read) return static_cast<DWORD>(m_Input.Take(data, size, error));
    return static_cast<DWORD>(m_Line->Write(data, size, error));
}

int Device::ClaimOperation() {
    for (std::uint32_t index = 0; index < kMaxPending; ++index) {
        std::atomic<bool>& claimed = m_Operations[index].m_Claimed;
        if (!claimed.load(std::memory_order_relaxed) && !claimed.exchange(true, std::memory_order_acquire)) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

int Device::FindOperation(LPOVERLAPPED record, std::uint64_t& sequence) {
    for (std::uint32_t index = 0; index < kMaxPending; ++index) {
        Operation& operation = m_Operations[index];
        if (operation.m_Record.load(std::memory_order_acquire) != record) continue;
        std::lock_guard<std::mutex> lock(operation.m_Mutex);
        if (operation.m_Record.load(std::memory_order_relaxed) == record) {
            sequence = operation.m_Sequence;
            return static_cast<int>(index);
        }
    }
    return -1;
}

bool Device::IsPending(std::uint32_t index, std::uint64_t sequence) {
    Operation& operation = m_Operations[index];
    std::lock_guard<std::mutex> lock(operation.m_Mutex);
    return operation.m_Record.load(std::memory_order_relaxed) && operation.m_Sequence == sequence;
}

BOOL Device::Transfer(Direction direction, void* buffer, DWORD size, LPDWORD transferred,
                      LPOVERLAPPED record) {
    if (transferred) *transferred = 0;
    if (!buffer && size > 0) return Fail(ERROR_NOACCESS);
    if (!record) {
        // Synchronous use: a private record, driven to its end right here.
        OVERLAPPED own{};
        if (Transfer(direction, buffer, size, transferred, &own)) return TRUE;
        if (GetLastError() != ERROR_IO_PENDING) return FALSE;
        return GetResult(&own, transferred, true);
    }
    TypedRef<Event> eventRef;
    Event* event = m_Signal.get();
    if (record->hEvent) {
        eventRef = TypedRef<Event>(AcquireObject(record->hEvent, ObjectKind::Event));
        if (!eventRef) return Fail(ERROR_INVALID_HANDLE);
        event = eventRef.Get();
    }
    // Reads drain what was queued before the device went.
    if (m_Lost.load(std::memory_order_acquire) && (direction == Direction::Write || m_Input.Count() == 0)) {
        return Fail(ERROR_BROKEN_PIPE);
    }
    // A record reused while its operation is pending ends that operation first,
    // without a trace: it has moved nothing since it was last driven.
    AbortOperations(record, true, true, Ending::Silently);
    const int index = ClaimOperation();
    if (index < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    Operation& operation = m_Operations[index];
    event->Reset();

    unsigned char* data = static_cast<unsigned char*>(buffer);
    int error = 0;
    const DWORD done = size > 0 ? TransferOnce(direction, data, size, error) : 0;
    if (error != 0) {
        operation.m_Claimed.store(false, std::memory_order_release);
        return FailErrno(error);
    }

    const remote::TransferTimeouts timeouts = remote::TimeoutsFor(TimeoutsSnapshot(), direction, size, done);
    if (timeouts.m_AtOnce) {
        operation.m_Claimed.store(false, std::memory_order_release);
        record->Internal = ERROR_SUCCESS;
        record->InternalHigh = done;
        if (transferred) *transferred = done;
        event->Set();
        return TRUE;
    }

    const Clock::time_point now = Clock::now();
    std::uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(operation.m_Mutex);
        sequence = g_NextSequence.fetch_add(1, std::memory_order_relaxed);
        operation.m_Sequence = sequence;
        operation.m_Direction = direction;
        operation.m_Buffer = data;
        operation.m_Size = size;
        operation.m_Done = done;
        operation.m_Event = record->hEvent;
        operation.m_ReturnOnAny = timeouts.m_OnAnyByte;
        operation.m_TotalDeadline = timeouts.m_Total ? now + *timeouts.m_Total : Clock::time_point::max();
        operation.m_Interval = timeouts.m_Interval;
        operation.m_LastByte = now;
        record->Internal = STATUS_PENDING;
        record->InternalHigh = 0;
        // Counted before it is published, so that a sweep that finds none pending
        // comes before the publish, and this operation's own m_Closing check after it.
        m_Pending.fetch_add(1, std::memory_order_seq_cst);
        operation.m_Record.store(record, std::memory_order_seq_cst);
    }
    if (record->hEvent) event->Bind(m_Self, static_cast<std::uint32_t>(index), sequence);
    // A close may have swept the operations just before this one was published.
    if (m_Closing.load(std::memory_order_seq_cst)) AbortOperations(record, true, true, Ending::Aborted);
    return Fail(ERROR_IO_PENDING);
}

void Device::AdvanceLocked(Operation& operation, bool deviceReady, Event* callerWaitsOn) {
    const bool reading = operation.m_Direction == Direction::Read;
    if ((deviceReady || reading) && operation.m_Done < operation.m_Size) {
        int error = 0;
        unsigned char* const rest = operation.m_Buffer + operation.m_Done;
        const DWORD wanted = operation.m_Size - operation.m_Done;
        // A read at its deadline still takes what a status query queued while
        // it slept: the descriptor no longer shows those bytes.
        const DWORD moved = deviceReady ? TransferOnce(operation.m_Direction, rest, wanted, error)
                                        : static_cast<DWORD>(m_Input.TakeQueued(rest, wanted));
        if (error != 0 && reading && operation.m_Done > 0) {
            // The bytes the read has come first; the next read reports the error.
            m_Input.KeepError(error);
        } else if (error != 0) {
            NoteErrno(error);
            CompleteLocked(operation, Win32ErrorFromErrno(error), callerWaitsOn);
            return;
        }
        if (moved > 0) {
            operation.m_Done += moved;
            operation.m_LastByte = Clock::now();
        }
    }
    const Clock::time_point now = Clock::now();
    const bool gotAny = operation.m_Done > 0;
    const bool ended = operation.m_Done == operation.m_Size || (operation.m_ReturnOnAny && gotAny) ||
                       now >= operation.m_TotalDeadline ||
                       (operation.m_Interval > Clock::duration::zero() && gotAny &&
                        now - operation.m_LastByte >= operation.m_Interval);
    // A timeout ends the operation successfully with what it has, as on Windows.
    if (ended) CompleteLocked(operation, ERROR_SUCCESS, callerWaitsOn);
}

void Device::CompleteLocked(Operation& operation, DWORD status, Event* callerWaitsOn) {
    OVERLAPPED* record = operation.m_Record.load(std::memory_order_relaxed);
    record->InternalHigh = operation.m_Done;
    record->Internal = status;
    const HANDLE eventHandle = operation.m_Event;
    const std::uint64_t sequence = operation.m_Sequence;
    operation.m_Record.store(nullptr, std::memory_order_release);
    m_Pending.fetch_sub(1, std::memory_order_release);
    operation.m_Claimed.store(false, std::memory_order_release);

    TypedRef<Event> eventRef;
    Event* event = m_Signal.get();
    if (eventHandle) {
        eventRef = TypedRef<Event>(AcquireObject(eventHandle, ObjectKind::Event));
        event = eventRef.Get();
    }
    if (event) {
        event->Unbind(sequence);
        event->Set(event == callerWaitsOn);
    }
}

void Device::DiscardLocked(Operation& operation) {
    const HANDLE eventHandle = operation.m_Event;
    const std::uint64_t sequence = operation.m_Sequence;
    operation.m_Record.store(nullptr, std::memory_order_release);
    m_Pending.fetch_sub(1, std::memory_order_release);
    operation.m_Claimed.store(false, std::memory_order_release);
    if (eventHandle) {
        if (TypedRef<Event> event{AcquireObject(eventHandle, ObjectKind::Event)}) event->Unbind(sequence);
    }
}

std::uint32_t Device::AbortOperations(LPOVERLAPPED record, bool reads, bool writes, Ending ending) {
    std::uint32_t count = 0;
    if (m_Pending.load(std::memory_order_seq_cst) == 0) return count;
    for (Operation& operation : m_Operations) {
        // Sequentially consistent, to pair with Transfer's publish-then-check of m_Closing.
        OVERLAPPED* pending = operation.m_Record.load(std::memory_order_seq_cst);
        if (!pending || (record && pending != record)) continue;
        std::lock_guard<std::mutex> lock(operation.m_Mutex);
        if (operation.m_Record.load(std::memory_order_relaxed) != pending) continue;
        if (!(operation.m_Direction == Direction::Read ? reads : writes)) continue;
        if (ending == Ending::Silently) {
            DiscardLocked(operation);
            continue;
        }
        // Bytes a status query queued since the read was last driven would
        // have reached it on arrival: they end it with the rest.
        if (ending == Ending::AbortedWithQueued && operation.m_Direction == Direction::Read) {
            operation.m_Done += static_cast<DWORD>(m_Input.TakeQueued(operation.m_Buffer + operation.m_Done,
                                                                      operation.m_Size - operation.m_Done));
        }
        CompleteLocked(operation, ERROR_OPERATION_ABORTED, nullptr);
        ++count;
    }
    return count;
}

bool Device::DriveOnce(std::uint32_t index, std::uint64_t sequence, Event& wake, Clock::time_point until) {
    if (index >= kMaxPending) return false;
    Operation& operation = m_Operations[index];
    short events = 0;
    Clock::time_point deadline;
    {
        std::lock_guard<std::mutex> lock(operation.m_Mutex);
        if (!operation.m_Record.load(std::memory_order_relaxed) || operation.m_Sequence != sequence)
            return false;
        events = operation.m_Direction == Direction::Read ? POLLIN : POLLOUT;
        deadline = operation.m_TotalDeadline;
        if (operation.m_Interval > Clock::duration::zero() && operation.m_Done > 0) {
            deadline = std::min(deadline, operation.m_LastByte + operation.m_Interval);
        }
    }
    // Queued input is input waiting, whatever the descriptor says.
    const bool queued = events == POLLIN && m_Input.Count() > 0;
    pollfd fds[2] = {{m_Line->PollDescriptor(), events, 0}, {wake.WakeFd(), POLLIN, 0}};
    const int timeout = queued ? 0 : PollTimeout(Clock::now(), std::min(until, deadline));
    if (::poll(fds, 2, timeout) < 0) return true;
    if ((fds[1].revents & POLLIN) != 0) wake.ConsumeWake();
    const bool deviceReady = queued || fds[0].revents != 0;
    if (deviceReady || Clock::now() >= deadline) {
        std::lock_guard<std::mutex> lock(operation.m_Mutex);
        if (operation.m_Record.load(std::memory_order_relaxed) && operation.m_Sequence == sequence) {
            AdvanceLocked(operation, deviceReady, &wake);
        }
    }
    return true;
}

BOOL Device::GetResult(LPOVERLAPPED record, LPDWORD transferred, bool wait) {
    std::uint64_t sequence = 0;
    const int found = FindOperation(record, sequence);
    if (found >= 0) {
        const auto index = static_cast<std::uint32_t>(found);
        if (!wait) {
            // A Windows operation moves on by itself; one non-blocking step is
            // the nearest thing, so that polling for the result works.
            Operation& operation = m_Operations[index];
            std::lock_guard<std::mutex> lock(operation.m_Mutex);
            if (operation.m_Record.load(std::memory_order_relaxed) && operation.m_Sequence == sequence) {
                AdvanceLocked(operation, true, nullptr);
            }
        } else {
            TypedRef<Event> eventRef;
            Event* wake = m_Signal.get();
            if (record->hEvent) {
                eventRef = TypedRef<Event>(AcquireObject(record->hEvent, ObjectKind::Event));
                if (!eventRef) return Fail(ERROR_INVALID_HANDLE);
                wake = eventRef.Get();
            }
            wake->AddWaiter();
            while (!wake->IsClosed() && DriveOnce(index, sequence, *wake, Clock::time_point::max())) {
            }
            wake->RemoveWaiter();
        }
        if (IsPending(index, sequence)) return Fail(wait ? ERROR_INVALID_HANDLE : ERROR_IO_INCOMPLETE);
    }
    if (record->Internal == STATUS_PENDING) return Fail(ERROR_IO_INCOMPLETE);
    if (transferred) *transferred = static_cast<DWORD>(record->InternalHigh);
    if (record->Internal != ERROR_SUCCESS) return Fail(static_cast<DWORD>(record->Internal));
    return TRUE;
}

BOOL Device::Cancel(LPOVERLAPPED record) {
    if (AbortOperations(record, true, true, Ending::AbortedWithQueued) == 0) return Fail(ERROR_NOT_FOUND);
    return TRUE;
}

// Data bytes a line took in while it awaited an answer: queued, and the
// pending reads woken, since the poll descriptor no longer shows them.
void Device::TakeHeldInput() {
    if (!m_Line->HasHeldData()) return;
    if (m_Input.Refill().m_Added > 0) WakePendingReads();
}

}  // namespace platform::posix
