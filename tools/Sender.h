// What may live here: the Sender, which hands queued bytes to SendPacket on a
// thread of its own, a paced chunk at a time, so that the keyboard and the
// interrupts are heard while a send waits on a stalled line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "LineOptions.h"
#include "LinePacer.h"
#include "PlatformTypes.h"

class Sender {
public:
    using Clock = std::chrono::steady_clock;
    // SendPacket on the connection: the byte count, or the transport's result.
    using SendFunction = std::function<int(const std::string& chunk)>;
    // Told of each chunk that went out, on the sender's thread.
    using SentFunction = std::function<void(const std::string& chunk)>;

    struct Failure {
        int m_Result = 0;
        platform::DWORD m_Error = 0;
        std::size_t m_Chunk = 0;          // the bytes of the failed call: any number may have left
        unsigned long long m_Before = 0;  // the bytes of the calls before it, all sent
    };

    Sender(const LineSettings& line, SendFunction send, SentFunction sent = {});
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void Add(const std::string& bytes);
    void SetLine(const LineSettings& line);

    std::size_t Queued() const;
    // The size of the chunk a SendPacket under way was given; 0 when none is.
    std::size_t InFlight() const;
    unsigned long long Sent() const;
    // Nothing queued, no call under way, and the line has sent what was booked.
    bool Drained() const;
    // A failed call holds the sender until Resume: nothing after a hole goes out.
    std::optional<Failure> TakeFailure();
    void Resume();
    // Empties the queue; the count of bytes that were in it.
    std::size_t Drop();

    // Each waits until what it names holds or a call fails; false when
    // `deadline` passed first.
    bool WaitDrained(Clock::time_point deadline);
    bool WaitQueuedBelow(std::size_t bytes, Clock::time_point deadline);

    // Joins the thread, once no call is under way: a stalled SendPacket would
    // hold it for the transport's whole write wait.
    void Stop();

private:
    void Run();

    const SendFunction m_Send;
    const SentFunction m_SentHook;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    LinePacer m_Pacer;
    std::size_t m_Chunk;
    std::string m_Queue;
    std::size_t m_InFlight = 0;
    unsigned long long m_Sent = 0;
    std::optional<Failure> m_Failure;
    bool m_Held = false;
    bool m_Stop = false;
    std::thread m_Thread;  // last: it starts once everything above stands
};
