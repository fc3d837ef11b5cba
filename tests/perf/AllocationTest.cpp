// Steady-state sending and reading must not touch the heap: every operator
// new and malloc of the process is counted while the transport and the POSIX
// layer carry traffic over a pseudo-terminal pair.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "ComConfig.h"
#include "PtyPair.h"
#include "SerialSCF.h"
#include "TransportProbe.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer macros are tested first and __has_feature in a nested #if, because a compiler that
// lacks __has_feature could not parse the call within one condition.
#define SERIALSCF_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SERIALSCF_SANITIZED 1
#endif
#endif

#ifndef SERIALSCF_SANITIZED

namespace {

// Which call of the measuring thread is running; allocations made by any
// other thread count as Elsewhere.
enum Phase { Outside, InSendPacket, InReadData, Elsewhere, PhaseCount };

// Gates every counter. It is on just inside a test's window, so connecting, warming up and gtest's
// own work leave the counts alone.
std::atomic<bool> g_Counting{false};
// Indexed by Phase and not set back between windows; both arrays start at zero as statics.
std::atomic<unsigned long> g_News[PhaseCount];
std::atomic<unsigned long> g_Mallocs[PhaseCount];
std::atomic<std::thread::id> g_MeasuringThread;
// One copy per thread, so the measuring thread moves its mark without a lock and no other thread
// sees it.
thread_local Phase t_Phase = Outside;

// The thread is compared first: another thread's t_Phase is still Outside, a slot the test does
// not check, and its allocations would go unnoticed there.
Phase CurrentPhase() {
    return std::this_thread::get_id() == g_MeasuringThread.load(std::memory_order_relaxed) ? t_Phase
                                                                                           : Elsewhere;
}

void CountNew() {
    if (g_Counting.load(std::memory_order_relaxed)) ++g_News[CurrentPhase()];
}

}  // namespace

// The C library's own allocator, which the replacements below forward to.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): glibc's names for it
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void __libc_free(void* block);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

// Visible, so that the shared libraries' calls bind here too.
#define SERIALSCF_REPLACEMENT __attribute__((visibility("default")))

// Counting uses atomics and a thread-local alone. Anything here that allocated would come back
// into this function and recurse.
extern "C" SERIALSCF_REPLACEMENT void* malloc(std::size_t size) noexcept {
    if (g_Counting.load(std::memory_order_relaxed)) ++g_Mallocs[CurrentPhase()];
    return __libc_malloc(size);
}
extern "C" SERIALSCF_REPLACEMENT void* calloc(std::size_t count, std::size_t size) noexcept {
    if (g_Counting.load(std::memory_order_relaxed)) ++g_Mallocs[CurrentPhase()];
    return __libc_calloc(count, size);
}
// Each call counts as one, even if the block is resized in place.
extern "C" SERIALSCF_REPLACEMENT void* realloc(void* block, std::size_t size) noexcept {
    if (g_Counting.load(std::memory_order_relaxed)) ++g_Mallocs[CurrentPhase()];
    return __libc_realloc(block, size);
}

namespace {

// Through the counting malloc, so that its count covers operator new too.
void* Allocate(std::size_t size) {
    // One operator new adds one to g_News here and one to g_Mallocs in the malloc below. A size of
    // 0 is raised to 1, since malloc(0) may return null, which the callers take for exhausted
    // memory.
    CountNew();
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): raw memory for operator new, which hands it out raw
    return malloc(size == 0 ? 1 : size);
}

// posix_memalign is not replaced here, so CountNew is what records an aligned allocation.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    CountNew();
    void* block = nullptr;
    // posix_memalign refuses an alignment below the size of a pointer: with 8-byte pointers, a
    // request for 4 is raised to 8.
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    return posix_memalign(&block, align, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

}  // namespace

SERIALSCF_REPLACEMENT void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting, so an array is counted once.
SERIALSCF_REPLACEMENT void* operator new[](std::size_t size) { return operator new(size); }
SERIALSCF_REPLACEMENT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
SERIALSCF_REPLACEMENT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
SERIALSCF_REPLACEMENT void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* block = AllocateAligned(size, alignment)) return block;
    throw std::bad_alloc();
}
SERIALSCF_REPLACEMENT void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
SERIALSCF_REPLACEMENT void* operator new(std::size_t size, std::align_val_t alignment,
                                         const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
SERIALSCF_REPLACEMENT void* operator new[](std::size_t size, std::align_val_t alignment,
                                           const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
// Every delete form ends in __libc_free, because blocks from both Allocate and AllocateAligned
// come from glibc's heap. The size and alignment arguments are not needed for that.
SERIALSCF_REPLACEMENT void operator delete(void* block) noexcept { __libc_free(block); }
SERIALSCF_REPLACEMENT void operator delete[](void* block) noexcept { __libc_free(block); }
SERIALSCF_REPLACEMENT void operator delete(void* block, std::size_t) noexcept { __libc_free(block); }
SERIALSCF_REPLACEMENT void operator delete[](void* block, std::size_t) noexcept { __libc_free(block); }
SERIALSCF_REPLACEMENT void operator delete(void* block, const std::nothrow_t&) noexcept {
    __libc_free(block);
}
SERIALSCF_REPLACEMENT void operator delete[](void* block, const std::nothrow_t&) noexcept {
    __libc_free(block);
}
SERIALSCF_REPLACEMENT void operator delete(void* block, std::align_val_t) noexcept { __libc_free(block); }
SERIALSCF_REPLACEMENT void operator delete[](void* block, std::align_val_t) noexcept { __libc_free(block); }
SERIALSCF_REPLACEMENT void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    __libc_free(block);
}
SERIALSCF_REPLACEMENT void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    __libc_free(block);
}
SERIALSCF_REPLACEMENT void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    __libc_free(block);
}
SERIALSCF_REPLACEMENT void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    __libc_free(block);
}

namespace {

using Transport = scftest::TransportProbe;

// The far end: sends back every byte it receives, without touching the heap.
class Echo {
public:
    explicit Echo(int master) : m_Master(master), m_Thread([this] { Run(); }) {}
    // The flag must be set before the join. An idle Run wakes from poll within about 10 ms and
    // then sees it.
    ~Echo() {
        m_Stop = true;
        m_Thread.join();
    }

private:
    void Run() {
        char buffer[4096];
        while (!m_Stop) {
            pollfd wait = {m_Master, POLLIN, 0};
            if (poll(&wait, 1, 10) <= 0) continue;
            const ssize_t got = read(m_Master, buffer, sizeof buffer);
            // A write may take part of the bytes: of 16 read, a first write of 10 leaves done at
            // 10 and the next one sends the last 6. A read that got nothing skips the loop.
            for (ssize_t done = 0; got > 0 && done < got;) {
                const ssize_t put = write(m_Master, buffer + done, static_cast<std::size_t>(got - done));
                if (put > 0) done += put;
                // A full terminal or an interrupted call is retried after waiting up to 10 ms for
                // room. Any other error ends the thread, and the missing echo then shows as a
                // failed ReadData in Rounds.
                if (put < 0 && errno != EAGAIN && errno != EINTR) return;
                if (put <= 0) {
                    pollfd room = {m_Master, POLLOUT, 0};
                    poll(&room, 1, 10);
                }
            }
        }
    }

    int m_Master;
    std::atomic<bool> m_Stop{false};
    // Declared last because members are built in this order: the thread starts running in its
    // initializer and reads m_Master and m_Stop at once.
    std::thread m_Thread;
};

struct Counts {
    // The arrays have no initializer of their own; the tests create Counts with {} so that they
    // start at zero.
    unsigned long m_News[PhaseCount];
    unsigned long m_Mallocs[PhaseCount];
    unsigned long m_Sends = 0;
    unsigned long m_Reads = 0;
    unsigned long m_EmptyReads = 0;
    // Once false it stays false, since each later result is joined to it with &&.
    bool m_Intact = true;
};

// One round: a packet out, and ReadData until the echo of it is back, which
// takes both the queued path and, when the echo is not there yet, the waiting
// one. Every `timeoutEvery` rounds, one ReadData that times out.
void Rounds(Transport& transport, int rounds, Counts& counts) {
    constexpr unsigned long kPacket = 16;
    char packet[kPacket];
    char back[kPacket];
    for (int round = 0; round < rounds; ++round) {
        // The pattern shifts by 7 each round, so a late echo of the previous packet does not
        // match: round 0 holds 0 to 15, round 1 holds 7 to 22. The cast keeps the low byte.
        for (unsigned long i = 0; i < kPacket; ++i)
            packet[i] = static_cast<char>(static_cast<unsigned long>(round) * 7 + i);
        // The mark covers the call alone, so that work done here between calls is counted as
        // Outside.
        t_Phase = InSendPacket;
        const int sent = transport.SendPacket(packet, kPacket, 1000);
        t_Phase = Outside;
        ++counts.m_Sends;
        counts.m_Intact = counts.m_Intact && sent == static_cast<int>(kPacket);
        unsigned long got = 0;
        // Each read asks for the rest: after 10 bytes, the next call wants 6 at back + 10. A
        // failed send skips the loop.
        while (counts.m_Intact && got < kPacket) {
            t_Phase = InReadData;
            const int read = transport.ReadData(back + got, kPacket - got, 1000);
            t_Phase = Outside;
            ++counts.m_Reads;
            // A timeout or error clears m_Intact, which also ends the loop; got alone would keep
            // it running.
            if (read <= 0) counts.m_Intact = false;
            if (read > 0) got += static_cast<unsigned long>(read);
        }
        // The && keeps memcmp from reading back when the loop broke off before filling it.
        counts.m_Intact = counts.m_Intact && std::memcmp(packet, back, kPacket) == 0;
        // The whole echo has been read by now, so nothing is due and a 1 ms read must report
        // SCF_ERR_NODATA. Round 0 counts too: 10000 rounds give 200 such reads.
        if (round % 50 == 0) {
            t_Phase = InReadData;
            const int read = transport.ReadData(back, kPacket, 1);
            t_Phase = Outside;
            ++counts.m_Reads;
            ++counts.m_EmptyReads;
            counts.m_Intact = counts.m_Intact && read == SCF_ERR_NODATA;
        }
        if (!counts.m_Intact) return;
    }
}

// Outside is left out, as it is from the sums the test checks.
std::string Describe(const unsigned long* perPhase) {
    return "SendPacket " + std::to_string(perPhase[InSendPacket]) + ", ReadData " +
           std::to_string(perPhase[InReadData]) + ", other threads " + std::to_string(perPhase[Elsewhere]);
}

TEST(Allocation, SteadyStateSendAndReadMakeNoHeapAllocation) {
    scftest::PtyPair pair;
    Transport transport;
    ResDataObject config = scftest::ComConfig(pair.SlavePath(), 115200);
    ASSERT_EQ(transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS);
    // Declared after pair and so destroyed before it: the thread is joined while the master
    // descriptor's owner still exists.
    Echo echo(pair.MasterFd());
    // Must be set before counting starts; otherwise this thread's own allocations would be put
    // down to Elsewhere.
    g_MeasuringThread = std::this_thread::get_id();

    Counts warmUp{};
    Rounds(transport, 200, warmUp);  // whatever is made once, on first use, is made here
    ASSERT_TRUE(warmUp.m_Intact);

    Counts counts{};
    g_Counting = true;
    Rounds(transport, 10000, counts);
    g_Counting = false;
    // Read after counting is switched off, so the values stand still while they are copied and the
    // assertions below may allocate freely.
    for (int phase = 0; phase < PhaseCount; ++phase) {
        counts.m_News[phase] = g_News[phase].load();
        counts.m_Mallocs[phase] = g_Mallocs[phase].load();
    }
    // Comes before the assertions, because a failing ASSERT returns from the test at once.
    transport.Disconnect();

    // Checked first, as Rounds stops at the first fault and zero allocations over a few rounds
    // would say little.
    ASSERT_TRUE(counts.m_Intact) << "the echo did not come back whole";
    EXPECT_EQ(counts.m_Sends, 10000u);
    // A lower bound, since an echo may arrive in several pieces and the timed-out reads are
    // counted as well.
    EXPECT_GE(counts.m_Reads, 10000u);
    EXPECT_GT(counts.m_EmptyReads, 0u);
    EXPECT_EQ(counts.m_News[InSendPacket] + counts.m_News[InReadData] + counts.m_News[Elsewhere], 0u)
        << "operator new calls: " << Describe(counts.m_News);
    EXPECT_EQ(counts.m_Mallocs[InSendPacket] + counts.m_Mallocs[InReadData] + counts.m_Mallocs[Elsewhere], 0u)
        << "malloc calls (operator new's included): " << Describe(counts.m_Mallocs);
}

// The counters themselves must see an allocation made inside the window, from
// this executable and from the plug-in alike, or a zero above proves nothing.
TEST(Allocation, CountersSeeAllocationsFromThePlugIn) {
    g_MeasuringThread = std::this_thread::get_id();
    // The counters may already hold earlier counts, so the test looks for growth instead of a
    // fixed value.
    const unsigned long newsBefore = g_News[InSendPacket].load();
    const unsigned long mallocsBefore = g_Mallocs[InSendPacket].load();
    g_Counting = true;
    // No packet is sent; the slot is borrowed to show that a marked call on this thread is counted
    // under its phase.
    t_Phase = InSendPacket;
    SCF* plugin = GetSCF();  // allocated inside the plug-in's own code
    t_Phase = Outside;
    g_Counting = false;
    ReleseSCF(plugin);
    // Both must grow: the first shows that the plug-in's operator new binds to the replacement
    // here, the second that this in turn passes through the counting malloc.
    EXPECT_GT(g_News[InSendPacket].load(), newsBefore);
    EXPECT_GT(g_Mallocs[InSendPacket].load(), mallocsBefore);
}

}  // namespace

#else  // SERIALSCF_SANITIZED

// Keeps the name of the real test, so that a sanitizer build reports it as skipped instead of
// lacking it.
TEST(Allocation, SteadyStateSendAndReadMakeNoHeapAllocation) {
    GTEST_SKIP() << "the sanitizer owns the allocator here";
}

#endif  // SERIALSCF_SANITIZED
