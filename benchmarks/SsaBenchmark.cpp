// Throughput of the per-function analysis front: disassembly, guest basic blocks, lifting,
// the linear IR, SSA construction and use-definition validation over every function of
// the large static glibc + libstdc++ guest program, one thread. Disassembly plus lifting
// alone is measured in the same run as the reference the figure is reported against.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analysis/SsaTransformer.h"
#include "LargeGuestProgram.h"
#include "driver/FunctionTranslator.h"
#include "lift/PpcLifter.h"
#include "ppc/PpcDisassembler.h"

namespace recomp {
namespace {

using Program = bench::LargeGuestProgram;

TranslationOptions Options(const Program& program) {
    TranslationOptions options;
    options.AllowUnsupportedInstructions = true;
    options.KnownFunctionEntryPoints = program.Known;
    return options;
}

void BM_SsaPipelineLargeProgram(benchmark::State& state) {
    const Program& program = bench::LoadLargeGuestProgram();
    if (!program.Error.empty()) {
        state.SkipWithError(program.Error.c_str());
        return;
    }
    FunctionTranslator translator(program.Image);
    const TranslationOptions options = Options(program);
    SsaTransformer ssa;
    for (auto _ : state) {
        for (uint32_t entry : program.Entries) {
            // Disassembly, guest blocks, lifting and the linear IR.
            FunctionTranslator::LinearIr linear = translator.BuildLinearIr(entry, options);
            SsaResult result = ssa.Convert(*linear.Function);
            result.ValidateUseDef();
            benchmark::DoNotOptimize(result.Function.Blocks().get());
        }
    }
    state.SetItemsProcessed(state.iterations() * program.Instructions);
}
BENCHMARK(BM_SsaPipelineLargeProgram)->Unit(benchmark::kMillisecond);

// SSA construction and validation alone, over the linear IR of the same functions built
// once beforehand.
void BM_SsaOnlyLargeProgram(benchmark::State& state) {
    const Program& program = bench::LoadLargeGuestProgram();
    if (!program.Error.empty()) {
        state.SkipWithError(program.Error.c_str());
        return;
    }
    std::vector<IrFunction> functions;
    FunctionTranslator translator(program.Image);
    for (uint32_t entry : program.Entries) functions.push_back(*translator.BuildLinearIr(entry, Options(program)).Function);
    SsaTransformer ssa;
    for (auto _ : state) {
        for (const IrFunction& function : functions) {
            SsaResult result = ssa.Convert(function);
            result.ValidateUseDef();
            benchmark::DoNotOptimize(result.Function.Blocks().get());
        }
    }
    state.SetItemsProcessed(state.iterations() * program.Instructions);
}
BENCHMARK(BM_SsaOnlyLargeProgram)->Unit(benchmark::kMillisecond);

// Reference: disassembly and lifting of the same functions.
void BM_DisassembleAndLiftLargeProgram(benchmark::State& state) {
    const Program& program = bench::LoadLargeGuestProgram();
    if (!program.Error.empty()) {
        state.SkipWithError(program.Error.c_str());
        return;
    }
    PpcLifter lifter;
    for (auto _ : state) {
        for (uint32_t entry : program.Entries) {
            PpcInstructionList instructions = program.Disassemble(entry);
            std::vector<LiftedInstruction> lifted = lifter.Lift(instructions, true, entry, program.Known.get());
            benchmark::DoNotOptimize(lifted.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * program.Instructions);
}
BENCHMARK(BM_DisassembleAndLiftLargeProgram)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace recomp

BENCHMARK_MAIN();
