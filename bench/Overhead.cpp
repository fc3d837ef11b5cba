// What each SendPacket and ReadData call pays besides its reads and writes:
// the status query priced on the raw slave, as the layer makes it now (one
// non-blocking read that finds the line empty) and as it made it before (two
// queue counts), the output-queue check, and a SendPacket of no bytes, which
// pays the status query, the purge and nothing else.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "BenchPty.h"
#include "SerialSCF.h"
#include "UniqueFd.h"

namespace {

void StatusQueryByRead(benchmark::State& state) {
    bench::BenchPty pty;
    const platform::posix::UniqueFd owner(open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    const int fd = owner.Get();
    char queue[4096];
    for (auto _ : state) benchmark::DoNotOptimize(read(fd, queue, sizeof queue));
}

void StatusQueryByIoctls(benchmark::State& state) {
    bench::BenchPty pty;
    const platform::posix::UniqueFd owner(open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY));
    const int fd = owner.Get();
    int in = 0, out = 0;
    for (auto _ : state) {
        ioctl(fd, FIONREAD, &in);
        ioctl(fd, TIOCOUTQ, &out);
        benchmark::DoNotOptimize(in + out);
    }
}

// The POSIX layer's purge of the output queue checks TIOCOUTQ first (after a
// write; it remembers a 0 until the next) and flushes only what the kernel
// counts, which on a pseudo-terminal is nothing.
void OutputQueueCheck(benchmark::State& state) {
    bench::BenchPty pty;
    const platform::posix::UniqueFd owner(open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY));
    const int fd = owner.Get();
    int out = 0;
    for (auto _ : state) {
        ioctl(fd, TIOCOUTQ, &out);
        benchmark::DoNotOptimize(out);
    }
}

void EmptySendPacket(benchmark::State& state) {
    bench::BenchPty pty;
    SerialSCF transport;
    ResDataObject config;
    config.Add("type", "COM").Add("port", pty.SlavePath().c_str()).Add("baudrate", 115200).Add("bytesize", 8);
    config.Add("parity", 0).Add("stopbits", 0);
    if (transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0) != SCF_SUCCESS) {
        return state.SkipWithError("Connect failed");
    }
    const char byte = 0;
    for (auto _ : state) benchmark::DoNotOptimize(transport.SendPacket(&byte, 0, 1000));
}

BENCHMARK(StatusQueryByRead)->Name("Overhead/status_query_empty_read")->MinTime(0.1);
BENCHMARK(StatusQueryByIoctls)->Name("Overhead/status_query_two_ioctls")->MinTime(0.1);
BENCHMARK(OutputQueueCheck)->Name("Overhead/purge_queue_check")->MinTime(0.1);
BENCHMARK(EmptySendPacket)->Name("Overhead/serialscf_sendpacket_0_bytes")->MinTime(0.1);

}  // namespace
