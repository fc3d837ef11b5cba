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

// A line holding `m_Pending`, handing out at most `m_Chunk` bytes a read, or
// failing with `m_Error`.
struct ScriptedLine {
    std::size_t Read(unsigned char* data, std::size_t size, int& error) {
        // Counted before the error check, so a failing read shows up in the tally as well.
        ++m_Reads;
        if (m_Error != 0) {
            error = m_Error;
            return 0;
        }
        // The smallest of the three limits wins: room for 6, a chunk of 3 and 4 bytes pending move
        // 3 bytes. An empty line gives 0 and leaves `error` unwritten, which means no data rather
        // than a failure.
        const std::size_t count = std::min({size, m_Chunk, m_Pending.size()});
        std::memcpy(data, m_Pending.data(), count);
        m_Pending.erase(0, count);
        // Only the reported count is inflated; the copy above stays within `size`.
        return count + m_Overclaim;
    }
    std::string m_Pending;
    std::size_t m_Chunk = 1 << 20;
    std::size_t m_Overclaim = 0;
    int m_Error = 0;
    int m_Reads = 0;
};

class ReceiveBufferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_Buffer.Resize(16), 0); }

    std::string Take(std::size_t size, int& error) {
        std::string data(size, '\0');
        // No test expects -1, so a later check for 0 proves that the queue writes `error` on
        // success too.
        error = -1;
        data.resize(m_Buffer.Take(reinterpret_cast<unsigned char*>(data.data()), size, error));
        return data;
    }

    // Expects the error the line is scripted with at this moment. Where the queue hands over an
    // error it kept from earlier, the two can differ, so such a test calls the other overload and
    // checks `error` itself.
    std::string Take(std::size_t size) {
        int error = -1;
        std::string data = Take(size, error);
        EXPECT_EQ(error, m_Line.m_Error);
        return data;
    }

    // Declared before the queue, whose source reads from it, so that it is built first and
    // destroyed last.
    ScriptedLine m_Line;
    ReceiveBuffer m_Buffer{
        [this](unsigned char* data, std::size_t size, int& error) { return m_Line.Read(data, size, error); }};
};

TEST_F(ReceiveBufferTest, AStatusQueryReadsTheLineOnlyWhenTheQueueIsEmptyOrUntouched) {
    m_Line.m_Pending = "abcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(m_Buffer.Refill().m_Error, 0);
    EXPECT_EQ(m_Buffer.Count(), 16u) << "never more than the queue's size";
    EXPECT_EQ(Take(5), "abcde");
    EXPECT_EQ(m_Line.m_Reads, 1) << "a read for no more than is queued is served from memory";

    ASSERT_EQ(m_Buffer.Refill().m_Error, 0);
    EXPECT_EQ(m_Line.m_Reads, 1) << "bytes were taken since the refill: the queue is not topped up";
    EXPECT_EQ(m_Buffer.Count(), 11u);

    // The refill just before took nothing out, so this one reads: 11 bytes are queued, 5 fit, and
    // "qrstu" joins them.
    ASSERT_EQ(m_Buffer.Refill().m_Error, 0);
    EXPECT_EQ(m_Line.m_Reads, 2) << "a second query in a row sees the count grow";
    EXPECT_EQ(m_Buffer.Count(), 16u);
    EXPECT_EQ(Take(16), "fghijklmnopqrstu");
    EXPECT_EQ(Take(4), "vwxy") << "an empty queue passes a read on to the line";
    EXPECT_EQ(Take(4), "z");
    EXPECT_EQ(Take(4), "");
}

TEST_F(ReceiveBufferTest, AReadForMoreThanIsQueuedTakesTheQueueThenReadsTheLineOnce) {
    m_Line.m_Pending = "0123";
    ASSERT_EQ(m_Buffer.Refill().m_Error, 0);
    m_Line.m_Pending = "4567";
    m_Line.m_Chunk = 3;
    // Four bytes come from the queue and three from the single line read, 7 of the 10 asked for.
    // The "7" stays on the line, since a short read is not followed by another.
    EXPECT_EQ(Take(10), "0123456");
    EXPECT_EQ(m_Line.m_Reads, 2);
    EXPECT_EQ(m_Buffer.Count(), 0u);
}

TEST_F(ReceiveBufferTest, ALineErrorWaitsUntilTheQueuedBytesAreTaken) {
    // Met by a status query in a row, reported by the read after the bytes.
    m_Line.m_Pending = "abcd";
    ASSERT_EQ(m_Buffer.Refill().m_Error, 0);
    m_Line.m_Error = EIO;
    const ReceiveBuffer::Refilled again = m_Buffer.Refill();
    EXPECT_EQ(again.m_Error, 0) << "the query still reports the queued bytes";
    EXPECT_EQ(again.m_Count, 4u);
    int error = -1;
    EXPECT_EQ(Take(8, error), "abcd");
    EXPECT_EQ(error, 0) << "bytes taken are a success, whatever the line did after them";
    m_Line.m_Error = 0;
    // The line works again by now, so EIO can only come from what the earlier refill kept.
    EXPECT_EQ(Take(8, error), "");
    EXPECT_EQ(error, EIO) << "the error is kept for the next read, not lost";

    // Met by a read for more than is queued, reported by the query after it, once.
    m_Line.m_Pending = "ef";
    ASSERT_EQ(m_Buffer.Refill().m_Error, 0);
    m_Line.m_Error = EIO;
    EXPECT_EQ(Take(8, error), "ef");
    EXPECT_EQ(error, 0);
    m_Line.m_Error = 0;
    m_Line.m_Pending = "g";
    // The kept error is handed over before the line is tried: "g" is pending, yet the count is 0.
    // The read below then gets "g" with no error, so the report happened once.
    const ReceiveBuffer::Refilled after = m_Buffer.Refill();
    EXPECT_EQ(after.m_Error, EIO);
    EXPECT_EQ(after.m_Count, 0u);
    EXPECT_EQ(Take(8), "g");
}

TEST_F(ReceiveBufferTest, ResizingKeepsQueuedBytesAndZeroKeepsTheSize) {
    m_Line.m_Pending = std::string(16, 'x') + "yz";
    ASSERT_EQ(m_Buffer.Refill().m_Error, 0);
    // Resize returns 0 although the size stays as it was: a refused shrink is not an error.
    ASSERT_EQ(m_Buffer.Resize(4), 0);
    EXPECT_EQ(m_Buffer.Size(), 16u) << "shrinking below the queued count would lose bytes";
    EXPECT_EQ(Take(3), "xxx");
    ASSERT_EQ(m_Buffer.Resize(64), 0);
    EXPECT_EQ(m_Buffer.Size(), 64u);
    EXPECT_EQ(m_Buffer.Count(), 13u);
    ASSERT_EQ(m_Buffer.Resize(0), 0);
    EXPECT_EQ(m_Buffer.Size(), 64u);
    // Thirteen bytes are left in the queue and two on the line, so 15 come back for the 20 asked.
    EXPECT_EQ(Take(20), std::string(13, 'x') + "yz");
    // With nothing queued, a shrink takes effect at last.
    ASSERT_EQ(m_Buffer.Resize(2), 0);
    EXPECT_EQ(m_Buffer.Size(), 2u);
}

TEST_F(ReceiveBufferTest, ClearingEmptiesTheQueueAndReportsTheLineFlush) {
    m_Line.m_Pending = "old";
    ASSERT_EQ(m_Buffer.Refill().m_Error, 0);
    bool flushed = false;
    // The flush's own result is passed back, and its failure does not keep the old bytes in the
    // queue.
    EXPECT_EQ(m_Buffer.Clear([&] {
        flushed = true;
        return EBADF;
    }),
              EBADF);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(m_Buffer.Count(), 0u);
    m_Line.m_Pending = "new";
    EXPECT_EQ(Take(8), "new");
}

TEST_F(ReceiveBufferTest, ASourceThatClaimsMoreThanItWasGivenCannotOverrunTheQueue) {
    m_Line.m_Pending = "abc";
    m_Line.m_Overclaim = 100;
    ASSERT_EQ(m_Buffer.Refill().m_Error, 0);
    // The source copied 3 bytes and claimed 103; the count is held to the queue's 16. Only the
    // count is checked, since the source never wrote the other 13.
    EXPECT_EQ(m_Buffer.Count(), 16u);
}

}  // namespace
