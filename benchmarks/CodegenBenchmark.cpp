// Throughput of statement emission: every data, memory and flag instruction of the large
// static glibc + libstdc++ guest program's SSA functions written as C++ into one reused
// text buffer, one thread. The reference, measured in the same run, appends the same
// instructions' record text (the IR dump form) to the same buffer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "LargeGuestProgram.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/SsaTransformer.h"
#include "analysis/StackAddressFacts.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/emit/InstructionEmitter.h"
#include "analysis/KnownUIntConstants.h"
#include "driver/FunctionTranslator.h"

namespace recomp {
namespace {

// The input both benchmarks share: per function, the statements to write and the two fact sets the
// emitter consults about that function's values. A non-empty Error means the guest program did not
// load and Functions is empty.
struct EmissionCorpus {
    struct Function {
        KnownUIntConstants Known;
        StackAddressFacts Stack;
        std::vector<IrInstructionPtr> Statements;
    };
    // Left default-constructed by Corpus, so every function is emitted against the same
    // environment with nothing added to it.
    RepresentationEnvironment Representations;
    std::vector<Function> Functions;
    int64_t Statements = 0;
    std::string Error;
};

// Decides what both benchmarks measure. A kind not listed here falls to the default and is dropped
// from the corpus, so a new IrKind stays unmeasured until it gets a case.
bool IsDataMemoryOrFlagInstruction(const IrInstruction& instruction) {
    switch (instruction.KindId()) {
        case IrKind::Assign:
        case IrKind::Binary:
        case IrKind::Load:
        case IrKind::Store:
        case IrKind::SetCrField:
        case IrKind::Comment:
        case IrKind::Undefined: return true;
        default: return false;
    }
}

// Builds the corpus on the first call and returns the same object afterwards. The benchmarks call
// it before their timing loops, so disassembly, SSA and fact building stay out of the measured
// time.
const EmissionCorpus& Corpus() {
    static const EmissionCorpus corpus = [] {
        EmissionCorpus c;
        const bench::LargeGuestProgram& program = bench::LoadLargeGuestProgram();
        if (!program.Error.empty()) {
            c.Error = program.Error;
            return c;
        }
        TranslationOptions options;
        options.AllowUnsupportedInstructions = true;
        options.KnownFunctionEntryPoints = program.Known;
        FunctionTranslator translator(program.Image);
        SsaTransformer ssa;
        for (uint32_t entry : program.Entries) {
            SsaResult result = ssa.Convert(*translator.BuildLinearIr(entry, options).Function);
            // Both fact sets are built from the converted SSA function, the same one whose
            // instructions are collected below, so the facts describe the values those
            // instructions use.
            EmissionCorpus::Function function{KnownUIntConstantBuilder::BuildKnownUIntConstants(result.Function),
                                              StackAddressFacts::Build(result.Function),
                                              {}};
            for (const IrBasicBlock& block : *result.Function.Blocks())
                for (const IrInstructionPtr& instruction : *block.Instructions())
                    if (IsDataMemoryOrFlagInstruction(*instruction)) function.Statements.push_back(instruction);
            c.Statements += static_cast<int64_t>(function.Statements.size());
            c.Functions.push_back(std::move(function));
        }
        return c;
    }();
    return corpus;
}

void BM_EmitDataMemoryStatements(benchmark::State& state) {
    const EmissionCorpus& corpus = Corpus();
    if (!corpus.Error.empty()) {
        state.SkipWithError(corpus.Error.c_str());
        return;
    }
    // The buffer is borrowed by reference and cleared per function, not per statement. Clearing a
    // std::string in practice keeps its capacity, so after the first pass the loop measures
    // writing text and hardly any allocation.
    std::string& out = EmissionContext::TextBuffer();
    InstructionSite site;
    // One site with a fixed label serves every statement; the blocks the instructions came from
    // are not recorded in the corpus.
    site.BlockLabel = "0x80000000";
    for (auto _ : state) {
        for (const EmissionCorpus::Function& function : corpus.Functions) {
            // Rebuilt for each function because the known constants and stack facts belong to that
            // function alone. It only holds pointers into the corpus, which is static and outlives
            // the loop.
            FunctionEmissionFacts facts;
            facts.Representations = &corpus.Representations;
            facts.KnownValues = &function.Known;
            facts.StackFacts = &function.Stack;
            out.clear();
            for (const IrInstructionPtr& instruction : function.Statements)
                InstructionEmitter::EmitInstruction(site, *instruction, out, facts);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Items are statements, so the reported rate is statements per second: 3 iterations over 1000
    // statements count as 3000 items. The reference below uses the same count, which makes the two
    // rates directly comparable.
    state.SetItemsProcessed(state.iterations() * corpus.Statements);
    state.counters["statements"] = static_cast<double>(corpus.Statements);
}
BENCHMARK(BM_EmitDataMemoryStatements)->Unit(benchmark::kMillisecond);

// Reference: the record text of the same instructions into the same buffer.
void BM_RecordTextOfDataMemoryStatements(benchmark::State& state) {
    const EmissionCorpus& corpus = Corpus();
    if (!corpus.Error.empty()) {
        state.SkipWithError(corpus.Error.c_str());
        return;
    }
    std::string& out = EmissionContext::TextBuffer();
    for (auto _ : state) {
        for (const EmissionCorpus::Function& function : corpus.Functions) {
            out.clear();
            for (const IrInstructionPtr& instruction : function.Statements) {
                instruction->AppendText(out);
                // AppendText is followed by a newline per record, so the reference's output
                // includes one separator byte for each statement.
                out += '\n';
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * corpus.Statements);
}
BENCHMARK(BM_RecordTextOfDataMemoryStatements)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace recomp

BENCHMARK_MAIN();
