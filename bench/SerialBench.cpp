// The transport, its floor and the in-process peers, in one benchmark program.
#include <benchmark/benchmark.h>

#include "BenchPort.h"

namespace bench {
std::unique_ptr<BenchPort> MakeSerialScfPort();
std::unique_ptr<BenchPort> MakeAsioPort();
}  // namespace bench

using bench::RawSend;

int main(int argc, char** argv) {
    // An entry without a mask runs all workloads. The batched floor differs from the plain one
    // only in Send, so it is registered for sending alone.
    bench::RegisterWorkloads({
        {"serialscf", bench::MakeSerialScfPort},
        {"floor", [] { return bench::MakeRawPort(RawSend::kOneBytePerWrite); }},
        {"floor_batched", [] { return bench::MakeRawPort(RawSend::kBatched); }, bench::kSend},
        {"design_floor", [] { return bench::MakeRawPort(RawSend::kDesign); }},
        {"ioctl_floor", [] { return bench::MakeRawPort(RawSend::kIoctlDesign); }},
        {"asio", bench::MakeAsioPort},
    });
    // Takes the library's own flags out of argv, so whatever is left over counts as unrecognized
    // below.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
