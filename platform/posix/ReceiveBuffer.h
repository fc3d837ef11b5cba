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

    explicit ReceiveBuffer(Source source) : m_Source(std::move(source)) {}

    // 0 or ENOMEM. Bytes already queued are kept, even beyond a smaller size;
    // a size of 0 keeps the present one, since a queue of none could hold nothing.
    int Resize(std::size_t size);

    struct Refilled {
        int m_Error = 0;          // 0 or the source's errno value
        std::size_t m_Added = 0;  // bytes the refill queued
        std::size_t m_Count = 0;  // bytes queued now
    };
    // One read of the source when the queue is empty, or when nothing has been
    // taken since the last refill (a caller waiting for the count to grow);
    // otherwise none. An error is reported only once the queue is empty.
    Refilled Refill();

    // Queued bytes first; then, when more are wanted, one read of the source
    // straight into `data`. `error` as for Source, set only when no byte came:
    // a line error met with bytes to hand out is kept for the next call that
    // would read the line (here or in Refill), so that the bytes come first.
    std::size_t Take(unsigned char* data, std::size_t size, int& error);

    // Keeps `error` for the next call that would read the line: for a reader
    // that has bytes from earlier steps to hand out first.
    void KeepError(int error);

    // Queued bytes only, never the source.
    std::size_t TakeQueued(unsigned char* data, std::size_t size);

    // Empties the queue, with `flushLine` (0 or an errno value) run under the
    // same lock, so that no refill comes between the two.
    template <class FlushLine>
    int Clear(const FlushLine& flushLine) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Begin = m_End = 0;
        return flushLine();
    }

    std::size_t Count() const;
    std::size_t Size() const;

private:
    std::size_t TakeQueuedLocked(unsigned char* data, std::size_t size);
    // `before`: bytes the caller hands out ahead of these, which an error waits behind.
    std::size_t ReadSourceLocked(unsigned char* data, std::size_t size, std::size_t before, int& error);

    const Source m_Source;
    mutable std::mutex m_Mutex;
    std::unique_ptr<unsigned char[]> m_Storage;
    std::size_t m_Size = 0;
    std::size_t m_Begin = 0;  // queued bytes are [m_Begin, m_End)
    std::size_t m_End = 0;
    bool m_TakenSinceRefill = true;
    int m_KeptError = 0;  // a line error waiting behind bytes handed out before it
};

}  // namespace platform::posix
