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
#include "analysis/SsaTransformer.h"
#include "driver/FunctionTranslator.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

using test::PsqTargets;

// Every function of one sample program in SSA form, by guest address and by map name.
struct SsaProgram {
    std::map<uint32_t, IrFunction> functions;
    std::map<std::string, uint32_t> addresses;

    const IrFunction& Named(const std::string& name) const { return functions.at(addresses.at(name)); }
};

const SsaProgram& LoadSsaProgram(const std::string& name) {
    static std::map<std::string, SsaProgram> loaded;
    auto found = loaded.find(name);
    if (found != loaded.end()) return found->second;
    const std::string stem = std::string(RECOMP_GUEST_PROGRAMS_DIR) + "/" + name;
    FunctionMap map = FunctionMap::Load(stem + ".map");
    auto image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(DolFile::Load(stem + ".dol"), 0x80000000, 0x01800000));
    FunctionTranslator::LinearIrOptions options;
    options.AllowUnsupportedInstructions = true;
    options.KnownFunctionEntryPoints = std::make_shared<const KnownFunctionEntries>(map.Addresses().begin(), map.Addresses().end());
    FunctionTranslator translator(image);
    SsaProgram program;
    for (const auto& [address, symbol] : map.NamesByAddress()) {
        FunctionTranslator::LinearIr linear = translator.BuildLinearIr(address, options);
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

#endif

}  // namespace
}  // namespace recomp
