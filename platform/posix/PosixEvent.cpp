// Only Win32 events over any POSIX system; see PosixEvent.h.
#include "PosixEvent.h"

#include <cerrno>
#include <new>

namespace platform::posix {

// Keeps the signaled flag, closed flag and waiter count in one atomic word, so setting or closing
// learns in the same step how many wake-up tokens to post. Waiters must register before checking
// the state. A mutex guards the binding to a device operation separately.
std::unique_ptr<Event> Event::Create(bool manualReset, bool signaled, int& error) {
    std::unique_ptr<Event> event(new (std::nothrow) Event(manualReset, signaled));
    if (!event) {
        error = ENOMEM;
        return nullptr;
    }
    if (const int openError = event->m_Wake.Open(); openError != 0) {
        error = openError;
        return nullptr;
    }
    return event;
}

Event::Event(bool manualReset, bool signaled)
    : Object(ObjectKind::Event), m_ManualReset(manualReset), m_State(signaled ? kSignaled : 0) {}

void Event::Shutdown() {
    const std::uint32_t state = m_State.fetch_or(kClosed, std::memory_order_acq_rel);
    WakeWaiters(state, false);
}

void Event::Set(bool callerWaits) {
    const std::uint32_t state = m_State.fetch_or(kSignaled, std::memory_order_acq_rel);
    WakeWaiters(state, callerWaits);
}

void Event::WakeWaiters(std::uint32_t state, bool callerWaits) {
    // Division drops the two flag bits: a word of 13 is three waiters plus kSignaled, giving 3
    // tokens, or 2 when the caller is one of them.
    std::uint64_t tokens = state / kWaiter;
    if (callerWaits && tokens > 0) --tokens;
    if (tokens > 0) m_Wake.Add(tokens);
}

bool Event::TryConsume() {
    std::uint32_t state = m_State.load(std::memory_order_acquire);
    if (m_ManualReset) return (state & kSignaled) != 0;
    while ((state & kSignaled) != 0) {
        // A failed exchange reloads state, so the loop ends once another thread has consumed the
        // signal.
        if (m_State.compare_exchange_weak(state, state & ~kSignaled, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            return true;
        }
    }
    return false;
}

void Event::Bind(HANDLE device, std::uint32_t operation, std::uint64_t sequence) {
    {
        std::lock_guard<std::mutex> lock(m_BindingMutex);
        m_Binding = Binding{device, operation, sequence};
    }
    // Comes after the binding is stored, so that a woken waiter finds it.
    WakeWaiters(m_State.load(std::memory_order_seq_cst), false);
}

void Event::Unbind(std::uint64_t sequence) {
    std::lock_guard<std::mutex> lock(m_BindingMutex);
    // A late call leaves a binding with another sequence in place.
    if (m_Binding.m_Sequence == sequence) m_Binding = Binding{};
}

Event::Binding Event::GetBinding() {
    std::lock_guard<std::mutex> lock(m_BindingMutex);
    return m_Binding;
}

}  // namespace platform::posix
