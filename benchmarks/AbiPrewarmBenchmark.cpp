// The ABI prewarm over every function of the large static glibc + libstdc++ guest program:
// a fresh inferred provider per iteration, so every function is decoded, lifted and
// analysed. Functions per second, and the share of the time phase B takes (the functions
// that depend on a recursion cut, analysed again in the order of a single-thread walk). The prewarm on one thread (phase A
// skipped, everything in phase B) is measured in the same run as the reference.
#include <benchmark/benchmark.h>

#include <vector>

#include "LargeGuestProgram.h"
#include "native/InferredGuestFunctionAbiProvider.h"

namespace recomp {
namespace {

void BM_AbiPrewarmLargeProgram(benchmark::State& state) {
    const bench::LargeGuestProgram& program = bench::LoadLargeGuestProgram();
    if (!program.Error.empty()) {
        state.SkipWithError(program.Error.c_str());
        return;
    }
    const int32_t degree = static_cast<int32_t>(state.range(0));
    double phaseA = 0, phaseB = 0;
    int64_t deferred = 0;
    for (auto _ : state) {
        InferredGuestFunctionAbiProvider provider(program.Image);
        GuestAbiPrewarmReport report = provider.Prewarm(program.Entries, degree);
        phaseA += report.PhaseASeconds;
        phaseB += report.PhaseBSeconds;
        deferred += report.PhaseBComputedCount;
        benchmark::DoNotOptimize(report);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(program.Entries.size()));
    state.counters["functions"] = static_cast<double>(program.Entries.size());
    state.counters["phase_b_share"] = phaseB / (phaseA + phaseB);
    state.counters["phase_b_functions"] = static_cast<double>(deferred) / iterations;
}
BENCHMARK(BM_AbiPrewarmLargeProgram)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace recomp

BENCHMARK_MAIN();
