// The device's input queue over a line whose arrivals, chunk sizes and
// failures come from the fuzz input, driven through a fuzz-chosen sequence of
// status queries, reads, pending reads that are cancelled, purges and resizes.
// A model queue says which bytes each step must give; a broken invariant
// aborts with its name.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "FuzzInput.h"
#include "ReceiveBuffer.h"

namespace {

using platform::posix::ReceiveBuffer;

void Require(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

// The kernel's side: bytes that have arrived, handed out in fuzz-sized chunks.
struct Line {
    std::size_t Read(unsigned char* data, std::size_t size, int& error) {
        ++m_Reads;
        if (m_FailNext) {
            m_FailNext = false;
            ++m_Failures;
            error = EIO;
            return 0;
        }
        const std::size_t count = std::min({size, m_Chunk, m_Bytes.size()});
        for (std::size_t i = 0; i < count; ++i) {
            data[i] = m_Bytes.front();
            m_Bytes.pop_front();
        }
        return count;
    }
    std::deque<unsigned char> m_Bytes;
    std::size_t m_Chunk = 1;
    bool m_FailNext = false;
    int m_Failures = 0;
    int m_Reads = 0;
};

struct Harness {
    explicit Harness(fuzzing::Input& input) : m_Input(input) {
        Require(m_Buffer.Resize(1 + m_Input.Upto(63)) == 0, "the first size is allocated");
    }

    // Bytes a step got must be the model's next ones: the queue's, then the line's.
    void Deliver(const unsigned char* data, std::size_t count, std::size_t lineBytes) {
        Require(count >= lineBytes, "line bytes come after queued ones");
        for (std::size_t i = 0; i < count - lineBytes; ++i) {
            Require(!m_Queued.empty() && data[i] == m_Queued.front(), "queued bytes come once and in order");
            m_Queued.pop_front();
        }
        for (std::size_t i = count - lineBytes; i < count; ++i) {
            Require(data[i] == m_Sent[m_Taken - lineBytes + (i - (count - lineBytes))],
                    "line bytes come once and in order");
        }
    }

    // A line error comes after the bytes before it, once: reported when a step
    // hands out or holds none, else kept for a later step.
    void Reported(int error, std::size_t handedOut) {
        if (error == 0) return;
        Require(handedOut == 0, "an error waits behind the bytes handed out");
        ++m_Reported;
        Require(m_Reported <= m_Line.m_Failures, "no line error is made up");
    }

    void NoErrorLost() {
        Require(m_Line.m_Failures - m_Reported <= 1, "a line error is kept until reported");
    }

    // The line's bytes the step took, counted as they left it.
    std::size_t LineTaken(std::size_t lineBefore) {
        const std::size_t taken = lineBefore - m_Line.m_Bytes.size();
        m_Taken += taken;
        return taken;
    }

    void Arrive() {
        const std::size_t count = m_Input.Upto(40);
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<unsigned char>(m_Sent.size() * 7 % 251);
            m_Sent.push_back(byte);
            m_Line.m_Bytes.push_back(byte);
        }
    }

    void Refill() {
        const std::size_t before = m_Buffer.Count();
        const std::size_t lineBefore = m_Line.m_Bytes.size();
        const bool failing = m_Line.m_FailNext;
        const ReceiveBuffer::Refilled refilled = m_Buffer.Refill();
        Require(refilled.m_Error == 0 || refilled.m_Error == EIO, "a refill reports the line's error alone");
        Reported(refilled.m_Error, refilled.m_Count);
        const std::size_t moved = LineTaken(lineBefore);
        Require(refilled.m_Added == moved && refilled.m_Count == before + moved,
                "a refill reports its counts");
        for (std::size_t i = m_Taken - moved; i < m_Taken; ++i) m_Queued.push_back(m_Sent[i]);
        Require(m_Buffer.Count() == before + moved, "the count is what was queued plus what was read");
        Require(m_Buffer.Count() <= m_Buffer.Size(), "never more queued than the queue's size");
        if (before == 0 && lineBefore > 0 && !failing && refilled.m_Error == 0) {
            Require(moved > 0, "an empty queue is refilled");
        }
    }

    void Take(bool queuedOnly) {
        const std::size_t size = m_Input.Upto(48);
        std::vector<unsigned char> data(size + 1, 0xEE);
        const std::size_t queued = m_Queued.size();
        const std::size_t lineBefore = m_Line.m_Bytes.size();
        const int readsBefore = m_Line.m_Reads;
        int error = 0;
        const std::size_t count =
            queuedOnly ? m_Buffer.TakeQueued(data.data(), size) : m_Buffer.Take(data.data(), size, error);
        Require(count <= size && data[size] == 0xEE, "never more than asked for");
        Require(count >= std::min(size, queued), "queued bytes are served first");
        if (size <= queued || queuedOnly) Require(m_Line.m_Reads == readsBefore, "the queue alone serves it");
        Deliver(data.data(), count, LineTaken(lineBefore));
        Reported(error, count);
        Require(m_Buffer.Count() == m_Queued.size(), "the count is the model's");
    }

    // A read left pending, driven now and then, and ended by a cancel that
    // collects what is queued for it.
    void PendingRead() {
        const std::size_t size = 1 + m_Input.Upto(32);
        std::vector<unsigned char> data(size);
        std::size_t done = 0;
        for (int step = 0; step < 4 && done < size && m_Input.Flag(); ++step) {
            if (m_Input.Flag()) Arrive();
            if (m_Input.Flag()) Refill();
            const std::size_t lineBefore = m_Line.m_Bytes.size();
            int error = 0;
            const std::size_t got = m_Buffer.Take(data.data() + done, size - done, error);
            Deliver(data.data() + done, got, LineTaken(lineBefore));
            if (error != 0 && done > 0) {
                // As a read holding bytes from earlier steps does: the error waits for the next one.
                m_Buffer.KeepError(error);
            } else {
                Reported(error, got);
            }
            done += got;
        }
        const std::size_t got = m_Buffer.TakeQueued(data.data() + done, size - done);
        Deliver(data.data() + done, got, 0);
    }

    void Purge() {
        Require(m_Buffer.Clear([this] {
            m_Taken += m_Line.m_Bytes.size();
            m_Line.m_Bytes.clear();
            return 0;
        }) == 0,
                "the flush's result comes back");
        m_Queued.clear();
        Require(m_Buffer.Count() == 0, "a purge empties the queue");
    }

    void Resize() {
        const std::size_t asked = m_Input.Upto(80);
        const std::size_t before = m_Buffer.Size();
        Require(m_Buffer.Resize(asked) == 0, "a small size is allocated");
        const std::size_t expected = std::max(asked == 0 ? before : asked, m_Queued.size());
        Require(m_Buffer.Size() == expected, "the size asked for, or what the queue holds");
        Require(m_Buffer.Count() == m_Queued.size(), "a resize loses nothing");
    }

    void Step() {
        switch (m_Input.Byte() % 8) {
            case 0: Arrive(); break;
            case 1: Refill(); break;
            case 2: Take(false); break;
            case 3: Take(true); break;
            case 4: PendingRead(); break;
            case 5: Purge(); break;
            case 6: Resize(); break;
            default:
                m_Line.m_Chunk = 1 + m_Input.Upto(64);
                m_Line.m_FailNext = m_Input.Flag();
                break;
        }
    }

    fuzzing::Input& m_Input;
    Line m_Line;
    ReceiveBuffer m_Buffer{
        [this](unsigned char* data, std::size_t size, int& error) { return m_Line.Read(data, size, error); }};
    std::vector<unsigned char> m_Sent;   // every byte that arrived, in order
    std::size_t m_Taken = 0;             // bytes of m_Sent that have left the line
    std::deque<unsigned char> m_Queued;  // the model of the queue
    int m_Reported = 0;                  // line errors the queue has passed on
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input input(data, size);
    Harness harness(input);
    for (int step = 0; step < 512 && !input.Empty(); ++step) {
        harness.Step();
        harness.NoErrorLost();
    }
    return 0;
}
