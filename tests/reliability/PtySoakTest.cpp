// Soak on a pseudo-terminal pair: SERIALSCF_SOAK_BYTES (256 KiB by default)
// each way at once, random packet sizes, random read lengths and timeouts,
// and a peer that pauses at random so that reads time out mid-stream. Every
// byte must arrive once, in order, in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PtySupport.h"

using reliability::ConnectTo;
using reliability::EnvNumber;
using reliability::RunSeed;
using Clock = std::chrono::steady_clock;

namespace {

// Four threads run at once over one pseudo-terminal pair, a sender and a receiver for each
// direction. A sender computes its bytes from the seed and the stream position, and the receiver
// computes the same bytes again, so no copy of the data passes between them. Soak holds what the
// threads share: a stop flag, the first failure, and the host's received count, which paces the
// peer's pauses. Run joins the threads before it judges the outcome. The tests differ in the read
// function they hand in and in whether the base's thread is started first.
enum Direction { HostToPeer = 1, PeerToHost = 2 };

// HostReads draws its timeouts from 0 to this same 30, and PauseSending sleeps at least 5 ms
// longer. Raise one without the other and a pause may no longer outlast a read.
constexpr std::uint64_t kLongestReadWait = 30;  // ms

// Byte `index` of a direction's stream: both ends know the whole stream.
std::uint8_t StreamByte(std::uint64_t seed, Direction direction, std::uint64_t index) {
    // The direction lands in bits 60 and 61, so the two streams differ under one seed and bytes
    // sent back the wrong way do not pass as the expected ones. The result depends on the
    // arguments alone, so threads can call this without a lock.
    std::uint64_t x = seed ^ (static_cast<std::uint64_t>(direction) << 60) ^ (index * 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint8_t>((x ^ (x >> 31)) >> 56);
}

// One direction's receiving end: checks each byte against the stream.
class Checker {
public:
    Checker(std::uint64_t seed, Direction direction, std::uint64_t total)
        : m_Seed(seed), m_Direction(direction), m_Total(total) {}

    // False at the first byte out of place or beyond the stream's end.
    bool Take(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i, ++m_Count) {
            const std::uint8_t got = static_cast<std::uint8_t>(data[i]);
            // The bound is tested first, so a byte past the end fails even if it happens to equal
            // the next computed one. On failure m_Count is not advanced and still names the
            // offending byte.
            if (m_Count < m_Total && got == StreamByte(m_Seed, m_Direction, m_Count)) continue;
            m_Error = "byte " + std::to_string(m_Count) +
                      (m_Count >= m_Total ? " is beyond the stream's end" : " differs") +
                      "; the bytes got from there: " + Describe(data + i, std::min<std::size_t>(size - i, 8));
            return false;
        }
        return true;
    }
    bool Done() const { return m_Count >= m_Total; }
    std::uint64_t Count() const { return m_Count; }
    const std::string& Error() const { return m_Error; }

private:
    // Each byte as the stream index it matches near the failure, so that a
    // byte lost or repeated shows as a jump.
    std::string Describe(const char* data, std::size_t size) const {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            std::string match = "?";
            // The window runs from 16 positions before the expected one to 15 after it. With
            // m_Count 100 and i 0 that is 84 to 115; near the start it is cut at 0, as the
            // unsigned subtraction would wrap. If byte 100 was lost, the text typically reads 101,
            // 102, 103 and so on.
            const std::uint64_t from = m_Count + i > 16 ? m_Count + i - 16 : 0;
            for (std::uint64_t at = from; at < m_Count + i + 16; ++at) {
                // There is no break, so the last match in the window wins. A single byte value can
                // match by chance; the run of positions is what tells.
                if (StreamByte(m_Seed, m_Direction, at) == static_cast<std::uint8_t>(data[i]))
                    match = std::to_string(at);
            }
            text += (i == 0 ? "" : ", ") + match;
        }
        return text + " (stream positions)";
    }

    std::uint64_t m_Seed;
    Direction m_Direction;
    std::uint64_t m_Total;
    std::uint64_t m_Count = 0;
    std::string m_Error;
};

// Runs the four ends at once and collects the first failure of any.
class Soak {
public:
    using HostRead = std::function<int(char* buffer, unsigned long length, unsigned long timeout)>;

    // The pair and the host are held by reference and must outlive Run.
    Soak(scftest::PtyPair& pty, SCF& host, HostRead read)
        : m_Pty(pty),
          m_Host(host),
          m_Read(std::move(read)),
          m_Seed(RunSeed()),
          m_Total(EnvNumber("SERIALSCF_SOAK_BYTES", std::uint64_t{256} * 1024)) {}

    void Run() {
        std::printf("%llu bytes each way\n", static_cast<unsigned long long>(m_Total));
        const auto start = Clock::now();
        std::thread threads[] = {std::thread(&Soak::HostSends, this), std::thread(&Soak::HostReads, this),
                                 std::thread(&Soak::PeerSends, this), std::thread(&Soak::PeerReads, this)};
        for (std::thread& thread : threads) thread.join();
        // The time includes the pauses made on purpose, so the printed rate is not the line's top
        // speed.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%.1f s, %.2f MB/s each way, %d reads timed out mid-stream\n", seconds,
                    static_cast<double>(m_Total) / seconds / 1e6, m_MidStreamTimeouts.load());
        // The threads are joined by now, so m_Failure can be read without the lock. A failed
        // assertion leaves only Run, and the test still goes on to disconnect.
        ASSERT_EQ(m_Failure, "") << "seed " << m_Seed;
        EXPECT_EQ(m_Pty.ReadFor(std::chrono::milliseconds(100)), "") << "the peer got bytes past the stream";
        char extra[16];
        EXPECT_EQ(m_Read(extra, sizeof extra, 100), SCF_ERR_NODATA) << "the host got bytes past the stream";
        EXPECT_GT(m_MidStreamTimeouts.load(), 0) << "the peer's pauses never made a read time out";
    }

private:
    void Fail(const std::string& what) {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Only the first failure is kept, since later ones may just follow from it. Setting m_Stop
        // makes the other loops leave at their next check.
        if (m_Failure.empty()) m_Failure = what;
        m_Stop = true;
    }

    std::mt19937_64 Random(int which) const {
        // Each end has its own generator, so no lock is needed and one thread's timing does not
        // shift another's draws. Multiplying by 4 keeps neighbouring seeds apart: seed 5 gives 20
        // to 23, seed 6 gives 24 to 27.
        return std::mt19937_64(m_Seed * 4 + static_cast<unsigned>(which));
    }

    static std::uint64_t Between(std::mt19937_64& random, std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
    }

    // The peer's sending pauses now and then, and at least once per 64 KiB
    // (or quarter of the stream) once the host has caught up, for longer than
    // any read waits, so that reads time out mid-stream.
    void PauseSending(std::mt19937_64& random, std::uint64_t sent, std::uint64_t& lastPause) {
        // With the default 262144 bytes the quarter plus one is 65537, so 65536 applies; with 1000
        // bytes it is 251. The distance is checked only between chunks, so a pause can come up to
        // a chunk later.
        const std::uint64_t every = std::min<std::uint64_t>(std::uint64_t{64} * 1024, m_Total / 4 + 1);
        if (Between(random, 0, 15) != 0 && sent - lastPause < every) return;
        lastPause = sent;
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        // Bytes still on their way would feed the host's reads during the pause and hide it, so
        // wait until all sent so far are checked. The 10 s limit keeps a stalled host from holding
        // this thread here.
        while (m_HostReceived.load() < sent && !m_Stop && Clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(Between(random, kLongestReadWait + 5, 60)));
    }

    // The peer's reading stalls now and then, so that the host's writes wait.
    static void PauseReading(std::mt19937_64& random) {
        if (Between(random, 0, 63) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(Between(random, 5, 20)));
    }

    void HostSends() {
        std::mt19937_64 random = Random(0);
        std::vector<char> packet(4096);
        for (std::uint64_t sent = 0; sent < m_Total && !m_Stop;) {
            const std::uint64_t size =
                std::min<std::uint64_t>(Between(random, 1, packet.size()), m_Total - sent);
            for (std::uint64_t i = 0; i < size; ++i)
                packet[i] = static_cast<char>(StreamByte(m_Seed, HostToPeer, sent + i));
            const int result = m_Host.SendPacket(packet.data(), static_cast<unsigned long>(size),
                                                 static_cast<unsigned long>(Between(random, 50, 1000)));
            // A partial count is a failure too: the whole packet must be accepted within the
            // timeout drawn.
            if (result != static_cast<int>(size)) {
                return Fail("SendPacket of " + std::to_string(size) + " bytes at " + std::to_string(sent) +
                            " gave " + std::to_string(result));
            }
            sent += size;
        }
    }

    void HostReads() {
        std::mt19937_64 random = Random(1);
        Checker checker(m_Seed, PeerToHost, m_Total);
        std::vector<char> buffer(8192);
        while (!checker.Done() && !m_Stop) {
            // One read in four asks for a single byte, which leaves the rest of a packet for later
            // reads.
            const unsigned long length = static_cast<unsigned long>(
                Between(random, 0, 3) == 0 ? 1 : Between(random, 1, buffer.size()));
            const int result =
                m_Read(buffer.data(), length, static_cast<unsigned long>(Between(random, 0, 30)));
            if (result == SCF_ERR_NODATA) {
                // Timeouts before the first byte only show that the peer has not begun, so they do
                // not count.
                m_MidStreamTimeouts += checker.Count() > 0 ? 1 : 0;
                continue;
            }
            // Zero is a failure here, as a timeout must come back as SCF_ERR_NODATA. The upper
            // check comes before Take, which would otherwise read past what was asked for.
            if (result <= 0 || static_cast<unsigned long>(result) > length) {
                return Fail("a read of " + std::to_string(length) + " at byte " +
                            std::to_string(checker.Count()) + " gave " + std::to_string(result));
            }
            if (!checker.Take(buffer.data(), static_cast<std::size_t>(result))) {
                return Fail("host: " + checker.Error());
            }
            // Published only after the bytes are checked; PauseSending waits on this count.
            m_HostReceived = checker.Count();
        }
    }

    void PeerSends() {
        std::mt19937_64 random = Random(2);
        std::vector<char> chunk(4096);
        std::uint64_t lastPause = 0;
        for (std::uint64_t sent = 0; sent < m_Total && !m_Stop;) {
            const std::uint64_t size =
                std::min<std::uint64_t>(Between(random, 1, chunk.size()), m_Total - sent);
            for (std::uint64_t i = 0; i < size; ++i)
                chunk[i] = static_cast<char>(StreamByte(m_Seed, PeerToHost, sent + i));
            if (!m_Pty.WriteAll(chunk.data(), size, std::chrono::milliseconds(10000))) {
                return Fail("the peer could not write at byte " + std::to_string(sent));
            }
            // Advance before pausing, so that the pause waits for this chunk as well.
            sent += size;
            PauseSending(random, sent, lastPause);
        }
    }

    void PeerReads() {
        std::mt19937_64 random = Random(3);
        Checker checker(m_Seed, HostToPeer, m_Total);
        std::vector<char> buffer(8192);
        auto lastByte = Clock::now();
        while (!checker.Done() && !m_Stop) {
            const std::size_t got = m_Pty.ReadSome(buffer.data(), Between(random, 1, buffer.size()),
                                                   std::chrono::milliseconds(100));
            if (got == 0) {
                // An empty 100 ms read is normal while the host is between packets; only 20 s
                // without a byte counts as a stall. Each arrival restarts that time.
                if (Clock::now() - lastByte > std::chrono::seconds(20)) {
                    return Fail("nothing reached the peer for 20 s after byte " +
                                std::to_string(checker.Count()));
                }
                continue;
            }
            lastByte = Clock::now();
            if (!checker.Take(buffer.data(), got)) return Fail("peer: " + checker.Error());
            PauseReading(random);
        }
    }

    scftest::PtyPair& m_Pty;
    SCF& m_Host;
    HostRead m_Read;
    const std::uint64_t m_Seed;
    const std::uint64_t m_Total;
    // The atomics are read and written across threads without m_Lock, which guards m_Failure
    // alone.
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_MidStreamTimeouts{0};
    std::atomic<std::uint64_t> m_HostReceived{0};
    std::mutex m_Lock;
    std::string m_Failure;
};

TEST(PtySoak, BothWaysAtOnceThroughReadData) {
    scftest::PtyPair pty;
    scftest::HeldProbe host = scftest::NewProbe();
    ASSERT_EQ(ConnectTo(*host, pty.SlavePath()), SCF_SUCCESS);
    // The lambda borrows the probe, which host keeps owning. The temporary Soak lives until Run
    // returns.
    Soak(pty, *host, [probe = host.get()](char* buffer, unsigned long length, unsigned long timeout) {
        return probe->ReadData(buffer, length, timeout);
    }).Run();
    host->Disconnect();
}

TEST(PtySoak, BothWaysAtOnceThroughTheBasesReceiveThread) {
    scftest::PtyPair pty;
    SCF* host = GetSCF();
    ASSERT_EQ(ConnectTo(*host, pty.SlavePath()), SCF_SUCCESS);
    // The thread must be running before the soak starts, since here the host's reads go through
    // ReceivePacket.
    ASSERT_TRUE(host->StartThread());
    Soak(pty, *host, [host](char* buffer, unsigned long length, unsigned long timeout) {
        return host->ReceivePacket(buffer, length, timeout);
    }).Run();
    host->Disconnect();
    ReleseSCF(host);
}

}  // namespace
