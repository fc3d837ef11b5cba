// Only Win32 events over any POSIX system: their state word and the binding to
// the operation they report. The tokens that wake waiters are a WakeCounter,
// whose backend the build picks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "PosixHandleTable.h"
#include "WakeCounter.h"

namespace platform::posix {

// Setting and resetting are atomic operations on one state word; a system call
// happens only to wake a thread that is waiting. A waiter sleeps in poll on
// the event's wake descriptor (one token per waiter woken), next to the device
// descriptor when it drives an operation.
class Event final : public Object {
public:
    // The pending operation whose completion this event reports, so that whoever
    // waits on the event can drive it.
    struct Binding {
        HANDLE m_Device = nullptr;
        std::uint32_t m_Operation = 0;
        std::uint64_t m_Sequence = 0;
    };

    // Null with `error` set to an errno value when no wake descriptor can be had.
    static std::unique_ptr<Event> Create(bool manualReset, bool signaled, int& error);
    void Shutdown() override;

    // `callerWaits` says the calling thread is itself registered as a waiter and
    // needs no wake-up.
    void Set(bool callerWaits = false);
    void Reset() { m_State.fetch_and(~kSignaled, std::memory_order_acq_rel); }
    // True when signaled; an auto-reset event is reset by the call that sees it.
    bool TryConsume();
    bool IsClosed() const { return (m_State.load(std::memory_order_acquire) & kClosed) != 0; }

    // Registration makes Set hand out a wake-up token; check the state only
    // after registering, or a Set in between is missed.
    void AddWaiter() { m_State.fetch_add(kWaiter, std::memory_order_seq_cst); }
    void RemoveWaiter() { m_State.fetch_sub(kWaiter, std::memory_order_seq_cst); }
    int WakeFd() const { return m_Wake.PollFd(); }
    // Wakes current waiters without signaling, so that they look again at an
    // operation that has moved.
    void Nudge() { WakeWaiters(m_State.load(std::memory_order_seq_cst), false); }
    void ConsumeWake() { m_Wake.TakeOne(); }

    // Binding wakes current waiters, so that one who started waiting before the
    // operation did begins to drive it.
    void Bind(HANDLE device, std::uint32_t operation, std::uint64_t sequence);
    void Unbind(std::uint64_t sequence);
    Binding GetBinding();

private:
    Event(bool manualReset, bool signaled);
    void WakeWaiters(std::uint32_t state, bool callerWaits);

    static constexpr std::uint32_t kSignaled = 1;
    static constexpr std::uint32_t kClosed = 2;
    static constexpr std::uint32_t kWaiter = 4;

    const bool m_ManualReset;
    WakeCounter m_Wake;
    std::atomic<std::uint32_t> m_State;
    std::mutex m_BindingMutex;
    Binding m_Binding;
};

}  // namespace platform::posix
