// Throughput of the per-function analysis front: disassembly, guest basic blocks, lifting,
// block-wise IR, SSA construction and use-definition validation over every function of
// the large static glibc + libstdc++ guest program, one thread. Disassembly plus lifting
// alone is measured in the same run as the reference the figure is reported against.
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/BasicBlockBuilder.h"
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
    std::unique_ptr<ProgramImage> image;
    std::unique_ptr<KnownFunctionEntries> known;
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
            built.image = std::make_unique<ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000));
            built.known = std::make_unique<KnownFunctionEntries>(map.Addresses().begin(), map.Addresses().end());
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

// One IR block per guest block, each instruction's IR with its trace record.
IrFunction BlockIr(uint32_t entry, const std::vector<BasicBlock>& blocks, const std::vector<LiftedInstruction>& lifted) {
    std::unordered_map<uint32_t, const IrInstructionList*> byAddress;
    byAddress.reserve(lifted.size());
    for (const LiftedInstruction& one : lifted) byAddress.emplace(one.Origin()->Address(), &one.Ir());
    auto out = std::make_shared<std::vector<IrBasicBlock>>();
    out->reserve(blocks.size());
    for (const BasicBlock& block : blocks) {
        std::vector<IrInstructionPtr> body;
        for (const PpcInstruction& instruction : block.Instructions())
            FunctionTranslator::AppendLoweredWithTrace(body, *byAddress.at(instruction.Address()),
                                                       FunctionTranslator::CreateTrace(instruction));
        out->emplace_back(FunctionTranslator::LabelFor(block.Start()),
                          std::make_shared<const std::vector<IrInstructionPtr>>(std::move(body)));
    }
    return IrFunction(FunctionTranslator::LabelFor(entry), FunctionTranslator::LabelFor(entry), std::move(out));
}

void BM_SsaPipelineLargeProgram(benchmark::State& state) {
    const Program& program = LargeProgram();
    if (!program.error.empty()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    PpcLifter lifter;
    SsaTransformer ssa;
    for (auto _ : state) {
        for (uint32_t entry : program.entries) {
            PpcInstructionList instructions = Disassemble(program, entry);
            const uint32_t leaders[] = {entry};
            std::vector<BasicBlock> blocks = BasicBlockBuilder::Build(*instructions, std::span<const uint32_t>(leaders));
            std::vector<LiftedInstruction> lifted = lifter.Lift(instructions, true, entry, program.known.get());
            SsaResult result = ssa.Convert(BlockIr(entry, blocks, lifted));
            result.ValidateUseDef();
            benchmark::DoNotOptimize(result.Function.Blocks().get());
        }
    }
    state.SetItemsProcessed(state.iterations() * program.instructions);
}
BENCHMARK(BM_SsaPipelineLargeProgram)->Unit(benchmark::kMillisecond);

// SSA construction and validation alone, over the block IR of the same functions built
// once beforehand.
void BM_SsaOnlyLargeProgram(benchmark::State& state) {
    const Program& program = LargeProgram();
    if (!program.error.empty()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    std::vector<IrFunction> functions;
    PpcLifter lifter;
    for (uint32_t entry : program.entries) {
        PpcInstructionList instructions = Disassemble(program, entry);
        const uint32_t leaders[] = {entry};
        functions.push_back(BlockIr(entry, BasicBlockBuilder::Build(*instructions, std::span<const uint32_t>(leaders)),
                                    lifter.Lift(instructions, true, entry, program.known.get())));
    }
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
