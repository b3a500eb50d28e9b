// The GQR analyses over real compiler and assembler output: the sample guest programs'
// functions go through linear IR and SSA, and the quantization-register values their
// assembly writes must reach the paired-single accesses.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GqrTestSupport.h"
#include "analysis/GqrConstantPropagation.h"
#include "analysis/GqrInterproceduralAnalysis.h"
#include "analysis/SsaTransformer.h"
#include "core/IndexedParallel.h"
#include "driver/FunctionTranslator.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "ir/IrInstructions.h"
#include "support/GuestProgramLifting.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

using test::PsqTargets;

// Every function of one sample program in SSA form, by guest address and by map name.
struct SsaProgram {
    std::map<uint32_t, IrFunction> functions;
    std::map<std::string, uint32_t> addresses;
    uint32_t entryPoint = 0;

    const IrFunction& Named(const std::string& name) const { return functions.at(addresses.at(name)); }
};

const SsaProgram& LoadSsaProgram(const std::string& name) {
    static std::map<std::string, SsaProgram> loaded;
    auto found = loaded.find(name);
    if (found != loaded.end()) return found->second;
    const test::LiftableGuestProgram guest =
        test::LoadLiftableGuestProgram(std::string(RECOMP_GUEST_PROGRAMS_DIR) + "/" + name);
    FunctionTranslator translator(guest.Image);
    SsaProgram program;
    program.entryPoint = guest.EntryPoint;
    for (const auto& [address, symbol] : guest.Map.NamesByAddress()) {
        FunctionTranslator::LinearIr linear = translator.BuildLinearIr(address, guest.Options);
        program.functions.emplace(address, SsaTransformer().Convert(*linear.Function).Function);
        program.addresses.emplace(symbol, address);
    }
    return loaded.emplace(name, std::move(program)).first->second;
}

// The values are those the assembly source moves into the registers with mtspr.
TEST(GqrGuestProgramTest, QuantizedAccessesOfTheSmallProgramLearnTheirRegisters) {
    const SsaProgram& program = LoadSsaProgram("small");
    struct Case {
        const char* function;
        std::vector<std::string> targets;
    };
    const Case cases[] = {
        {"ps_dot2", {"PPC_PsqLKnown_00000000", "PPC_PsqLKnown_00000000"}},
        {"ps_bytes_sum", {"PPC_PsqLKnown_02040507", "PPC_PsqStKnown_02040507", "PPC_PsqLKnown_05070507"}},
        {"ps_scale_pairs", {"PPC_PsqL", "PPC_PsqSt"}},
    };
    for (const Case& c : cases) {
        const IrFunction& function = program.Named(c.function);
        EXPECT_EQ(PsqTargets(GqrConstantPropagation::Specialize(function, nullptr, nullptr, false, false)), c.targets)
            << c.function;
    }
    // Known on entry, the registers of a function that writes none specialise its loop.
    const GqrEntryConstants entry = {{"gqr0", 0u}};
    EXPECT_EQ(PsqTargets(GqrConstantPropagation::Specialize(program.Named("ps_scale_pairs"), &entry, nullptr, true, false)),
              (std::vector<std::string>{"PPC_PsqLKnownGuarded_00000000", "PPC_PsqStKnownGuarded_00000000"}));
}

// Both whole-program runs over every function: the same result at one and at many
// threads, and every function specialises from it. The small program's write masks are
// those its assembly shows: ps_dot2 writes gqr0, ps_bytes_sum gqr2 and gqr3.
class GqrGuestProgramWholeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GqrGuestProgramWholeTest, InterproceduralRunsAgreeAtAnyThreadCount) {
    const SsaProgram& program = LoadSsaProgram(GetParam());
    GqrSummaryMap summaries;
    std::vector<uint32_t> all;
    for (const auto& [address, function] : program.functions) {
        summaries.emplace(address, std::make_shared<const GqrFunctionSummary>(GqrFunctionSummary::Create(function)));
        all.push_back(address);
    }
    std::set<uint32_t> unknownRoots =
        GqrInterproceduralAnalysis::SelectUnknownEntryRoots(summaries, {program.entryPoint}, all);
    EXPECT_TRUE(unknownRoots.contains(program.entryPoint));
    std::set<uint32_t> called;
    for (const auto& [address, summary] : summaries) called.insert(summary->DirectCallTargets.begin(), summary->DirectCallTargets.end());
    std::vector<uint32_t> contextRoots{program.entryPoint};
    for (uint32_t address : all)
        if (!called.contains(address)) contextRoots.push_back(address);

    const std::vector<uint32_t> provenRoots(unknownRoots.begin(), unknownRoots.end());
    const std::vector<uint32_t>* runs[] = {&provenRoots, &contextRoots};
    for (const std::vector<uint32_t>* roots : runs) {
        GqrInterproceduralResult one = GqrInterproceduralAnalysis::Analyze(summaries, *roots, 1);
        GqrInterproceduralResult many = GqrInterproceduralAnalysis::Analyze(summaries, *roots, std::max(8, ProcessorCount()));
        EXPECT_EQ(*one.WriteMasks, *many.WriteMasks);
        EXPECT_EQ(*one.ReachableFunctions, *many.ReachableFunctions);
        // Every candidate is reached once the unreached ones have become roots.
        if (roots == &provenRoots) {
            EXPECT_EQ(one.ReachableFunctions->size(), summaries.size());
        }
        for (const auto& [address, constants] : *one.EntryConstants) {
            EXPECT_EQ(*constants, *many.EntryConstants->at(address)) << address;
            if (constants->empty()) continue;
            // A function entered with known registers specialises from them and keeps its shape.
            const IrFunction& function = program.functions.at(address);
            IrFunction specialized = GqrConstantPropagation::Specialize(function, constants.get(), one.WriteMasks.get(), true, false);
            EXPECT_EQ(specialized.Name(), function.Name());
            ASSERT_EQ(specialized.Blocks()->size(), function.Blocks()->size());
            for (size_t b = 0; b < function.Blocks()->size(); ++b)
                EXPECT_EQ((*specialized.Blocks())[b].Instructions()->size(), (*function.Blocks())[b].Instructions()->size());
        }
        if (std::string(GetParam()) != "small") continue;
        const GqrWriteMasks& masks = *one.WriteMasks;
        EXPECT_EQ(masks.at(program.addresses.at("ps_dot2")), 0x01);
        EXPECT_EQ(masks.at(program.addresses.at("ps_bytes_sum")), 0x0C);
        EXPECT_EQ(masks.at(program.addresses.at("ps_scale_pairs")), 0x00);
        EXPECT_EQ(masks.at(program.addresses.at("main")) & 0x0D, 0x0D);
        EXPECT_EQ(masks.at(program.addresses.at("gcd")), 0x00);
    }
}

INSTANTIATE_TEST_SUITE_P(SamplePrograms, GqrGuestProgramWholeTest, ::testing::Values("small", "large"));

#endif

}  // namespace
}  // namespace recomp
