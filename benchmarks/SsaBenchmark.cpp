// Throughput of the per-function analysis front: disassembly, guest basic blocks, lifting,
// the linear IR, SSA construction and use-definition validation over every function of
// the large static glibc + libstdc++ guest program, one thread. Disassembly plus lifting
// alone is measured in the same run as the reference the figure is reported against.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analysis/SsaTransformer.h"
#include "core/TranslatorError.h"
#include "driver/FunctionTranslator.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "lift/PpcLifter.h"
#include "ppc/PpcDisassembler.h"

namespace recomp {
namespace {

struct Program {
    std::shared_ptr<const ProgramImage> image;
    std::shared_ptr<const KnownFunctionEntries> known;
    std::vector<uint32_t> entries;  // the map entries the disassembler accepts
    int64_t instructions = 0;
    std::string error;
};

PpcInstructionList Disassemble(const Program& program, uint32_t entry) {
    auto list = PpcDisassembler::DisassembleFunctionCore(*program.image, entry, PpcDisassembler::kDefaultMaxInstructions,
                                                         PpcDisassembler::kDefaultMaxBytes, program.known.get(), nullptr,
                                                         false);
    return list ? *list : nullptr;
}

const Program& LargeProgram() {
    static const Program program = [] {
        Program built;
#ifndef RECOMP_GUEST_PROGRAMS_DIR
        built.error = "guest programs are not built";
#else
        std::string dir = RECOMP_GUEST_PROGRAMS_DIR;
        try {
            DolFile dol = DolFile::Load(dir + "/large.dol");
            FunctionMap map = FunctionMap::Load(dir + "/large.map");
            built.image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000));
            built.known = std::make_shared<const KnownFunctionEntries>(map.Addresses().begin(), map.Addresses().end());
            for (uint32_t entry : map.Addresses()) {
                try {
                    PpcInstructionList list = Disassemble(built, entry);
                    if (!list || list->empty()) continue;
                    built.instructions += static_cast<int64_t>(list->size());
                    built.entries.push_back(entry);
                } catch (const TranslatorError&) {
                }
            }
        } catch (const TranslatorError& error) {
            built.error = error.what();
        }
#endif
        return built;
    }();
    return program;
}

TranslationOptions Options(const Program& program) {
    TranslationOptions options;
    options.AllowUnsupportedInstructions = true;
    options.KnownFunctionEntryPoints = program.known;
    return options;
}

void BM_SsaPipelineLargeProgram(benchmark::State& state) {
    const Program& program = LargeProgram();
    if (!program.error.empty()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    FunctionTranslator translator(program.image);
    const TranslationOptions options = Options(program);
    SsaTransformer ssa;
    for (auto _ : state) {
        for (uint32_t entry : program.entries) {
            // Disassembly, guest blocks, lifting and the linear IR.
            FunctionTranslator::LinearIr linear = translator.BuildLinearIr(entry, options);
            SsaResult result = ssa.Convert(*linear.Function);
            result.ValidateUseDef();
            benchmark::DoNotOptimize(result.Function.Blocks().get());
        }
    }
    state.SetItemsProcessed(state.iterations() * program.instructions);
}
BENCHMARK(BM_SsaPipelineLargeProgram)->Unit(benchmark::kMillisecond);

// SSA construction and validation alone, over the linear IR of the same functions built
// once beforehand.
void BM_SsaOnlyLargeProgram(benchmark::State& state) {
    const Program& program = LargeProgram();
    if (!program.error.empty()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    std::vector<IrFunction> functions;
    FunctionTranslator translator(program.image);
    for (uint32_t entry : program.entries) functions.push_back(*translator.BuildLinearIr(entry, Options(program)).Function);
    SsaTransformer ssa;
    for (auto _ : state) {
        for (const IrFunction& function : functions) {
            SsaResult result = ssa.Convert(function);
            result.ValidateUseDef();
            benchmark::DoNotOptimize(result.Function.Blocks().get());
        }
    }
    state.SetItemsProcessed(state.iterations() * program.instructions);
}
BENCHMARK(BM_SsaOnlyLargeProgram)->Unit(benchmark::kMillisecond);

// Reference: disassembly and lifting of the same functions.
void BM_DisassembleAndLiftLargeProgram(benchmark::State& state) {
    const Program& program = LargeProgram();
    if (!program.error.empty()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    PpcLifter lifter;
    for (auto _ : state) {
        for (uint32_t entry : program.entries) {
            PpcInstructionList instructions = Disassemble(program, entry);
            std::vector<LiftedInstruction> lifted = lifter.Lift(instructions, true, entry, program.known.get());
            benchmark::DoNotOptimize(lifted.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * program.instructions);
}
BENCHMARK(BM_DisassembleAndLiftLargeProgram)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace recomp

BENCHMARK_MAIN();
