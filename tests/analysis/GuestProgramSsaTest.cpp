// The analysis front over real compiler output: every function of the sample guest
// programs goes through disassembly, guest blocks, lifting and linear IR, SSA and its
// validation; a few small functions have their SSA text fixed as golden files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "GoldenFile.h"
#include "IrTestBuilder.h"
#include "analysis/FunctionAbiClassifier.h"
#include "analysis/RepresentationClassifier.h"
#include "analysis/SsaTransformer.h"
#include "driver/FunctionTranslator.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

struct Program {
    FunctionMap map;
    std::shared_ptr<const ProgramImage> image;
    TranslationOptions options;
};

Program LoadProgram(const std::string& name) {
    std::string dir = RECOMP_GUEST_PROGRAMS_DIR;
    DolFile dol = DolFile::Load(dir + "/" + name + ".dol");
    Program program{FunctionMap::Load(dir + "/" + name + ".map"),
                    std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000)),
                    {}};
    program.options.AllowUnsupportedInstructions = true;
    program.options.KnownFunctionEntryPoints =
        std::make_shared<const KnownFunctionEntries>(program.map.Addresses().begin(), program.map.Addresses().end());
    return program;
}

uint32_t AddressOf(const Program& program, std::string_view name) {
    for (const auto& [address, symbol] : program.map.NamesByAddress())
        if (symbol == name) return address;
    ADD_FAILURE() << name << " is not in the map";
    return 0;
}

class GuestProgramSsaTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GuestProgramSsaTest, EveryFunctionConvertsAndValidates) {
    Program program = LoadProgram(GetParam());
    FunctionTranslator translator(program.image);
    size_t functions = 0;
    size_t conditionalReturns = 0;
    for (uint32_t entry : program.map.Addresses()) {
        SCOPED_TRACE(fmt::format("{} func_{:08X} {}", GetParam(), entry, program.map.NamesByAddress().at(entry)));
        try {
            FunctionTranslator::LinearIr linear = translator.BuildLinearIr(entry, program.options);
            ASSERT_TRUE(linear.Function);
            SsaResult ssa = SsaTransformer().Convert(*linear.Function);
            ssa.ValidateUseDef();
            // A conditional return reaches the function's one "return" block through the
            // graph, so analyses walking successors see that exit.
            for (IrCfg::BlockIndex b = 0; b < ssa.Cfg->BlockCount(); ++b) {
                const auto& last = ssa.Cfg->Block(b).Instructions()->back();
                const auto* branch = last->As<IrBranch>();
                if (branch == nullptr || branch->TrueLabel() != "return") continue;
                ++conditionalReturns;
                auto successors = ssa.Cfg->Successors(ssa.Cfg->Label(b));
                EXPECT_NE(std::find(successors.begin(), successors.end(), "return"), successors.end());
            }
            RepresentationEnvironment environment = RepresentationClassifier().Classify(ssa.Function);
            FunctionAbiClassifier::InferReturnRepresentation(ssa.Function, environment);
            ++functions;
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
    EXPECT_EQ(functions, program.map.Addresses().size());
    EXPECT_GT(conditionalReturns, 0u);
}

INSTANTIATE_TEST_SUITE_P(SamplePrograms, GuestProgramSsaTest, ::testing::Values("small", "large"));

// Small functions of real compiler output whose SSA text is a contract: a loop with two
// exits (gcd), conditional returns (clamp_visit) and a counted loop with update-form
// stores and several conditional returns (memset).
TEST(GuestProgramSsaGoldenTest, SmallProgramFunctions) {
    Program program = LoadProgram("small");
    FunctionTranslator translator(program.image);
    for (const char* name : {"gcd", "clamp_visit", "memset"}) {
        FunctionTranslator::LinearIr linear = translator.BuildLinearIr(AddressOf(program, name), program.options);
        ASSERT_TRUE(linear.Function);
        SsaResult ssa = SsaTransformer().Convert(*linear.Function);
        ssa.ValidateUseDef();
        RepresentationEnvironment environment = RepresentationClassifier().Classify(ssa.Function);
        std::string text = test::DumpFunction(ssa.Function);
        text += "--- return representation ---\n";
        text += ToString(FunctionAbiClassifier::InferReturnRepresentation(ssa.Function, environment)) + "\n";
        test::ExpectGolden(fmt::format("analysis/ssa/small_{}.txt", name), text);
    }
}

#endif

}  // namespace
}  // namespace recomp
