// A device's input queue, kept in the layer so that a status query and the
// reads after it cost one system call between them rather than one each. Bytes
// come from a source injected at construction (a non-blocking read of the
// line), so that the queue can be tested alone. Every read of the source goes
// through the queue's lock: bytes leave the line and reach the caller in order.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::posix {

class ReceiveBuffer {
public:
    // Reads at most `size` bytes without waiting: the count, 0 when nothing is
    // there yet. `error` is left 0, or set to an errno value when the line failed.
    using Source = std::function<std::size_t(unsigned char* data, std::size_t size, int& error)>;

    static constexpr std::size_t kDefaultSize = 4096;

    explicit ReceiveBuffer(Source source) : m_source(std::move(source)) {}

    // 0 or ENOMEM. Bytes already queued are kept, even beyond a smaller size;
    // a size of 0 keeps the present one, since a queue of none could hold nothing.
    int Resize(std::size_t size);

    struct Refilled {
        int m_error = 0;          // 0 or the source's errno value
        std::size_t m_added = 0;  // bytes the refill queued
        std::size_t m_count = 0;  // bytes queued now
    };
    // One read of the source when the queue is empty, or when nothing has been
    // taken since the last refill (a caller waiting for the count to grow);
    // otherwise none.
    Refilled Refill();

    // Queued bytes first; then, when more are wanted, one read of the source
    // straight into `data`. `error` as for Source.
    std::size_t Take(unsigned char* data, std::size_t size, int& error);

    // Queued bytes only, never the source.
    std::size_t TakeQueued(unsigned char* data, std::size_t size);

    // Empties the queue, with `flushLine` (0 or an errno value) run under the
    // same lock, so that no refill comes between the two.
    template <class FlushLine>
    int Clear(const FlushLine& flushLine) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_begin = m_end = 0;
        return flushLine();
    }

    std::size_t Count() const;
    std::size_t Size() const;

private:
    std::size_t TakeQueuedLocked(unsigned char* data, std::size_t size);
    std::size_t ReadSourceLocked(unsigned char* data, std::size_t size, int& error);

    const Source m_source;
    mutable std::mutex m_mutex;
    std::unique_ptr<unsigned char[]> m_storage;
    std::size_t m_size = 0;
    std::size_t m_begin = 0;  // queued bytes are [m_begin, m_end)
    std::size_t m_end = 0;
    bool m_takenSinceRefill = true;
};

}  // namespace platform::posix
