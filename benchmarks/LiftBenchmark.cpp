// Lifting throughput over every function of the large static glibc + libstdc++ guest
// program, one thread, and the same road carried on to C++ text: disassembly, lifting,
// leaf inlining, SSA, classification and emission. The decode of the same instructions is
// measured in the same run as the reference the figures are reported against;
// emission_vs_objdump.py sets the emission figure beside objdump's time on the program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LargeGuestProgram.h"
#include "codegen/context/CxxEmissionResult.h"
#include "driver/FunctionTranslator.h"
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

// From disassembly to the C++ text of every function, as the per-function translator
// runs it. A fresh translator per pass, so each pass probes its leaf-inlining callees anew
// as a run does.
void BM_TranslateLargeProgramToCxx(benchmark::State& state) {
    const bench::LargeGuestProgram& corpus = bench::LoadLargeGuestProgram();
    if (!corpus.Error.empty()) {
        state.SkipWithError(corpus.Error.c_str());
        return;
    }
    TranslationOptions options;
    options.AllowUnsupportedInstructions = true;
    options.KnownFunctionEntryPoints = corpus.Known;
    int64_t characters = 0;
    for (auto _ : state) {
        FunctionTranslator translator(corpus.Image);
        for (uint32_t entry : corpus.Entries) {
            const FunctionTranslationResult result = translator.Translate(entry, &options);
            if (result.Emission != nullptr) characters += static_cast<int64_t>(result.Emission->Code.size());
            benchmark::DoNotOptimize(result.Emission.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * corpus.Instructions);
    state.counters["functions"] = static_cast<double>(corpus.Entries.size());
    state.counters["instructions"] = static_cast<double>(corpus.Instructions);
    state.counters["cxx_bytes_per_pass"] = static_cast<double>(characters / std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_TranslateLargeProgramToCxx)->Unit(benchmark::kMillisecond);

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
