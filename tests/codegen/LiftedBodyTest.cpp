// Bodies of functions the cross compiler built from the small guest program, lifted and
// put in SSA form as the translator does: their text is fixed as golden files, and they
// are compiled with g++ and clang and run with residency on and off on the same state.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "BodyRunSupport.h"
#include "CodegenTestSupport.h"
#include "analysis/GoldenFile.h"
#include "analysis/RepresentationClassifier.h"
#include "analysis/SsaTransformer.h"
#include "codegen/body/FunctionBodyEmitter.h"
#include "codegen/registers/RegisterNames.h"
#include "support/GuestProgramLifting.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

using namespace test;

// The representations were classified from this very SSA function, so the two have to stay
// together; pairing them with another form of the function would give wrong types.
struct LiftedFunction {
    std::string Name;
    uint32_t Entry = 0;
    IrFunction Function;
    RepresentationEnvironment Representations;
};

// The program is loaded once, then each name goes through lookup, linear IR, SSA and
// classification. Results keep the order of the names, which the execution test relies on when it
// pairs them with runs by index.
std::vector<LiftedFunction> LiftSmallProgram(std::initializer_list<const char*> names) {
    LiftableGuestProgram program = LoadLiftableGuestProgram(std::string(RECOMP_GUEST_PROGRAMS_DIR) + "/small");
    FunctionTranslator translator(program.Image);
    std::vector<LiftedFunction> lifted;
    for (const char* name : names) {
        // The map leads from address to name, so the lookup scans it whole. If several addresses
        // carry the name, the last one visited is used.
        uint32_t entry = 0;
        for (const auto& [address, symbol] : program.Map.NamesByAddress())
            if (symbol == name) entry = address;
        FunctionTranslator::LinearIr linear = translator.BuildLinearIr(entry, program.Options);
        SsaResult ssa = SsaTransformer().Convert(*linear.Function);
        lifted.push_back({name, entry, ssa.Function, RepresentationClassifier().Classify(ssa.Function)});
    }
    return lifted;
}

// The symbol is a parameter so that one function can be emitted twice into the same program under
// different names, once with residency and once without.
std::string EmitLifted(const LiftedFunction& f, const std::string& symbol, bool residency) {
    IrCfgPtr cfg = IrCfg::Build(f.Function);
    CxxLabelMap labels = FunctionBodyEmitter::BuildLabelMap(f.Function);
    NextBlockLabelMap next = BlockEdges::BuildNextBlockLabelMap(f.Function);
    KnownUIntConstants known = KnownUIntConstantBuilder::BuildKnownUIntConstants(f.Function);
    StackAddressFacts stack = StackAddressFacts::Build(f.Function);
    std::set<uint32_t> targets, locals;
    // The inputs hold pointers to the locals above and to members of f, so all of them must
    // outlive the emit call below.
    FunctionBodyInputs inputs;
    inputs.Function = &f.Function;
    inputs.Cfg = cfg.get();
    inputs.Labels = &labels;
    inputs.FunctionSymbol = symbol;
    inputs.NonRegisterLocals = RegisterNames::CollectNonRegisterLocals(f.Function);
    inputs.RangePointers = FunctionBodyEmitter::CollectRangePointers(f.Function);
    inputs.GqrGuards = GqrEntryGuards::CollectGqrEntryGuards(f.Function);
    inputs.NextBlocks = &next;
    inputs.Facts.Representations = &f.Representations;
    inputs.Facts.KnownValues = &known;
    inputs.Facts.StackFacts = &stack;
    inputs.DirectCallTargets = &targets;
    inputs.LocalLabelAddresses = &locals;
    // The body follows the signature and its newline, so their combined length is handed to the
    // emitter together with the body's inputs.
    std::string signature = CxxIdentifiers::FunctionDefinitionSignature(symbol) + "\n";
    return signature +
           FunctionBodyEmitter::EmitWithResidency(inputs, f.Entry, static_cast<int32_t>(signature.size()), residency) +
           "\n";
}

// memset(dst, 0xAB, 37) and clamp_visit(77, 4). opcode_step is compiled only: its jump
// table lies in the program's data, which the prepared memory does not hold.
struct LiftedRun {
    const char* Name;
    const char* Setup;
    const char* Expected;  // r3 after the call
};
// The order must match the first names given to LiftSmallProgram. memset returns its destination,
// so r3 keeps 0x80002001; clamp_visit is expected to return 0x2E, which is 46.
constexpr LiftedRun kRuns[] = {
    {"memset", "ctx->gpr[3] = 0x80002001u; ctx->gpr[4] = 0xABu; ctx->gpr[5] = 37u;", "80002001"},
    {"clamp_visit", "ctx->gpr[3] = 77u; ctx->gpr[4] = 4u;", "0000002E"},
};

// Only the resident form is fixed as golden text, one file for each name, such as
// codegen/body_small_memset.txt.
TEST(LiftedBody, GoldenBodiesOfTheSmallProgram) {
    for (const LiftedFunction& f : LiftSmallProgram({"memset", "clamp_visit", "opcode_step"}))
        test::ExpectGolden(fmt::format("codegen/body_small_{}.txt", f.Name),
                           EmitLifted(f, f.Function.Name(), true));
}

// The parameter is the compiler command used to build the generated program.
class LiftedBodyExecution : public ::testing::TestWithParam<const char*> {};

TEST_P(LiftedBodyExecution, ResidencyOnAndOffLeaveEqualRegistersAndMemory) {
    std::vector<LiftedFunction> lifted = LiftSmallProgram({"memset", "clamp_visit", "opcode_step"});
    std::string program = kBodyProgramPrelude;
    std::vector<ResidencyRun> runs;
    // Both forms of every function go into one program, under names such as lifted0_resident and
    // lifted0_context.
    for (size_t i = 0; i < lifted.size(); ++i) {
        ResidencyRun run{fmt::format("lifted{}_resident", i), fmt::format("lifted{}_context", i), ""};
        program += EmitLifted(lifted[i], run.ResidentSymbol, true) + "\n";
        program += EmitLifted(lifted[i], run.ContextSymbol, false) + "\n";
        // With two runs and three functions, index 2 fails this test, so opcode_step has to
        // compile but gets no run.
        if (i < std::size(kRuns)) runs.push_back({run.ResidentSymbol, run.ContextSymbol, kRuns[i].Setup});
    }
    program += ResidencyComparisonMain(runs);
    CompiledRun result = CompileAndRun(program, GetParam());
    // The run's output means nothing after a failed build, so the test stops and shows the whole
    // program.
    ASSERT_EQ(result.Build.Status, 0) << result.Build.Output << "\n" << program;
    const HostCommandResult& run = result.Run;
    EXPECT_EQ(run.Status, 0) << run.Output;
    // memset fills bytes 1..37 of the window and leaves byte 0.
    EXPECT_NE(run.Output.find("ok 0 r3=80002001"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("m=00ABAB\n"), std::string::npos) << run.Output;
    // Run 0 was checked above together with its memory, so the loop starts at 1.
    for (size_t i = 1; i < std::size(kRuns); ++i)
        EXPECT_NE(run.Output.find(fmt::format("ok {} r3={}", i, kRuns[i].Expected)), std::string::npos) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(HostCompilers, LiftedBodyExecution, ::testing::Values(RECOMP_HOST_CXX, "clang++"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // command clang++ cannot serve as a name itself.
                             return info.index == 0 ? std::string("Gxx") : std::string("Clang");
                         });

#endif

}  // namespace
}  // namespace recomp
