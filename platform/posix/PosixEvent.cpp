#include "PosixEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "HighDescriptor.h"

namespace platform::posix {

std::unique_ptr<Event> Event::Create(bool manualReset, bool signaled, int& error) {
    const int fd = AboveStandardStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    std::unique_ptr<Event> event(new (std::nothrow) Event(manualReset, signaled, fd));
    if (!event) {
        ::close(fd);
        error = ENOMEM;
    }
    return event;
}

Event::Event(bool manualReset, bool signaled, int wakeFd)
    : Object(ObjectKind::kEvent),
      m_manualReset(manualReset),
      m_wakeFd(wakeFd),
      m_state(signaled ? kSignaled : 0) {}

Event::~Event() { ::close(m_wakeFd); }

void Event::Shutdown() {
    const std::uint32_t state = m_state.fetch_or(kClosed, std::memory_order_acq_rel);
    WakeWaiters(state, false);
}

void Event::Set(bool callerWaits) {
    const std::uint32_t state = m_state.fetch_or(kSignaled, std::memory_order_acq_rel);
    WakeWaiters(state, callerWaits);
}

void Event::WakeWaiters(std::uint32_t state, bool callerWaits) {
    std::uint64_t tokens = state / kWaiter;
    if (callerWaits && tokens > 0) --tokens;
    if (tokens == 0) return;
    // Cannot fail short of overflowing the counter, which stale tokens never reach.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &tokens, sizeof tokens);
}

bool Event::TryConsume() {
    std::uint32_t state = m_state.load(std::memory_order_acquire);
    if (m_manualReset) return (state & kSignaled) != 0;
    while ((state & kSignaled) != 0) {
        if (m_state.compare_exchange_weak(state, state & ~kSignaled, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            return true;
        }
    }
    return false;
}

void Event::ConsumeWake() {
    std::uint64_t token = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &token, sizeof token);
}

void Event::Bind(HANDLE device, std::uint32_t operation, std::uint64_t sequence) {
    {
        std::lock_guard<std::mutex> lock(m_bindingMutex);
        m_binding = Binding{device, operation, sequence};
    }
    WakeWaiters(m_state.load(std::memory_order_seq_cst), false);
}

void Event::Unbind(std::uint64_t sequence) {
    std::lock_guard<std::mutex> lock(m_bindingMutex);
    if (m_binding.m_sequence == sequence) m_binding = Binding{};
}

Event::Binding Event::GetBinding() {
    std::lock_guard<std::mutex> lock(m_bindingMutex);
    return m_binding;
}

}  // namespace platform::posix
