// What each SendPacket and ReadData call pays besides its reads and writes,
// priced on the raw slave: the status query's two queue counts and the
// output purge.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "BenchPty.h"

namespace {

void StatusQuery(benchmark::State& state) {
    bench::BenchPty pty;
    const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    int in = 0, out = 0;
    for (auto _ : state) {
        ioctl(fd, FIONREAD, &in);
        ioctl(fd, TIOCOUTQ, &out);
        benchmark::DoNotOptimize(in + out);
    }
    close(fd);
}

void OutputPurge(benchmark::State& state) {
    bench::BenchPty pty;
    const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    for (auto _ : state) benchmark::DoNotOptimize(tcflush(fd, TCOFLUSH));
    close(fd);
}

BENCHMARK(StatusQuery)->Name("Overhead/status_query")->MinTime(0.1);
BENCHMARK(OutputPurge)->Name("Overhead/output_purge")->MinTime(0.1);

}  // namespace
