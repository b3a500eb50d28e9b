// Bodies of functions the cross compiler built from the small guest program, lifted and
// put in SSA form as the translator does: their text is fixed as golden files, and they
// are compiled with g++ and clang and run with residency on and off on the same state.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "analysis/GoldenFile.h"
#include "analysis/RepresentationClassifier.h"
#include "analysis/SsaTransformer.h"
#include "codegen/body/FunctionBodyEmitter.h"
#include "codegen/registers/RegisterNames.h"
#include "driver/FunctionTranslator.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

using namespace test;

struct LiftedFunction {
    std::string Name;
    uint32_t Entry = 0;
    IrFunction Function;
    RepresentationEnvironment Representations;
};

std::vector<LiftedFunction> LiftSmallProgram(std::initializer_list<const char*> names) {
    std::string dir = RECOMP_GUEST_PROGRAMS_DIR;
    DolFile dol = DolFile::Load(dir + "/small.dol");
    FunctionMap map = FunctionMap::Load(dir + "/small.map");
    auto image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000));
    TranslationOptions options;
    options.AllowUnsupportedInstructions = true;
    options.KnownFunctionEntryPoints =
        std::make_shared<const KnownFunctionEntries>(map.Addresses().begin(), map.Addresses().end());
    FunctionTranslator translator(image);
    std::vector<LiftedFunction> lifted;
    for (const char* name : names) {
        uint32_t entry = 0;
        for (const auto& [address, symbol] : map.NamesByAddress())
            if (symbol == name) entry = address;
        FunctionTranslator::LinearIr linear = translator.BuildLinearIr(entry, options);
        SsaResult ssa = SsaTransformer().Convert(*linear.Function);
        lifted.push_back({name, entry, ssa.Function, RepresentationClassifier().Classify(ssa.Function)});
    }
    return lifted;
}

std::string EmitLifted(const LiftedFunction& f, const std::string& symbol, bool residency) {
    IrCfgPtr cfg = IrCfg::Build(f.Function);
    CxxLabelMap labels = FunctionBodyEmitter::BuildLabelMap(f.Function);
    NextBlockLabelMap next = BlockEdges::BuildNextBlockLabelMap(f.Function);
    PairedFlowStateMaps paired = PairedFlowStates::ComputePairedFlowStates(f.Function, *cfg, nullptr);
    KnownUIntConstants known = KnownUIntConstantBuilder::BuildKnownUIntConstants(f.Function);
    StackAddressFacts stack = StackAddressFacts::Build(f.Function);
    RegisterLiveness liveness;
    for (const IrBasicBlock& block : *f.Function.Blocks())
        for (int32_t n = 0; n < 32; ++n) liveness.In[block.Label()].insert(RegisterNames::FprRegisterName(n));
    std::set<uint32_t> targets, locals;
    FunctionBodyInputs inputs;
    inputs.Function = &f.Function;
    inputs.Cfg = cfg.get();
    inputs.Labels = &labels;
    inputs.FunctionSymbol = symbol;
    inputs.NonRegisterLocals = RegisterNames::CollectNonRegisterLocals(f.Function);
    inputs.RangePointers = FunctionBodyEmitter::CollectRangePointers(f.Function);
    inputs.GqrGuards = GqrEntryGuards::CollectGqrEntryGuards(f.Function);
    inputs.Paired = &paired;
    inputs.Liveness = &liveness;
    inputs.NextBlocks = &next;
    inputs.Facts.Representations = &f.Representations;
    inputs.Facts.KnownValues = &known;
    inputs.Facts.StackFacts = &stack;
    inputs.DirectCallTargets = &targets;
    inputs.LocalLabelAddresses = &locals;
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
constexpr LiftedRun kRuns[] = {
    {"memset", "ctx->gpr[3] = 0x80002001u; ctx->gpr[4] = 0xABu; ctx->gpr[5] = 37u;", "80002001"},
    {"clamp_visit", "ctx->gpr[3] = 77u; ctx->gpr[4] = 4u;", "0000002E"},
};

TEST(LiftedBody, GoldenBodiesOfTheSmallProgram) {
    for (const LiftedFunction& f : LiftSmallProgram({"memset", "clamp_visit", "opcode_step"}))
        test::ExpectGolden(fmt::format("codegen/body_small_{}.txt", f.Name),
                           EmitLifted(f, f.Function.Name(), true));
}

class LiftedBodyExecution : public ::testing::TestWithParam<const char*> {};

TEST_P(LiftedBodyExecution, ResidencyOnAndOffLeaveEqualRegistersAndMemory) {
    std::vector<LiftedFunction> lifted = LiftSmallProgram({"memset", "clamp_visit", "opcode_step"});
    std::string program = "#include <cstdint>\n#include <cstdio>\n#include <cstring>\n#include <vector>\n"
                          "#include \"guest_abi/guest_abi.h\"\n\n";
    for (size_t i = 0; i < lifted.size(); ++i)
        for (bool residency : {true, false})
            program += EmitLifted(lifted[i], fmt::format("lifted{}_{}", i, residency ? "resident" : "context"), residency) +
                       "\n";
    program +=
        "static void Prepare(CpuContext* ctx) {\n"
        "    *ctx = CpuContext{};\n    ctx->gpr[1] = 0x80080000u;\n"
        "    Memory::Initialize(0x80000000u, 0x100000u);\n}\n"
        "static std::vector<uint8_t> Window() {\n"
        "    const uint8_t* p = Memory::GetPointer(0x80002000u, 0x100u);\n"
        "    return std::vector<uint8_t>(p, p + 0x100u);\n}\n"
        "int main() {\n    static CpuContext a, b;\n    int failures = 0;\n";
    for (size_t i = 0; i < std::size(kRuns); ++i)
        program += fmt::format(
            "    {{\n"
            "        CpuContext* ctx = &a; Prepare(ctx); SetCurrentCpuContext(ctx); {1}\n"
            "        lifted{0}_resident(ctx);\n"
            "        std::vector<uint8_t> resident = Window();\n"
            "        ctx = &b; Prepare(ctx); SetCurrentCpuContext(ctx); {1}\n"
            "        lifted{0}_context(ctx);\n"
            "        bool same = std::memcmp(&a, &b, sizeof a) == 0 && resident == Window();\n"
            "        std::printf(\"%s {0} r3=%08X m=%02X%02X%02X\\n\", same ? \"ok\" : \"FAIL\", a.gpr[3],\n"
            "                    resident[0], resident[1], resident[37]);\n"
            "        failures += same ? 0 : 1;\n"
            "    }}\n",
            i, kRuns[i].Setup);
    program += "    return failures;\n}\n";

    TempDir dir;
    std::string source = dir.Write("lifted.cpp", program);
    std::string executable = (dir.Path() / "lifted").string();
    HostCommandResult build = RunHostCommand(fmt::format("'{}' -std=c++17 -O1 -Wall -Wextra -Werror -I'{}' -o '{}' '{}'",
                                                         GetParam(), (SourceDir() / "runtime" / "include").string(),
                                                         executable, source));
    ASSERT_EQ(build.Status, 0) << build.Output << "\n" << program;
    HostCommandResult run = RunHostCommand("'" + executable + "'");
    EXPECT_EQ(run.Status, 0) << run.Output;
    // memset fills bytes 1..37 of the window and leaves byte 0.
    EXPECT_NE(run.Output.find("ok 0 r3=80002001 m=00ABAB"), std::string::npos) << run.Output;
    for (size_t i = 1; i < std::size(kRuns); ++i)
        EXPECT_NE(run.Output.find(fmt::format("ok {} r3={}", i, kRuns[i].Expected)), std::string::npos) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(HostCompilers, LiftedBodyExecution, ::testing::Values(RECOMP_HOST_CXX, "clang++"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("Gxx") : std::string("Clang");
                         });

#endif

}  // namespace
}  // namespace recomp
