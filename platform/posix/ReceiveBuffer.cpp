#include "ReceiveBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace platform::posix {

int ReceiveBuffer::Resize(std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t queued = m_end - m_begin;
    size = std::max(size == 0 ? m_size : size, queued);
    if (size == m_size) return 0;
    std::unique_ptr<unsigned char[]> storage(new (std::nothrow) unsigned char[size]);
    if (!storage) return ENOMEM;
    if (queued > 0) std::memcpy(storage.get(), m_storage.get() + m_begin, queued);
    m_storage = std::move(storage);
    m_size = size;
    m_begin = 0;
    m_end = queued;
    return 0;
}

ReceiveBuffer::Refilled ReceiveBuffer::Refill() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Refilled refilled;
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    } else if (m_takenSinceRefill) {
        // A caller draining the queue: the count it sees need not grow yet.
        m_takenSinceRefill = false;
        refilled.m_count = m_end - m_begin;
        return refilled;
    } else if (m_begin > 0) {
        // The queue only grows at its end: what is left moves to the front.
        std::memmove(m_storage.get(), m_storage.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    m_takenSinceRefill = false;
    if (m_end < m_size) {
        refilled.m_added = ReadSourceLocked(m_storage.get() + m_end, m_size - m_end, refilled.m_error);
        m_end += refilled.m_added;
    }
    refilled.m_count = m_end - m_begin;
    return refilled;
}

std::size_t ReceiveBuffer::Take(unsigned char* data, std::size_t size, int& error) {
    error = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t queued = TakeQueuedLocked(data, size);
    if (queued == size) return queued;
    return queued + ReadSourceLocked(data + queued, size - queued, error);
}

std::size_t ReceiveBuffer::TakeQueued(unsigned char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return TakeQueuedLocked(data, size);
}

std::size_t ReceiveBuffer::TakeQueuedLocked(unsigned char* data, std::size_t size) {
    const std::size_t queued = std::min(size, m_end - m_begin);
    if (queued > 0) {
        std::memcpy(data, m_storage.get() + m_begin, queued);
        m_begin += queued;
        m_takenSinceRefill = true;
    }
    return queued;
}

std::size_t ReceiveBuffer::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_end - m_begin;
}

std::size_t ReceiveBuffer::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

std::size_t ReceiveBuffer::ReadSourceLocked(unsigned char* data, std::size_t size, int& error) {
    error = 0;
    // A source that claims more than it was given would overrun the caller.
    return std::min(m_source(data, size, error), size);
}

}  // namespace platform::posix
