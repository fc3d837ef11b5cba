// The input queue alone, over a scripted source: when it reads the line, and
// that bytes come out once and in order whatever it is asked.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "ReceiveBuffer.h"

namespace {

using platform::posix::ReceiveBuffer;

// A line holding `m_pending`, handing out at most `m_chunk` bytes a read, or
// failing with `m_error`.
struct ScriptedLine {
    std::size_t Read(unsigned char* data, std::size_t size, int& error) {
        // Goes up on every call, failed or not, so a test can tell whether the queue went to the
        // line at all.
        ++m_reads;
        if (m_error != 0) {
            // A failure leaves the pending bytes alone, so a test can clear the error and still
            // read them.
            error = m_error;
            return 0;
        }
        const std::size_t count = std::min({size, m_chunk, m_pending.size()});
        std::memcpy(data, m_pending.data(), count);
        // What was handed out leaves the line, so a byte seen twice in a test must have been
        // repeated by the queue.
        m_pending.erase(0, count);
        return count + m_overclaim;
    }
    std::string m_pending;
    std::size_t m_chunk = 1 << 20;
    std::size_t m_overclaim = 0;
    int m_error = 0;
    int m_reads = 0;
};

class ReceiveBufferTest : public ::testing::Test {
protected:
    // Sixteen is the size that the expected counts below rest on.
    void SetUp() override { ASSERT_EQ(m_buffer.Resize(16), 0); }

    std::string Take(std::size_t size, int& error) {
        std::string data(size, '\0');
        error = -1;
        // Trims the string to the count the queue returned, so that the comparisons check length
        // and content together.
        data.resize(m_buffer.Take(reinterpret_cast<unsigned char*>(data.data()), size, error));
        return data;
    }

    std::string Take(std::size_t size) {
        int error = -1;
        std::string data = Take(size, error);
        // Holds only when the read reports the line's present state. After a kept error the line
        // may be back at 0 while the read gives EIO; those checks use the overload with `error`.
        EXPECT_EQ(error, m_line.m_error);
        return data;
    }

    ScriptedLine m_line;
    // The source captures `this` and reads the line member, which must therefore stay declared
    // above the queue.
    ReceiveBuffer m_buffer{
        [this](unsigned char* data, std::size_t size, int& error) { return m_line.Read(data, size, error); }};
};

// Follows 26 letters through a queue of 16: "a" to "p" are queued, 5 are taken, and a later refill
// adds "q" to "u". The last five letters are then read straight from the line.
TEST_F(ReceiveBufferTest, AStatusQueryReadsTheLineOnlyWhenTheQueueIsEmptyOrUntouched) {
    m_line.m_pending = "abcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(m_buffer.Refill().m_Error, 0);
    EXPECT_EQ(m_buffer.Count(), 16u) << "never more than the queue's size";
    EXPECT_EQ(Take(5), "abcde");
    EXPECT_EQ(m_line.m_reads, 1) << "a read for no more than is queued is served from memory";

    ASSERT_EQ(m_buffer.Refill().m_Error, 0);
    EXPECT_EQ(m_line.m_reads, 1) << "bytes were taken since the refill: the queue is not topped up";
    EXPECT_EQ(m_buffer.Count(), 11u);

    ASSERT_EQ(m_buffer.Refill().m_Error, 0);
    EXPECT_EQ(m_line.m_reads, 2) << "a second query in a row sees the count grow";
    EXPECT_EQ(m_buffer.Count(), 16u);
    EXPECT_EQ(Take(16), "fghijklmnopqrstu");
    EXPECT_EQ(Take(4), "vwxy") << "an empty queue passes a read on to the line";
    EXPECT_EQ(Take(4), "z");
    EXPECT_EQ(Take(4), "");
}

TEST_F(ReceiveBufferTest, AReadForMoreThanIsQueuedTakesTheQueueThenReadsTheLineOnce) {
    m_line.m_pending = "0123";
    ASSERT_EQ(m_buffer.Refill().m_Error, 0);
    m_line.m_pending = "4567";
    m_line.m_chunk = 3;
    // Asks for more than both hold. The queue gives 4, one line read gives the chunk of 3, and no
    // second read fetches the "7" left over.
    EXPECT_EQ(Take(10), "0123456");
    EXPECT_EQ(m_line.m_reads, 2);
    EXPECT_EQ(m_buffer.Count(), 0u);
}

TEST_F(ReceiveBufferTest, ALineErrorWaitsUntilTheQueuedBytesAreTaken) {
    // Met by a status query in a row, reported by the read after the bytes.
    m_line.m_pending = "abcd";
    ASSERT_EQ(m_buffer.Refill().m_Error, 0);
    m_line.m_error = EIO;
    // Nothing was taken since the last refill, so this one goes to the line and meets EIO. The
    // error is put aside, because 4 bytes are still there to report.
    const ReceiveBuffer::Refilled again = m_buffer.Refill();
    EXPECT_EQ(again.m_Error, 0) << "the query still reports the queued bytes";
    EXPECT_EQ(again.m_Count, 4u);
    int error = -1;
    EXPECT_EQ(Take(8, error), "abcd");
    EXPECT_EQ(error, 0) << "bytes taken are a success, whatever the line did after them";
    m_line.m_error = 0;
    EXPECT_EQ(Take(8, error), "");
    EXPECT_EQ(error, EIO) << "the error is kept for the next read, not lost";

    // Met by a read for more than is queued, reported by the query after it, once.
    m_line.m_pending = "ef";
    ASSERT_EQ(m_buffer.Refill().m_Error, 0);
    m_line.m_error = EIO;
    EXPECT_EQ(Take(8, error), "ef");
    EXPECT_EQ(error, 0);
    m_line.m_error = 0;
    m_line.m_pending = "g";
    // Reports the error kept by the read above without fetching "g", hence the count of 0. It is
    // then forgotten, and the next read succeeds.
    const ReceiveBuffer::Refilled after = m_buffer.Refill();
    EXPECT_EQ(after.m_Error, EIO);
    EXPECT_EQ(after.m_Count, 0u);
    EXPECT_EQ(Take(8), "g");
}

TEST_F(ReceiveBufferTest, ResizingKeepsQueuedBytesAndZeroKeepsTheSize) {
    // Two bytes more than the queue holds, so that "yz" waits on the line and must come out after
    // every queued "x".
    m_line.m_pending = std::string(16, 'x') + "yz";
    ASSERT_EQ(m_buffer.Refill().m_Error, 0);
    ASSERT_EQ(m_buffer.Resize(4), 0);
    EXPECT_EQ(m_buffer.Size(), 16u) << "shrinking below the queued count would lose bytes";
    EXPECT_EQ(Take(3), "xxx");
    // Growing with 13 bytes queued must carry them over in order; the read of 20 below checks
    // this.
    ASSERT_EQ(m_buffer.Resize(64), 0);
    EXPECT_EQ(m_buffer.Size(), 64u);
    EXPECT_EQ(m_buffer.Count(), 13u);
    ASSERT_EQ(m_buffer.Resize(0), 0);
    EXPECT_EQ(m_buffer.Size(), 64u);
    EXPECT_EQ(Take(20), std::string(13, 'x') + "yz");
    ASSERT_EQ(m_buffer.Resize(2), 0);
    EXPECT_EQ(m_buffer.Size(), 2u);
}

TEST_F(ReceiveBufferTest, ClearingEmptiesTheQueueAndReportsTheLineFlush) {
    m_line.m_pending = "old";
    ASSERT_EQ(m_buffer.Refill().m_Error, 0);
    bool flushed = false;
    // EBADF comes back from Clear, yet the queue is empty afterwards. The later read of "new"
    // expects error 0, so a failed flush is not kept for it either.
    EXPECT_EQ(m_buffer.Clear([&] {
        flushed = true;
        return EBADF;
    }),
              EBADF);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(m_buffer.Count(), 0u);
    m_line.m_pending = "new";
    EXPECT_EQ(Take(8), "new");
}

TEST_F(ReceiveBufferTest, ASourceThatClaimsMoreThanItWasGivenCannotOverrunTheQueue) {
    m_line.m_pending = "abc";
    m_line.m_overclaim = 100;
    ASSERT_EQ(m_buffer.Refill().m_Error, 0);
    // A claim of 103 bytes for a request of 16 is cut to 16. Without that limit the count would
    // pass the end of the storage.
    EXPECT_EQ(m_buffer.Count(), 16u);
}

}  // namespace
