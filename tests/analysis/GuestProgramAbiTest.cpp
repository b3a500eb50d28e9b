// The guest-state analyses over real compiler output: contracts of every function of the
// sample programs to their whole-program fixed point, at one and at many threads, then
// flag and state liveness of every function against those contracts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>

#include "analysis/GuestAbiContractAnalyzer.h"
#include "analysis/GuestAbiInterproceduralAnalyzer.h"
#include "analysis/GuestFlagLivenessAnalyzer.h"
#include "analysis/GuestSaveRestoreThunks.h"
#include "analysis/GuestStateLivenessAnalyzer.h"
#include "analysis/SsaTransformer.h"
#include "driver/FunctionTranslator.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

constexpr uint32_t Bits(int first, int last) {
    uint32_t mask = 0;
    for (int n = first; n <= last; ++n) mask |= 1u << n;
    return mask;
}

struct AnalysedProgram {
    FunctionMap map;
    std::map<uint32_t, IrFunction> functions;

    uint32_t AddressOf(std::string_view name) const {
        for (const auto& [address, symbol] : map.NamesByAddress())
            if (symbol == name) return address;
        ADD_FAILURE() << name << " is not in the map";
        return 0;
    }
};

AnalysedProgram Load(const std::string& name) {
    std::string dir = RECOMP_GUEST_PROGRAMS_DIR;
    AnalysedProgram program{FunctionMap::Load(dir + "/" + name + ".map"), {}};
    auto image = std::make_shared<const ProgramImage>(
        ProgramImageBuilder::Build(DolFile::Load(dir + "/" + name + ".dol"), 0x80000000, 0x01800000));
    TranslationOptions options;
    options.AllowUnsupportedInstructions = true;
    options.KnownFunctionEntryPoints =
        std::make_shared<const KnownFunctionEntries>(program.map.Addresses().begin(), program.map.Addresses().end());
    FunctionTranslator translator(image);
    for (uint32_t entry : program.map.Addresses()) {
        FunctionTranslator::LinearIr linear = translator.BuildLinearIr(entry, options);
        program.functions.emplace(entry, SsaTransformer().Convert(*linear.Function).Function);
    }
    return program;
}

// Installs the program's thunk table for one test and restores the empty one afterwards.
class ThunkTableScope {
public:
    explicit ThunkTableScope(const FunctionMap& map) {
        GuestSaveRestoreThunks::SetCurrent(GuestSaveRestoreThunks::FromFunctionMap(map));
    }
    ~ThunkTableScope() { GuestSaveRestoreThunks::SetCurrent(GuestSaveRestoreThunks()); }
};

std::string Dump(const GuestAbiInterproceduralResult& result) {
    std::map<uint32_t, const GuestAbiContract*> ordered;
    for (const auto& [address, contract] : result.Contracts) ordered.emplace(address, &contract);
    std::string text;
    for (const auto& [address, contract] : ordered) {
        text += fmt::format("{:08X} {} targets", address, ToString(*contract));
        for (uint32_t target : *contract->DirectCallTargets) text += fmt::format(" {:08X}", target);
        text += "\n";
    }
    for (const auto& component : result.StronglyConnectedComponents)
        text += fmt::format("[{:08X}]\n", fmt::join(component, " "));
    return text;
}

class GuestProgramAbiTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GuestProgramAbiTest, WholeProgramContractsAndLiveness) {
    AnalysedProgram program = Load(GetParam());
    ThunkTableScope scope(program.map);
    GuestFunctionSource source = GuestFunctionSource::FromMap(program.functions);
    GuestAbiInterproceduralResult serial = GuestAbiInterproceduralAnalyzer::Analyze(source, nullptr, true, 1);
    GuestAbiInterproceduralResult parallel = GuestAbiInterproceduralAnalyzer::Analyze(source, nullptr, false, 8);
    ASSERT_EQ(serial.Contracts.size(), program.functions.size());
    EXPECT_EQ(Dump(parallel), Dump(serial));

    size_t covered = 0;
    for (const auto& component : serial.StronglyConnectedComponents) covered += component.size();
    EXPECT_EQ(covered, program.functions.size());

    auto contracts = std::make_shared<const GuestAbiContractMap>(serial.Contracts);
    GuestFlagLivenessContext flagContext(contracts);
    for (const auto& [address, function] : program.functions) {
        SCOPED_TRACE(fmt::format("func_{:08X}", address));
        const GuestAbiContract& contract = serial.Contracts.at(address);
        GuestStateMask possible = FromContractWrites(contract);
        // Every definite write is a possible one.
        EXPECT_EQ(GuestStateMask::Intersect(FromContractDefiniteWrites(contract), possible),
                  FromContractDefiniteWrites(contract));

        GuestFlagLivenessResult flags =
            GuestFlagLivenessAnalyzer::Analyze(function, *IrCfg::Build(function), flagContext, GuestFlagState::All());
        EXPECT_EQ(flags.LiveIn.size(), function.Blocks()->size());

        GuestStateLivenessResult state = GuestStateLivenessAnalyzer::Analyze(function, serial.Contracts, possible);
        for (const GuestCallSiteStateContract& site : state.DirectCalls)
            EXPECT_EQ(GuestStateMask::Except(site.Outputs, site.LiveAfter), GuestStateMask{});
    }
}

INSTANTIATE_TEST_SUITE_P(SamplePrograms, GuestProgramAbiTest, ::testing::Values("small", "large"));

// Contracts read off the disassembly of small functions by hand.
TEST(GuestProgramAbiTest, SmallProgramContracts) {
    AnalysedProgram program = Load("small");
    ThunkTableScope scope(program.map);
    GuestFunctionSource source = GuestFunctionSource::FromMap(program.functions);
    GuestAbiInterproceduralResult result = GuestAbiInterproceduralAnalyzer::Analyze(source, nullptr, true, 4);

    // gcd: the compiler made the recursion a loop; r9 is written only inside it. The loop's
    // merges read r9 and r4 as they came in, so both count as inputs, and r3 and r4 (as
    // those merges leave it) are written on every path to both returns.
    const GuestAbiContract& gcd = result.Contracts.at(program.AddressOf("gcd"));
    EXPECT_EQ(gcd.GprReadBeforeWriteMask, Bits(3, 4) | Bits(9, 9));
    EXPECT_EQ(gcd.GprPossibleWriteMask, Bits(3, 4) | Bits(9, 9));
    EXPECT_EQ(gcd.CrPossibleWriteMask, 0x01);
    EXPECT_EQ(gcd.GprDefiniteWriteMask, Bits(3, 4));
    EXPECT_TRUE(gcd.ReadsXerBeforeWrite);  // the compare copies SO
    EXPECT_EQ(gcd.BoundaryFlags, kNoBoundaryFlags);
    EXPECT_TRUE(gcd.DirectCallTargets->empty());

    // sum_with_thunks saves r20..r31 through the thunk before writing them, restores them
    // at the end, and calls nested_thunk_user.
    const GuestAbiContract& thunks = result.Contracts.at(program.AddressOf("sum_with_thunks"));
    EXPECT_EQ(thunks.GprReadBeforeWriteMask & Bits(20, 31), Bits(20, 31));
    EXPECT_EQ(thunks.GprReadBeforeWriteMask & Bits(1, 4), Bits(3, 4) | Bits(1, 1));
    EXPECT_EQ(thunks.GprDefiniteWriteMask & Bits(20, 31), Bits(20, 31));
    EXPECT_TRUE(thunks.ReadsLrBeforeWrite);
    EXPECT_EQ(*thunks.DirectCallTargets, std::vector<uint32_t>{program.AddressOf("nested_thunk_user")});
}

#endif

}  // namespace
}  // namespace recomp
