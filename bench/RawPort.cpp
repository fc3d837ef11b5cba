// The floors: the pseudo-terminal's own system calls and nothing else.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "BenchPort.h"
#include "BenchPty.h"
#include "UniqueFd.h"

namespace bench {
namespace {

constexpr std::size_t kInputQueue = 4096;

// The two design modes open the line non-blocking and start Send and Read with a status query; the
// other modes block and keep no state between calls. Only the design mode without the ioctl counts
// moves input through m_Queue, where the unread bytes are those from m_Begin up to m_End.
class RawPort : public BenchPort {
public:
    // Design() reads m_Mode, so m_Mode must stay declared before m_Queue.
    explicit RawPort(RawSend mode) : m_Mode(mode), m_Queue(Design() ? kInputQueue : 0) {}
    bool Open(const std::string& path, std::string& error) override {
        m_Fd.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | (Design() ? O_NONBLOCK : 0)));
        termios mode = {};
        if (!m_Fd.Valid() || tcgetattr(m_Fd.Get(), &mode) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        // Raw mode stops the terminal from echoing input to the master, holding it until a newline
        // or translating bytes.
        cfmakeraw(&mode);
        cfsetspeed(&mode, B115200);
        return tcsetattr(m_Fd.Get(), TCSANOW, &mode) == 0;
    }

    bool Send(const char* data, std::size_t length) override {
        if (m_Mode == RawSend::Batched) return WriteAll(m_Fd.Get(), data, length);
        if (Design()) {
            std::size_t input = 0;
            int output = 0;
            if (!StatusQuery(input, output)) return false;
            // After a count of 0 the design mode answers this from m_OutputKnownEmpty without a
            // system call, while the ioctl design asks the kernel a second time.
            if (output == 0 && !OutputQueued(output)) return false;  // the purge's own check
        }
        for (std::size_t i = 0; i < length;) {
            const ssize_t written = write(m_Fd.Get(), data + i, 1);
            if (written == 1) {
                ++i;
                // Makes the next OutputQueued ask the kernel again.
                m_OutputKnownEmpty = false;
            } else if (written < 0 && errno == EAGAIN) {
                pollfd room = {m_Fd.Get(), POLLOUT, 0};
                poll(&room, 1, 1000);
            } else if (written < 0 && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    long Read(char* buffer, std::size_t length, int timeoutMs) override {
        if (!Design()) {
            const long queued = QueuedBytes(m_Fd.Get());
            if (queued < 0) return -1;
            if (queued > 0) {
                // Asking for no more than is queued keeps the blocking descriptor from waiting
                // here.
                return read(m_Fd.Get(), buffer,
                            std::min<std::size_t>(static_cast<std::size_t>(queued), length));
            }
        } else {
            std::size_t input = 0;
            int output = 0;
            if (!StatusQuery(input, output)) return -1;
            // With 10 bytes queued and a length of 4, the design mode copies 4 and leaves 6, which
            // the next call finds without reading the line.
            if (input > 0) return TakeQueued(buffer, std::min(input, length));
            // The wait path's non-blocking attempt before it waits.
            const ssize_t early = ReadLine(buffer, 1);
            // Only an empty line (EAGAIN) or a read of 0 goes on to the poll.
            if (early != 0 && !(early < 0 && errno == EAGAIN)) return early;
        }
        pollfd wait = {m_Fd.Get(), POLLIN, 0};
        const int ready = poll(&wait, 1, timeoutMs);
        // poll's own 0 for a timeout and -1 for a failure are already what Read returns.
        if (ready <= 0) return ready;
        // The design modes take a single byte after a wait; any others are found by the next
        // call's status query.
        return Design() ? ReadLine(buffer, 1) : read(m_Fd.Get(), buffer, length);
    }

private:
    bool Design() const { return m_Mode == RawSend::Design || m_Mode == RawSend::IoctlDesign; }
    // ClearCommError: the input count and the output count.
    bool StatusQuery(std::size_t& input, int& output) {
        if (m_Mode == RawSend::IoctlDesign) {
            // The layer before its input queue: both counts from the kernel.
            const long queued = QueuedBytes(m_Fd.Get());
            if (queued < 0) return false;
            input = static_cast<std::size_t>(queued);
            return OutputQueued(output);
        }
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            // The line is read only once the queue is used up, so both indexes can restart at 0
            // and nothing has to wrap or move.
            if (m_Begin == m_End) {
                const ssize_t got = read(m_Fd.Get(), m_Queue.data(), m_Queue.size());
                if (got < 0 && errno != EAGAIN) return false;
                m_Begin = 0;
                m_End = got > 0 ? static_cast<std::size_t>(got) : 0;
            }
            input = m_End - m_Begin;
        }
        return OutputQueued(output);
    }

    // TIOCOUTQ, asked only while a write may have left bytes (the layer
    // remembers a 0 until the next write).
    bool OutputQueued(int& output) {
        output = 0;
        if (m_Mode == RawSend::Design && m_OutputKnownEmpty) return true;
        if (ioctl(m_Fd.Get(), TIOCOUTQ, &output) != 0) return false;
        m_OutputKnownEmpty = output == 0;
        return true;
    }

    long TakeQueued(char* buffer, std::size_t count) {
        if (m_Mode == RawSend::IoctlDesign) return read(m_Fd.Get(), buffer, count);
        std::lock_guard<std::mutex> lock(m_QueueLock);
        return TakeQueuedLocked(buffer, count);
    }

    long TakeQueuedLocked(char* buffer, std::size_t count) {
        // StatusQuery released the lock after counting, so the count is checked again against what
        // is left now.
        count = std::min(count, m_End - m_Begin);
        std::memcpy(buffer, m_Queue.data() + m_Begin, count);
        m_Begin += count;
        return static_cast<long>(count);
    }

    // The layer reads the line under its queue's lock, behind queued bytes.
    ssize_t ReadLine(char* buffer, std::size_t length) {
        if (m_Mode == RawSend::IoctlDesign) return read(m_Fd.Get(), buffer, length);
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // A Send's status query may have moved input into the queue since the last look; reading
        // the line first would hand out later bytes before earlier ones. The lock is already held
        // and is not recursive, hence the Locked variant.
        if (m_Begin != m_End) return TakeQueuedLocked(buffer, length);
        return read(m_Fd.Get(), buffer, length);
    }

    RawSend m_Mode;
    platform::posix::UniqueFd m_Fd;
    std::vector<char> m_Queue;
    std::mutex m_QueueLock;  // the sending and the reading thread share the queue
    std::size_t m_Begin = 0;
    std::size_t m_End = 0;
    // Starts false so that the first query asks the kernel; atomic because the sending and the
    // reading thread both use it outside m_QueueLock.
    std::atomic<bool> m_OutputKnownEmpty{false};
};

}  // namespace

std::unique_ptr<BenchPort> MakeRawPort(RawSend mode) { return std::make_unique<RawPort>(mode); }

}  // namespace bench
