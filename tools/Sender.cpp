// What may live here: the Sender's thread and its bookkeeping.
#include "Sender.h"

#include <algorithm>
#include <utility>

#include "SerialDevice.h"

// Sends queued bytes in paced chunks on a thread of its own. Add fills the queue; Run waits until
// the pacer's line time is over, cuts a chunk off and calls m_Send with the mutex released, so the
// other methods stay usable during a slow call. The queue, counters and flags are shared under
// m_Mutex, and m_Changed wakes the waiting threads. After a failed call Run stands still until
// Resume.
Sender::Sender(const LineSettings& line, SendFunction send, SentFunction sent)
    : m_Send(std::move(send)),
      m_SentHook(std::move(sent)),
      m_Pacer(line),
      m_Chunk(PacedChunk(line)),
      m_Thread([this] { Run(); }) {}

Sender::~Sender() { Stop(); }

void Sender::Add(const std::string& bytes) {
    if (bytes.empty()) return;
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Queue += bytes;
    m_Changed.notify_all();
}

void Sender::SetLine(const LineSettings& line) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Pacer.SetLine(line);
    m_Chunk = PacedChunk(line);
}

std::size_t Sender::Queued() const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Queue.size();
}

std::size_t Sender::InFlight() const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_InFlight;
}

unsigned long long Sender::Sent() const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Sent;
}

bool Sender::Drained() const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Queue.empty() && m_InFlight == 0 && m_Pacer.Done();
}

// Hands each failure out once. Taking it does not clear m_Held, so sending stays stopped.
std::optional<Sender::Failure> Sender::TakeFailure() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return std::exchange(m_Failure, std::nullopt);
}

void Sender::Resume() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Held = false;
    m_Changed.notify_all();
}

std::size_t Sender::Drop() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    const std::size_t dropped = m_Queue.size();
    m_Queue.clear();
    m_Changed.notify_all();
    return dropped;
}

// True can also mean a failure, so the caller has to ask TakeFailure before it takes the bytes as
// sent.
bool Sender::WaitDrained(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        if (m_Failure) return true;
        const bool idle = m_Queue.empty() && m_InFlight == 0;
        if (idle && m_Pacer.Done()) return true;
        if (Clock::now() >= deadline) return false;
        // The line's own time is waited out: nothing notifies its end.
        m_Changed.wait_until(lock, idle ? std::min(deadline, m_Pacer.FreeAt()) : deadline);
    }
}

bool Sender::WaitQueuedBelow(std::size_t bytes, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_until(lock, deadline,
                                [&] { return m_Queue.size() < bytes || m_Failure.has_value(); });
}

void Sender::Stop() {
    {
        // The lock is given up before the join, since Run needs it to see m_Stop. Bytes still
        // queued are not sent.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Stop = true;
        m_Changed.notify_all();
    }
    if (m_Thread.joinable()) m_Thread.join();
}

void Sender::Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Changed.wait(lock, [&] { return m_Stop || (!m_Held && !m_Queue.empty()); });
        if (m_Stop) return;
        // What was booked leaves first; a drop or a stop meanwhile ends the wait.
        m_Changed.wait_until(lock, m_Pacer.FreeAt(), [&] { return m_Stop || m_Held || m_Queue.empty(); });
        if (m_Stop) return;
        if (m_Held || m_Queue.empty() || !m_Pacer.Done()) continue;
        const std::string chunk = m_Queue.substr(0, m_Chunk);
        m_Queue.erase(0, chunk.size());
        // Set under the same lock as the erase, so Drained cannot see the chunk in neither place.
        m_InFlight = chunk.size();
        lock.unlock();
        const Clock::time_point handedAt = Clock::now();
        platform::SetLastError(0);  // the error read after a failure is this call's
        const int result = m_Send(chunk);
        // Read before the hook and the lock, which could change the last error.
        const platform::DWORD error = platform::GetLastError();
        const bool sent = result == static_cast<int>(chunk.size());
        // Called without the mutex, so the hook may use the Sender's methods, and before
        // m_InFlight falls to 0, so Drained stays false until it returns.
        if (sent && m_SentHook) m_SentHook(chunk);
        lock.lock();
        m_InFlight = 0;
        if (sent) {
            m_Sent += chunk.size();
            m_Pacer.Sent(chunk.size(), handedAt);
        } else {
            // A short count lands here too: 40 of 64 bytes leaves m_Sent as it was, and the chunk
            // is not queued again.
            m_Failure = Failure{result, error, chunk.size(), m_Sent};
            m_Held = true;
        }
        m_Changed.notify_all();
    }
}
