// Lifting throughput over every function of the large static glibc + libstdc++ guest
// program, one thread. The decode of the same instructions is measured in the same run
// as the reference the lifting figure is reported against.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "LargeGuestProgram.h"
#include "lift/PpcLifter.h"
#include "ppc/PpcDecoder.h"

namespace recomp {
namespace {

void BM_LiftLargeProgram(benchmark::State& state) {
    const bench::LargeGuestProgram& corpus = bench::LoadLargeGuestProgram();
    if (!corpus.Error.empty()) {
        state.SkipWithError(corpus.Error.c_str());
        return;
    }
    PpcLifter lifter;
    for (auto _ : state) {
        for (const PpcInstructionList& function : corpus.Functions) {
            std::vector<LiftedInstruction> lifted = lifter.Lift(function, true);
            benchmark::DoNotOptimize(lifted.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * corpus.Instructions);
    state.counters["functions"] = static_cast<double>(corpus.Functions.size());
}
BENCHMARK(BM_LiftLargeProgram)->Unit(benchmark::kMillisecond);

// Reference: decoding the same words.
void BM_DecodeLargeProgram(benchmark::State& state) {
    const bench::LargeGuestProgram& corpus = bench::LoadLargeGuestProgram();
    if (!corpus.Error.empty()) {
        state.SkipWithError(corpus.Error.c_str());
        return;
    }
    for (auto _ : state) {
        for (const PpcInstructionList& function : corpus.Functions) {
            for (const PpcInstruction& instruction : *function) {
                PpcInstruction decoded = PpcDecoder::Decode(instruction.Address(), instruction.Word());
                benchmark::DoNotOptimize(decoded);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * corpus.Instructions);
}
BENCHMARK(BM_DecodeLargeProgram)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace recomp

BENCHMARK_MAIN();
