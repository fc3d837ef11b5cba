// The five workloads, written once against BenchPort so that every
// implementation and the raw floor run exactly the same code around their
// calls.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchPort.h"
#include "BenchPty.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// The read limit for the drain, latency and idle cases, and for the last look of a reader in the
// scale case.
constexpr int kTimeoutMs = 1000;
// Bytes carry their position modulo a prime, so that a lost, doubled or
// reordered byte shows wherever it happens.
constexpr unsigned kPatternPeriod = 251;
constexpr std::size_t kSendSizes[] = {1, 12, 64, 512, 4096};
constexpr std::size_t kBursts[] = {64, 256, 4096};
constexpr std::size_t kReadLengths[] = {256, 4096};
constexpr int kScalePorts[] = {1, 8, 64};
constexpr std::size_t kScalePacket = 64;
// Counts only the samples that are kept; the warm-up pings of LatencyWorkload come on top of
// these.
constexpr int kLatencySamples = 400;
constexpr auto kLatencyGap = std::chrono::microseconds(150);
// The short cases run as many short repetitions, which the runner shuffles
// among all cases, so that a burst of load elsewhere on the machine spoils a
// few samples of every implementation rather than all of one; the report takes
// their median.
constexpr int kRepetitions = 15;

// Position 250 gives 250 and position 251 starts again at 0. Values above 127 may turn negative as
// char, which does no harm because both sides of each comparison go through this cast.
char PatternByte(std::uint64_t position) { return static_cast<char>(position % kPatternPeriod); }

// The extra period lets a caller start at any offset from 0 to 250 and still have `length` bytes
// ahead. With a length of 64 the array holds 315 bytes, and the furthest start, 250, ends at 314.
std::vector<char> Pattern(std::size_t length) {
    std::vector<char> bytes(length + kPatternPeriod);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = PatternByte(i);
    return bytes;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Adds user and system time over all threads of the process, so the threads that play the far end
// are included.
double ProcessCpuSeconds() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Busy CPU seconds of the whole machine, so that kernel workers moving bytes
// across the pseudo-terminals are counted too.
double MachineCpuSeconds() {
    // The first line of /proc/stat holds totals over all processors in clock ticks, hence the
    // division by _SC_CLK_TCK. Idle, iowait and steal are read but left out of the sum. If the
    // file cannot be read the result is 0.
    std::ifstream stat("/proc/stat");
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return static_cast<double>(user + nice + system + irq + softirq) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Returns null when Open fails, with the reason left in `error`; the port that failed is destroyed
// on the way out.
std::unique_ptr<BenchPort> OpenOn(const PortFactory& factory, const std::string& path, std::string& error) {
    std::unique_ptr<BenchPort> port = factory();
    if (!port->Open(path, error)) return nullptr;
    return port;
}

// The far end of the line for sending workloads: reads the master as fast as
// it can and checks the sequence.
class Drainer {
public:
    explicit Drainer(int master) : m_Master(master), m_Thread([this] { Run(); }) {}
    ~Drainer() { Stop(); }

    // Looks once a millisecond and gives up after `limit`. The count is loaded once more at the
    // end, so bytes that came in during the last sleep still count.
    bool WaitFor(std::uint64_t bytes, Clock::duration limit) {
        const Clock::time_point end = Clock::now() + limit;
        while (m_Received.load() < bytes && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_Received.load() >= bytes;
    }
    // May be called more than once: the workload stops the drainer before reading its counters,
    // and the destructor calls this again, when there is no longer a thread to join.
    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    std::uint64_t Received() const { return m_Received.load(); }
    std::uint64_t Mismatches() const { return m_Mismatches.load(); }

private:
    void Run() {
        std::vector<char> buffer(65536);
        std::uint64_t position = 0;
        while (!m_Stop) {
            pollfd wait = {m_Master, POLLIN, 0};
            // The 20 ms limit bounds how long Stop waits on a silent line, as m_Stop is looked at
            // only between polls.
            if (poll(&wait, 1, 20) <= 0) continue;
            const ssize_t got = read(m_Master, buffer.data(), buffer.size());
            if (got <= 0) continue;
            std::uint64_t bad = 0;
            // The position moves on with each byte received, whether it matched or not. After one
            // lost byte the rest of the stream is compared one place off, so a single loss shows
            // up as many mismatches.
            for (ssize_t i = 0; i < got; ++i) bad += buffer[i] != PatternByte(position++);
            // Added before m_Received, so that once WaitFor sees the full count the mismatches
            // among those bytes are already in.
            m_Mismatches += bad;
            m_Received += static_cast<std::uint64_t>(got);
        }
    }

    int m_Master;
    std::atomic<bool> m_Stop{false};
    std::atomic<std::uint64_t> m_Received{0};
    std::atomic<std::uint64_t> m_Mismatches{0};
    // Declared last because members are initialised in this order: the thread starts running at
    // once and uses the descriptor and the atomics above.
    std::thread m_Thread;
};

// 1. Packets through Send, the peer draining.
void SendWorkload(benchmark::State& state, const PortFactory& factory, std::size_t packet) {
    BenchPty pty;
    std::string error;
    std::unique_ptr<BenchPort> port = OpenOn(factory, pty.SlavePath(), error);
    if (port == nullptr) return state.SkipWithError(error.c_str());
    Drainer drainer(pty.Master());
    const std::vector<char> pattern = Pattern(packet);
    std::uint64_t sent = 0;
    // Eight packets go out before timing starts. They count in `sent`, which keeps the pattern in
    // step with the drainer's position from the first byte, and they are part of what lost_bytes
    // compares.
    for (int i = 0; i < 8; ++i, sent += packet) port->Send(pattern.data() + sent % kPatternPeriod, packet);
    for (auto _ : state) {
        // `sent` is the stream position of the packet's first byte, so its remainder picks the
        // matching start in the pattern. With packets of 64 the fifth starts at 256, which is
        // offset 5.
        if (!port->Send(pattern.data() + sent % kPatternPeriod, packet)) {
            state.SkipWithError("a send failed");
            break;
        }
        sent += packet;
    }
    // Send may return while bytes are still on their way through the line. They get up to two
    // seconds, outside the timed loop, before what is missing counts as lost.
    drainer.WaitFor(sent, std::chrono::seconds(2));
    drainer.Stop();
    // Counts timed iterations only, so the eight packets sent beforehand do not raise the
    // throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet));
    // Taking the smaller value first keeps the unsigned subtraction from wrapping when more bytes
    // arrived than were sent; that case gives 0 here.
    state.counters["lost_bytes"] = static_cast<double>(sent - std::min(sent, drainer.Received()));
    state.counters["bad_bytes"] = static_cast<double>(drainer.Mismatches());
}

// How many bytes the slave's line discipline takes before it holds the rest
// back, measured rather than assumed.
long QueueCeiling() {
    // Measured on a pseudo-terminal of its own at the first call, then kept for the rest of the
    // process.
    static const long ceiling = [] {
        BenchPty pty;
        const int monitor = pty.Monitor();
        const std::vector<char> bytes(8192, 'x');
        WriteAll(pty.Master(), bytes.data(), bytes.size());
        long last = -1;
        // The queue fills in the background, so the count is trusted only after 20 readings in a
        // row, a millisecond apart, equal the one before. Starting `last` at -1 keeps the first
        // reading from counting as a repeat.
        for (int stable = 0; stable < 20;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const long now = QueuedBytes(monitor);
            stable = now == last ? stable + 1 : 0;
            last = now;
        }
        return last;
    }();
    return ceiling;
}

// 2. The peer writes a burst; the port drains it with reads of `length`.
// Timed from the moment the burst is queued (as far as the line takes it)
// to the last byte read.
void DrainWorkload(benchmark::State& state, const PortFactory& factory, std::size_t burst,
                   std::size_t length) {
    BenchPty pty;
    const int monitor = pty.Monitor();
    // A burst above the ceiling never shows up whole in the queue count, so waiting for all of it
    // would always run into the time limit below. Taking the ceiling here also keeps its first
    // measurement out of the timed part.
    const long ready = std::min<long>(static_cast<long>(burst), QueueCeiling());
    std::string error;
    std::unique_ptr<BenchPort> port = OpenOn(factory, pty.SlavePath(), error);
    if (port == nullptr) return state.SkipWithError(error.c_str());
    const std::vector<char> pattern = Pattern(burst);
    // Each read asks for up to `length` bytes even when only one is still due, so the buffer has
    // that much room beyond the burst.
    std::vector<char> received(burst + length);
    std::uint64_t bad = 0;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        const char* expected = pattern.data() + state.iterations() % kPatternPeriod;
        WriteAll(pty.Master(), expected, burst);
        // Waiting for the queue is limited to one second. After that the timing starts with
        // whatever has arrived, and the reads decide whether the burst is whole.
        const Clock::time_point give_up = Clock::now() + std::chrono::seconds(1);
        while (QueuedBytes(monitor) < ready && Clock::now() < give_up) sched_yield();
        // Started only after the wait above, so the far end's write and the line's own work on the
        // queued part are not charged to the port.
        const Clock::time_point start = Clock::now();
        std::size_t got = 0;
        while (got < burst) {
            const long read = port->Read(received.data() + got, length, kTimeoutMs);
            ++calls;
            // A timeout or an error leaves `got` short of the burst, and the check after the loop
            // turns that into a skipped case.
            if (read <= 0) break;
            got += static_cast<std::size_t>(read);
        }
        // The case is registered with manual time, so this is the only time reported; the
        // comparison below stays outside it.
        state.SetIterationTime(Seconds(Clock::now() - start));
        if (got != burst) {
            state.SkipWithError("a burst did not arrive whole");
            break;
        }
        // Counts damaged bursts, not bytes: a burst adds at most one, however many of its bytes
        // differ.
        bad += std::memcmp(received.data(), expected, burst) != 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * burst));
    state.counters["bad_bursts"] = static_cast<double>(bad);
    // Guards the division for a case that ended with no iterations. As a yardstick, a burst of
    // 4096 read 256 bytes at a time takes at least 16 reads.
    state.counters["reads_per_burst"] =
        state.iterations() == 0 ? 0.0 : static_cast<double>(calls) / static_cast<double>(state.iterations());
    state.counters["queue_ceiling"] = static_cast<double>(QueueCeiling());
}

// 3. Nothing queued, the reader waiting; the peer writes one byte. Time from
// just before that write to the read returning it.
void LatencyWorkload(benchmark::State& state, const PortFactory& factory) {
    BenchPty pty;
    std::string error;
    std::unique_ptr<BenchPort> port = OpenOn(factory, pty.SlavePath(), error);
    if (port == nullptr) return state.SkipWithError(error.c_str());
    constexpr int kWarmUp = 20;
    // The number of the sample the reader is about to wait for. The peer writes byte n only once
    // this has reached n, so at most one ping is under way and no read can pick up a later one.
    std::atomic<int> armed{0};
    std::atomic<std::int64_t> written_at{0};
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        for (int sample = 1; sample <= kWarmUp + kLatencySamples && !stop; ++sample) {
            while (armed.load() < sample && !stop) std::this_thread::yield();
            std::this_thread::sleep_for(kLatencyGap);  // the reader is blocked well before this ends
            const char byte = static_cast<char>(sample);
            // Stored before the write, so a reader that holds the byte also sees the time that
            // belongs to it. It is a raw tick count of the steady clock, turned back into a
            // duration when the sample is recorded.
            written_at = Clock::now().time_since_epoch().count();
            // A failed write only ends this thread. The reader then gets no byte within its
            // timeout and reports the missing ping.
            if (write(pty.Master(), &byte, 1) != 1) stop = true;
        }
    });
    std::vector<double> micros;
    micros.reserve(kLatencySamples);
    char buffer[256];
    for (auto _ : state) {
        for (int sample = 1; sample <= kWarmUp + kLatencySamples; ++sample) {
            armed = sample;
            const long read = port->Read(buffer, sizeof(buffer), kTimeoutMs);
            // Taken straight after the read, before any check, so that the checking is not part of
            // the latency.
            const std::int64_t now = Clock::now().time_since_epoch().count();
            // Both sides cut the sample number down to a char, so numbers above 255 still compare
            // correctly: sample 300 travels as 44. Anything but exactly one byte is a failure too.
            if (read != 1 || buffer[0] != static_cast<char>(sample)) {
                state.SkipWithError("a ping byte went missing");
                break;
            }
            // The first 20 pings are exchanged and checked like the others, but their times are
            // dropped.
            if (sample > kWarmUp) {
                micros.push_back(
                    std::chrono::duration<double, std::micro>(Clock::duration(now - written_at.load()))
                        .count());
            }
        }
    }
    // Must come before the join: when the reader left early, the peer may be spinning for a sample
    // that will never be armed, and only this flag lets it out.
    stop = true;
    peer.join();
    // A run cut short has already been marked as an error, so no percentiles are worked out from a
    // partial set.
    if (micros.size() != static_cast<std::size_t>(kLatencySamples)) return;
    std::sort(micros.begin(), micros.end());
    // With 400 sorted samples the median is taken at index 200 and the 99th percentile at index
    // 396, which leaves three larger values.
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["samples"] = static_cast<double>(micros.size());
}

// 4. One wait of a second with nothing arriving, twice.
void IdleWorkload(benchmark::State& state, const PortFactory& factory) {
    BenchPty pty;
    std::string error;
    std::unique_ptr<BenchPort> port = OpenOn(factory, pty.SlavePath(), error);
    if (port == nullptr) return state.SkipWithError(error.c_str());
    char buffer[256];
    double cpu = 0;
    double waited = 0;
    bool empty = true;
    for (auto _ : state) {
        // The second wait is left out when the first one returned anything but 0, since the case
        // has failed by then.
        for (int i = 0; i < 2 && empty; ++i) {
            const double cpu_before = ProcessCpuSeconds();
            const Clock::time_point start = Clock::now();
            // Only 0 counts as an idle wait; a byte count or an error both clear `empty`.
            empty = port->WaitIdle(buffer, sizeof(buffer), kTimeoutMs) == 0;
            waited += Seconds(Clock::now() - start);
            cpu += ProcessCpuSeconds() - cpu_before;
        }
    }
    if (!empty) return state.SkipWithError("an idle wait did not end empty");
    // A wait that ends early would look cheap: report how long it really was.
    state.counters["waited_s"] = waited / 2;
    // CPU microseconds per second spent waiting: 50 microseconds used over two seconds of waiting
    // give 25.
    state.counters["cpu_us_per_s"] = waited > 0 ? cpu / waited * 1e6 : 0;
}

// 5. `ports` transports, each with a sending and a reading thread; the far end
// echoes every byte back, and the reader checks the whole sequence.
struct Lane {
    // Declared ahead of the ports so that it is destroyed after them: both ports are gone before
    // their pseudo-terminal is.
    BenchPty m_Pty;
    std::unique_ptr<BenchPort> m_Sender;
    std::unique_ptr<BenchPort> m_Reader;  // the sender itself when the port is full duplex
    // Atomic because the reader compares against it while the sender is still adding. The received
    // and mismatch counts can be plain, as only the reader touches them until it has been joined.
    std::atomic<std::uint64_t> m_Sent{0};
    std::uint64_t m_Received = 0;
    std::uint64_t m_Mismatches = 0;
    bool m_Failed = false;
    std::atomic<bool> m_SenderDone{false};
    // Set by the reader after each read that brought bytes. It stays at the clock's epoch when
    // none arrived, which ScaleWorkload allows for when it looks for the end of the run.
    Clock::time_point m_LastByte;
    std::atomic<bool> m_ReaderDone{false};
};

// Never drops a byte: a full line is waited out for as long as the run lasts.
void EchoRun(int master, const std::atomic<bool>& stop) {
    std::vector<char> buffer(4096);
    while (!stop) {
        pollfd wait = {master, POLLIN, 0};
        if (poll(&wait, 1, 20) <= 0) continue;
        const ssize_t got = read(master, buffer.data(), buffer.size());
        // A write may take only part of the data, so the loop goes on from `done`. A failed or
        // empty read leaves `got` at 0 or below and skips the loop.
        for (ssize_t done = 0; got > 0 && done < got && !stop;) {
            const ssize_t put = write(master, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put > 0) {
                done += put;
            } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                // Waits up to 20 ms for room and tries the same bytes again, looking at `stop` in
                // between so that a line nobody reads cannot hold up the end of the run.
                pollfd room = {master, POLLOUT, 0};
                poll(&room, 1, 20);
            }
        }
    }
}

void ScaleWorkload(benchmark::State& state, const PortFactory& factory, int ports) {
    // Seconds for which the senders run; collecting the remaining echoes comes after that.
    const double duration = 1.5;
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < ports; ++i) {
        // Held by pointer because a Lane has atomics and cannot be moved, and because the threads
        // keep references to it that must stay valid as the vector grows.
        auto lane = std::make_unique<Lane>();
        std::string error;
        lane->m_Sender = OpenOn(factory, lane->m_Pty.SlavePath(), error);
        // A port that cannot send and read at once gets a second one on the same path for reading.
        // If that fails the sender is dropped too, so the one check below covers both failures.
        if (lane->m_Sender != nullptr && !lane->m_Sender->FullDuplex()) {
            lane->m_Reader = OpenOn(factory, lane->m_Pty.SlavePath(), error);
            if (lane->m_Reader == nullptr) lane->m_Sender.reset();
        }
        if (lane->m_Sender == nullptr) return state.SkipWithError(error.c_str());
        lanes.push_back(std::move(lane));
    }
    std::uint64_t total = 0;
    double wall = 0, cpu = 0, machine = 0;
    for (auto _ : state) {
        std::atomic<bool> stop_sending{false};
        std::atomic<bool> stop_echo{false};
        std::atomic<bool> abandon{false};
        std::vector<std::thread> threads;
        const double cpu_before = ProcessCpuSeconds();
        const double machine_before = MachineCpuSeconds();
        const Clock::time_point start = Clock::now();
        for (auto& lane_ptr : lanes) {
            Lane& lane = *lane_ptr;
            BenchPort& in = lane.m_Reader != nullptr ? *lane.m_Reader : *lane.m_Sender;
            // Each lane adds its threads in a fixed order: echo, sender, reader. The joins below
            // depend on it, stepping by three from 0, 1 and 2; the third lane, for example, has
            // threads 6, 7 and 8.
            threads.emplace_back(EchoRun, lane.m_Pty.Master(), std::cref(stop_echo));
            threads.emplace_back([&lane, &stop_sending] {
                const std::vector<char> pattern = Pattern(kScalePacket);
                std::uint64_t sent = 0;
                while (!stop_sending) {
                    if (!lane.m_Sender->Send(pattern.data() + sent % kPatternPeriod, kScalePacket)) {
                        lane.m_Failed = true;
                        break;
                    }
                    sent += kScalePacket;
                    // Published only after Send has succeeded, so the reader can for a moment hold
                    // more than this says. That is why the reader compares with >= and only once
                    // the sender is done.
                    lane.m_Sent = sent;
                }
                lane.m_SenderDone = true;
            });
            threads.emplace_back([&lane, &in, &abandon] {
                std::vector<char> buffer(4096);
                for (;;) {
                    // Must be loaded before m_Sent: once the sender is seen to be done, m_Sent is
                    // final and the comparison below can be relied on.
                    const bool last_look = lane.m_SenderDone.load();
                    if (last_look && lane.m_Received >= lane.m_Sent.load()) break;
                    // While the sender runs, an empty read just leads to another look after 100
                    // ms. Once it is done a full second is allowed, and silence for that long
                    // means the missing bytes are not coming.
                    const long got = in.Read(buffer.data(), buffer.size(), last_look ? kTimeoutMs : 100);
                    // Looked at right after the read, before any counting, so that a stray byte
                    // used to wake the reader does not enter the received total.
                    if (abandon) break;
                    if (got < 0 || (got == 0 && last_look)) {
                        lane.m_Failed = true;
                        break;
                    }
                    for (long i = 0; i < got; ++i) {
                        lane.m_Mismatches += buffer[i] != PatternByte(lane.m_Received++);
                    }
                    if (got > 0) lane.m_LastByte = Clock::now();
                }
                lane.m_ReaderDone = true;
            });
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(duration));
        stop_sending = true;
        // Senders go first, while the echo threads keep running, because the readers still need
        // the echoes of the last packets.
        for (std::size_t i = 1; i < threads.size(); i += 3) threads[i].join();
        // Readers finish once they hold everything that was sent. One left in
        // a read without a timeout is given a stray byte to return with; its
        // lane fails unless it had received exactly what was sent.
        const Clock::time_point patience = Clock::now() + std::chrono::seconds(3);
        auto all_done = [&] {
            return std::all_of(lanes.begin(), lanes.end(),
                               [](const auto& l) { return l->m_ReaderDone.load(); });
        };
        while (!all_done() && Clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Both CPU figures are taken before any stray bytes are written, so waking stuck readers
        // adds nothing to them.
        cpu = ProcessCpuSeconds() - cpu_before;
        machine = MachineCpuSeconds() - machine_before;
        // Set before the first stray byte goes out, so that a reader woken by one finds the flag
        // already raised.
        abandon = !all_done();
        // Repeated every 10 ms until the last reader has reported, as the joins below would
        // otherwise wait for ever on one still in its read.
        while (!all_done()) {
            for (const auto& l : lanes) {
                if (!l->m_ReaderDone) WriteAll(l->m_Pty.Master(), "?", 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (std::size_t i = 2; i < threads.size(); i += 3) threads[i].join();
        // The run ends with the last byte checked, not with the wait for stragglers.
        Clock::time_point end = start;
        // Beginning from `start` means a lane that received nothing cannot pull the end before the
        // beginning. If no lane received anything the wall time is 0, which the ratios at the end
        // check for.
        for (const auto& l : lanes) end = std::max(end, l->m_LastByte);
        // The echo threads are stopped last, when no reader needs them any more.
        stop_echo = true;
        for (std::size_t i = 0; i < threads.size(); i += 3) threads[i].join();
        wall = Seconds(end - start);
        state.SetIterationTime(wall);
    }
    std::uint64_t mismatches = 0, failed = 0, lost = 0;
    for (const auto& lane : lanes) {
        // Runs after all threads are joined. A lane with too many bytes fails as well as one with
        // too few, though only the latter adds to lost_bytes.
        lane->m_Failed = lane->m_Failed || lane->m_Received != lane->m_Sent;
        total += lane->m_Received;
        mismatches += lane->m_Mismatches;
        failed += lane->m_Failed;
        lost += lane->m_Sent - std::min(lane->m_Sent.load(), lane->m_Received);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.counters["ports"] = ports;
    state.counters["bad_bytes"] = static_cast<double>(mismatches);
    state.counters["failed_lanes"] = static_cast<double>(failed);
    state.counters["lost_bytes"] = static_cast<double>(lost);
    // Nanoseconds per byte received: 0.3 seconds of CPU over 30 million bytes gives 10. With no
    // bytes at all the result is 0 instead of a division by zero.
    state.counters["cpu_ns_per_byte"] = total > 0 ? cpu / static_cast<double>(total) * 1e9 : 0;
    // Covers everything that ran on the machine in that time, other programs included, so it is
    // meaningful only on an otherwise quiet machine.
    state.counters["machine_cpu_ns_per_byte"] = total > 0 ? machine / static_cast<double>(total) * 1e9 : 0;
    state.counters["process_cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["machine_cores"] = wall > 0 ? machine / wall : 0;
}

}  // namespace

void RegisterWorkloads(const std::vector<Implementation>& implementations) {
    using Body = std::function<void(benchmark::State&, const PortFactory&)>;
    // Each case is registered once per implementation that runs it.
    auto each = [&](unsigned workload, const std::string& title, const std::string& suffix, const Body& body,
                    const std::function<void(benchmark::internal::Benchmark*)>& settings) {
        for (const Implementation& impl : implementations) {
            // m_Workloads is a set of bits, one for each workload, so an implementation can leave
            // out the cases it does not take part in.
            if ((impl.m_Workloads & workload) == 0) continue;
            // Copied, and captured by value below, because the benchmarks run after this function
            // has returned and must not depend on the caller's list.
            const PortFactory factory = impl.m_Factory;
            // The name is built as title, implementation, then suffix, so a 64 byte send case
            // reads "Send/NAME/64" and can be picked out with a name filter.
            settings(benchmark::RegisterBenchmark((title + "/" + impl.m_Name + suffix).c_str(),
                                                  [factory, body](benchmark::State& state) {
                                                      // An exception marks this one case as skipped with
                                                      // its message, and the remaining cases still run.
                                                      try {
                                                          body(state, factory);
                                                      } catch (const std::exception& failure) {
                                                          state.SkipWithError(failure.what());
                                                      }
                                                  }));
        }
    };
    for (std::size_t size : kSendSizes) {
        each(
            kSend, "Send", "/" + std::to_string(size),
            [size](benchmark::State& s, const PortFactory& f) { SendWorkload(s, f, size); },
            [](benchmark::internal::Benchmark* b) {
                // Judged by the wall clock, since a send can spend its time blocked, which the CPU
                // time of this thread would not show.
                b->UseRealTime()->MinTime(0.05)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
            });
    }
    for (std::size_t burst : kBursts) {
        for (std::size_t length : kReadLengths) {
            each(
                kDrain, "Drain", "/" + std::to_string(burst) + "/" + std::to_string(length),
                [burst, length](benchmark::State& s, const PortFactory& f) {
                    DrainWorkload(s, f, burst, length);
                },
                [burst](benchmark::internal::Benchmark* b) {
                    // The time comes from SetIterationTime in DrainWorkload. The iteration count
                    // is fixed at 600 for bursts of 64 and 256 and at 300 for 4096, so the untimed
                    // queueing does not stretch the run.
                    b->UseManualTime()
                        ->Iterations(burst < 4096 ? 600 : 300)
                        ->Repetitions(kRepetitions)
                        ->Unit(benchmark::kMicrosecond);
                });
        }
    }
    each(
        kLatency, "Latency", "", [](benchmark::State& s, const PortFactory& f) { LatencyWorkload(s, f); },
        [](benchmark::internal::Benchmark* b) {
            // One iteration already holds all 420 pings. The results to read are the counters, as
            // the iteration time also includes the gaps and the warm-up.
            b->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
        });
    each(
        kIdle, "Idle", "", [](benchmark::State& s, const PortFactory& f) { IdleWorkload(s, f); },
        [](benchmark::internal::Benchmark* b) {
            // Run once without repetitions, because a single iteration already takes about two
            // seconds of waiting.
            b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        });
    for (int ports : kScalePorts) {
        each(
            kScale, "Scale", "/" + std::to_string(ports),
            [ports](benchmark::State& s, const PortFactory& f) { ScaleWorkload(s, f, ports); },
            [](benchmark::internal::Benchmark* b) {
                // Run once for each port count; the time reported is the wall time up to the last
                // byte received.
                b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
            });
    }
}

}  // namespace bench
