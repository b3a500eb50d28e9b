// The callee scan of the interprocedural guest-ABI analysis over the linear IR of every
// function of the large static glibc + libstdc++ guest program, one thread. The scan with
// one scratch set per worker is measured against the former scan, which made a fresh set
// of every function's bit per scanned function, in the same run. The argument repeats the
// program's functions that many times, to reach the function count of a whole game.
// On a shared machine the times vary widely between runs; the instructions each scan
// executes are steady: run one benchmark under valgrind --tool=callgrind with
// --collect-atstart=no and --toggle-collect=*DirectCallees* (or *PerFunctionSetScan*).
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "LargeGuestProgram.h"
#include "analysis/GuestAbiInterproceduralAnalyzer.h"
#include "driver/FunctionTranslator.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

struct Corpus {
    std::vector<IrFunction> Functions;
    std::unordered_map<uint32_t, uint32_t> IndexOf;
    std::string Error;
};

const Corpus& LoadCorpus() {
    static const Corpus corpus = [] {
        Corpus result;
        const bench::LargeGuestProgram& program = bench::LoadLargeGuestProgram();
        if (!program.Error.empty()) {
            result.Error = program.Error;
            return result;
        }
        TranslationOptions options;
        options.AllowUnsupportedInstructions = true;
        options.KnownFunctionEntryPoints = program.Known;
        options.EnableLeafInlining = false;  // keep every call a call
        FunctionTranslator translator(program.Image);
        for (uint32_t entry : program.Entries) {
            FunctionTranslator::LinearIr linear = translator.BuildLinearIr(entry, options);
            if (!linear.Function) continue;
            result.IndexOf.emplace(entry, static_cast<uint32_t>(result.Functions.size()));
            result.Functions.push_back(*linear.Function);
        }
        return result;
    }();
    return corpus;
}

// The former scan: a set of `count` bits made anew for every function. Kept out of line, so
// that an instruction-counting profiler can attribute it as it does the analyser's scan.
[[gnu::noinline]] std::vector<std::vector<uint32_t>> PerFunctionSetScan(size_t count, const std::function<IrFunction(size_t)>& function,
                                                      const std::unordered_map<uint32_t, uint32_t>& indexOf) {
    std::vector<std::vector<uint32_t>> callees(count);
    for (size_t i = 0; i < count; ++i) {
        std::vector<bool> seen(count, false);
        IrFunction body = function(i);
        if (!body.Blocks()) continue;
        for (const IrBasicBlock& block : *body.Blocks()) {
            if (!block.Instructions()) continue;
            for (const IrInstructionPtr& instruction : *block.Instructions()) {
                const auto* call = instruction->As<IrCall>();
                uint32_t target = 0;
                if (call == nullptr || !GuestTargetParser::TryParseAddress(call->Target(), target)) continue;
                auto it = indexOf.find(target);
                if (it == indexOf.end() || seen[it->second]) continue;
                seen[it->second] = true;
                callees[i].push_back(it->second);
            }
        }
    }
    return callees;
}

template <bool Scratch>
void BM_CalleeScan(benchmark::State& state) {
    const Corpus& corpus = LoadCorpus();
    if (!corpus.Error.empty()) {
        state.SkipWithError(corpus.Error.c_str());
        return;
    }
    const size_t count = corpus.Functions.size() * static_cast<size_t>(state.range(0));
    auto function = [&](size_t i) { return corpus.Functions[i % corpus.Functions.size()]; };
    for (auto _ : state) {
        auto callees = Scratch ? GuestAbiInterproceduralAnalyzer::DirectCallees(count, function, corpus.IndexOf, 1)
                               : PerFunctionSetScan(count, function, corpus.IndexOf);
        benchmark::DoNotOptimize(callees.data());
    }
    state.counters["functions"] = static_cast<double>(count);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_CalleeScanScratchSet(benchmark::State& state) { BM_CalleeScan<true>(state); }
void BM_CalleeScanPerFunctionSet(benchmark::State& state) { BM_CalleeScan<false>(state); }
BENCHMARK(BM_CalleeScanScratchSet)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalleeScanPerFunctionSet)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace recomp

BENCHMARK_MAIN();
