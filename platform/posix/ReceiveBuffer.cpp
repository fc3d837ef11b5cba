// What may live here: the input queue of ReceiveBuffer.h; its source is
// whatever the owner injected, never a descriptor of its own.
#include "ReceiveBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace platform::posix {

int ReceiveBuffer::Resize(std::size_t size) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::size_t queued = m_End - m_Begin;
    size = std::max(size == 0 ? m_Size : size, queued);
    if (size == m_Size) return 0;
    std::unique_ptr<unsigned char[]> storage(new (std::nothrow) unsigned char[size]);
    if (!storage) return ENOMEM;
    if (queued > 0) std::memcpy(storage.get(), m_Storage.get() + m_Begin, queued);
    m_Storage = std::move(storage);
    m_Size = size;
    m_Begin = 0;
    m_End = queued;
    return 0;
}

ReceiveBuffer::Refilled ReceiveBuffer::Refill() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Refilled refilled;
    if (m_Begin == m_End) {
        m_Begin = m_End = 0;
    } else if (m_TakenSinceRefill) {
        // A caller draining the queue: the count it sees need not grow yet.
        m_TakenSinceRefill = false;
        refilled.m_Count = m_End - m_Begin;
        return refilled;
    } else if (m_Begin > 0) {
        // The queue only grows at its end: what is left moves to the front.
        std::memmove(m_Storage.get(), m_Storage.get() + m_Begin, m_End - m_Begin);
        m_End -= m_Begin;
        m_Begin = 0;
    }
    m_TakenSinceRefill = false;
    if (m_End < m_Size) {
        refilled.m_Added =
            ReadSourceLocked(m_Storage.get() + m_End, m_Size - m_End, m_End - m_Begin, refilled.m_Error);
        m_End += refilled.m_Added;
    }
    refilled.m_Count = m_End - m_Begin;
    return refilled;
}

std::size_t ReceiveBuffer::Take(unsigned char* data, std::size_t size, int& error) {
    error = 0;
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::size_t queued = TakeQueuedLocked(data, size);
    if (queued == size) return queued;
    return queued + ReadSourceLocked(data + queued, size - queued, queued, error);
}

void ReceiveBuffer::KeepError(int error) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_KeptError == 0) m_KeptError = error;
}

std::size_t ReceiveBuffer::TakeQueued(unsigned char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return TakeQueuedLocked(data, size);
}

std::size_t ReceiveBuffer::TakeQueuedLocked(unsigned char* data, std::size_t size) {
    const std::size_t queued = std::min(size, m_End - m_Begin);
    if (queued > 0) {
        std::memcpy(data, m_Storage.get() + m_Begin, queued);
        m_Begin += queued;
        m_TakenSinceRefill = true;
    }
    return queued;
}

std::size_t ReceiveBuffer::Count() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_End - m_Begin;
}

std::size_t ReceiveBuffer::Size() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Size;
}

std::size_t ReceiveBuffer::ReadSourceLocked(unsigned char* data, std::size_t size, std::size_t before,
                                            int& error) {
    error = 0;
    if (m_KeptError != 0) {
        if (before == 0) std::swap(error, m_KeptError);
        return 0;
    }
    // A source that claims more than it was given would overrun the caller.
    const std::size_t count = std::min(m_Source(data, size, error), size);
    if (error != 0 && before + count > 0) {
        m_KeptError = error;
        error = 0;
    }
    return count;
}

}  // namespace platform::posix
