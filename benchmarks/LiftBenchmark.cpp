// Lifting throughput over every function of the large static glibc + libstdc++ guest
// program, one thread. The decode of the same instructions is measured in the same run
// as the reference the lifting figure is reported against.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/TranslatorError.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "lift/PpcLifter.h"
#include "ppc/PpcDecoder.h"
#include "ppc/PpcDisassembler.h"

namespace recomp {
namespace {

struct Corpus {
    std::vector<PpcInstructionList> functions;
    int64_t instructions = 0;
    std::string error;
};

// Every function-map entry of the large program disassembled once; entries the
// disassembler refuses are left out.
const Corpus& LargeProgram() {
    static const Corpus corpus = [] {
        Corpus built;
#ifndef RECOMP_GUEST_PROGRAMS_DIR
        built.error = "guest programs are not built";
#else
        std::string dir = RECOMP_GUEST_PROGRAMS_DIR;
        try {
            DolFile dol = DolFile::Load(dir + "/large.dol");
            FunctionMap map = FunctionMap::Load(dir + "/large.map");
            ProgramImage image = ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000);
            KnownFunctionEntries known(map.Addresses().begin(), map.Addresses().end());
            for (uint32_t entry : map.Addresses()) {
                try {
                    auto list = PpcDisassembler::DisassembleFunctionCore(image, entry, PpcDisassembler::kDefaultMaxInstructions,
                                                                         PpcDisassembler::kDefaultMaxBytes, &known, nullptr,
                                                                         false);
                    if (!list || !*list || (*list)->empty()) continue;
                    built.instructions += static_cast<int64_t>((*list)->size());
                    built.functions.push_back(std::move(*list));
                } catch (const TranslatorError&) {
                }
            }
        } catch (const TranslatorError& error) {
            built.error = error.what();
        }
#endif
        return built;
    }();
    return corpus;
}

void BM_LiftLargeProgram(benchmark::State& state) {
    const Corpus& corpus = LargeProgram();
    if (!corpus.error.empty()) {
        state.SkipWithError(corpus.error.c_str());
        return;
    }
    PpcLifter lifter;
    for (auto _ : state) {
        for (const PpcInstructionList& function : corpus.functions) {
            std::vector<LiftedInstruction> lifted = lifter.Lift(function, true);
            benchmark::DoNotOptimize(lifted.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * corpus.instructions);
    state.counters["functions"] = static_cast<double>(corpus.functions.size());
}
BENCHMARK(BM_LiftLargeProgram)->Unit(benchmark::kMillisecond);

// Reference: decoding the same words.
void BM_DecodeLargeProgram(benchmark::State& state) {
    const Corpus& corpus = LargeProgram();
    if (!corpus.error.empty()) {
        state.SkipWithError(corpus.error.c_str());
        return;
    }
    for (auto _ : state) {
        for (const PpcInstructionList& function : corpus.functions) {
            for (const PpcInstruction& instruction : *function) {
                PpcInstruction decoded = PpcDecoder::Decode(instruction.Address(), instruction.Word());
                benchmark::DoNotOptimize(decoded);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * corpus.instructions);
}
BENCHMARK(BM_DecodeLargeProgram)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace recomp

BENCHMARK_MAIN();
