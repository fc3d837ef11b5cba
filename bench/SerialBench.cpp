// The transport, its floor and the in-process peers, in one benchmark program.
#include <benchmark/benchmark.h>

#include "BenchPort.h"

namespace bench {
std::unique_ptr<BenchPort> MakeSerialScfPort();
std::unique_ptr<BenchPort> MakeAsioPort();
}  // namespace bench

using bench::RawSend;

int main(int argc, char** argv) {
    bench::RegisterWorkloads({
        {"serialscf", bench::MakeSerialScfPort},
        {"floor", [] { return bench::MakeRawPort(RawSend::OneBytePerWrite); }},
        {"floor_batched", [] { return bench::MakeRawPort(RawSend::Batched); }, bench::Workload::Send},
        {"design_floor", [] { return bench::MakeRawPort(RawSend::Design); }},
        {"ioctl_floor", [] { return bench::MakeRawPort(RawSend::IoctlDesign); }},
        {"asio", bench::MakeAsioPort},
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
