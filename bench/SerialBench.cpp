// The transport, its floor and the in-process peers, in one benchmark program.
#include <benchmark/benchmark.h>

#include "BenchPort.h"

namespace bench {
std::unique_ptr<BenchPort> MakeSerialScfPort();
std::unique_ptr<BenchPort> MakeAsioPort();
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    RegisterWorkloads({
        {"serialscf", MakeSerialScfPort},
        {"floor", [] { return MakeRawPort(RawSend::kOneBytePerWrite); }},
        {"floor_batched", [] { return MakeRawPort(RawSend::kBatched); }, kSend},
        {"design_floor", [] { return MakeRawPort(RawSend::kDesign); }},
        {"ioctl_floor", [] { return MakeRawPort(RawSend::kIoctlDesign); }},
        {"asio", MakeAsioPort},
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
