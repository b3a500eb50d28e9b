/*
 * Checks how register and local names are drawn from IR: the C++ type and initial value for a
 * representation, the locals a function has to declare, the registers each instruction reads and
 * writes, and the live-in sets that follow from those over a control-flow graph. The liveness
 * tests go from single instructions to a loop and then to calls, whose effects come from a thunk
 * table, a contract or the assumption that everything is touched. Names are compared without their
 * SSA version there, while the collected locals keep it. The thunk table is shared state, so the
 * test that replaces it puts the old one back.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "analysis/IrCfg.h"
#include "codegen/liveness/RegisterLivenessAnalysis.h"
#include "codegen/liveness/RegisterLivenessUses.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RepresentationFormatter.h"
#include "core/Text.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {
namespace {

using namespace test;

// An absent representation and Unknown both fall back to uint32_t with 0. Void has an empty
// initial value, since nothing can be declared with it.
TEST(RepresentationFormatter, TypesAndInitialValues) {
    struct Case {
        std::optional<ValueRepresentation> Representation;
        const char* Cxx;
        const char* Default;
    };
    const Case cases[] = {
        {ValueRepresentation::Void, "void", ""},         {ValueRepresentation::Int32, "int32_t", "0"},
        {ValueRepresentation::UInt32, "uint32_t", "0"},  {ValueRepresentation::Int64, "int64_t", "0"},
        {ValueRepresentation::UInt64, "uint64_t", "0"},  {ValueRepresentation::Float, "float", "0.0f"},
        {ValueRepresentation::Double, "double", "0.0"},  {ValueRepresentation::Unknown, "uint32_t", "0"},
        {std::nullopt, "uint32_t", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RepresentationFormatter::ToCxx(c.Representation), c.Cxx);
        EXPECT_EQ(RepresentationFormatter::DefaultValue(c.Representation), c.Default);
    }
}

TEST(RegisterNames, NonRegisterLocalsAreTemporariesAndCrFieldsOnce) {
    IrFunction f = Function({Block("a", {Assign("tmp_1", R("r3_2")), SetCr(0, R("tmp_1"), C(0)),
                                         Binary("cr0_3", R("cr0"), C(1), "and"), Assign("TMP_1", R("lr_2")),
                                         Assign("f1_1", R("Zeta")), Assign("alpha", R("xer"))}),
                             Block("b", {std::make_shared<IrResolveGuestMemoryRange>("range_0", R("base_9"), 0, 8, true,
                                                                                     false),
                                         Branch("a", "b", "cr0_3")})});
    // Versioned and plain register names such as r3_2, f1_1, lr_2 and xer drop out, and so does
    // range_0, the result of the resolve, while its base stays. TMP_1 merges with tmp_1 under the
    // spelling met first. The order puts capitals first, hence Zeta before alpha.
    EXPECT_EQ(RegisterNames::CollectNonRegisterLocals(f),
              (std::vector<std::string>{"Zeta", "alpha", "base_9", "cr0", "cr0_3", "tmp_1"}));
}

std::vector<std::string> Uses(const IrInstructionPtr& instruction, const ReturnFlushRegisters& cache = {},
                              const GuestAbiContractMap* contracts = nullptr) {
    return RegisterLivenessUses::InstructionRegisterUsesForLiveness(*instruction, cache, contracts);
}
// There is no parameter for flush registers, because they only add reads at a return.
std::vector<std::string> Defs(const IrInstructionPtr& instruction, const GuestAbiContractMap* contracts = nullptr) {
    return RegisterLivenessUses::InstructionRegisterDefsForLiveness(*instruction, contracts);
}
// Both ends are included, so Range('r', 27) gives the five names r27 to r31.
std::vector<std::string> Range(char letter, int first, int last = 31) {
    std::vector<std::string> names;
    for (int n = first; n <= last; ++n) names.push_back(std::string(1, letter) + std::to_string(n));
    return names;
}
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RegisterLivenessUses, InstructionsReadAndWriteRegisterBases) {
    using V = std::vector<std::string>;
    // The version is stripped, so r4_1 counts as r4, and a constant operand adds no name.
    EXPECT_EQ(Uses(Binary("r3_4", R("r4_1"), C(2))), V{"r4"});
    EXPECT_EQ(Defs(Binary("r3_4", R("r4_1"), C(2))), V{"r3"});
    EXPECT_EQ(Uses(Store("r1_2", 8, R("f1_3"))), (V{"r1", "f1"}));
    EXPECT_EQ(Uses(Branch("a", "b", "cr0_2")), V{"cr0"});
    // A raw condition is C++ text and is not searched for names, even though it tests a CR bit.
    EXPECT_EQ(Uses(Branch("a", "b", "((true) && ((GetCRBit(ctx, 0, 2) == true)))", "raw")), V{});
    // One entry is listed for each source and duplicates stay, because this is a plain list and
    // not a set.
    EXPECT_EQ(Uses(Phi("r3_9", {{"a", "r3_1"}, {"b", "r3_2"}})), (V{"r3", "r3"}));
    EXPECT_EQ(Uses(JumpTable("r12_3", {"a"})), V{"r12"});
    auto indirect = std::make_shared<IrIndirectCall>("r3_5", R("ctr_1"),
                                                     std::make_shared<const std::vector<IrValue>>(std::vector{R("r3_4")}));
    // The call target comes before the arguments.
    EXPECT_EQ(Uses(indirect), (V{"ctr", "r3"}));
    EXPECT_EQ(Defs(indirect), V{"r3"});
    // The registers a kind implies (a compare's XER and field, a quantized access's GQR) are
    // not locals of the emitted code; a blank selector names nothing.
    EXPECT_EQ(Uses(SetCr(2, R("r3_1"), C(0))), V{"r3"});
    EXPECT_EQ(Defs(SetCr(2, R("r3_1"), C(0))), V{});
    auto psq = std::make_shared<IrResolvedPsqLoad>("f1_2", "g", R("r3_1"), 0, 0u, 2u, std::nullopt, false);
    EXPECT_EQ(Uses(psq), V{"r3"});
    EXPECT_EQ(Defs(psq), V{"f1"});
    EXPECT_EQ(Uses(JumpTable(" ", {"a"})), V{});

    // A return reads what it must store back, GPRs before FPRs, though the instruction itself
    // names none of them.
    ReturnFlushRegisters cache{{3, 31}, {1}};
    EXPECT_EQ(Uses(Return(), cache), (V{"r3", "r31", "f1"}));
    EXPECT_EQ(Uses(Return(R("r3_2")), {}), V{"r3"});
}

// Live-in sets of a loop: the back edge needs a second visit, a phi whose result is dead
// makes none of its sources live, and a register spelled in two letter cases is one name.
TEST(RegisterLivenessAnalysis, LoopPhisAndLetterCase) {
    // The sets ignore letter case and may keep either spelling, so the names are lowered and
    // sorted before they are compared.
    auto lowered = [](const IgnoreCaseSet& names) {
        std::vector<std::string> sorted;
        for (const std::string& name : names) sorted.push_back(ToLowerAscii(name));
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    // The second round changes only the spelling in the exit block. If R5 and r5 were two names,
    // the definition in the loop would not match that use and the sets would differ.
    for (const char* stored : {"r5_3", "R5_3"}) {
        IrFunction f = Function({Block("entry", {Assign("r4_1", C(1)), Jump("loop")}),
                                 Block("loop", {Phi("r5_2", {{"entry", "r6_0"}, {"loop", "r5_3"}}),
                                                Phi("r7_1", {{"entry", "r8_0"}, {"loop", "r7_1"}}),
                                                Binary("r5_3", R("r5_2"), R("r4_1")), Branch("loop", "exit", "cr0_1")}),
                                 Block("exit", {Store("r1_0", 0, R(stored)), Return()})},
                                "entry");
        RegisterLiveness liveness =
            RegisterLivenessAnalysis::ComputeRegisterLiveness(f, *IrCfg::Build(f), ReturnFlushRegisters{}, nullptr);
        using V = std::vector<std::string>;
        EXPECT_EQ(lowered(liveness.In.at("exit")), (V{"r1", "r5"})) << stored;
        // r7 is used only by its own phi, so neither r7 nor its source r8 is live. r6 and r5 come
        // from the live phi, r4 and cr0 from the loop's own reads, and r1 is carried through from
        // exit.
        EXPECT_EQ(lowered(liveness.In.at("loop")), (V{"cr0", "r1", "r4", "r5", "r6"})) << stored;
        // r4 is assigned here and drops out. r5 stays although only the back edge supplies it,
        // because a phi's sources count as reads of the block and not of the single edge.
        EXPECT_EQ(lowered(liveness.In.at("entry")), (V{"cr0", "r1", "r5", "r6"})) << stored;
    }
}

TEST(RegisterLivenessUses, CallsUseWhatTheirCalleeTouches) {
    using V = std::vector<std::string>;
    // The current table is shared by the whole process, so it is kept here and put back before the
    // remaining checks. The checks in between are not fatal, so the restoring line is reached even
    // when one fails.
    GuestSaveRestoreThunks saved = GuestSaveRestoreThunks::Current();
    GuestSaveRestoreThunks::SetCurrent(TestThunkTable());
    // The restore entry for r27 (five registers before the end of the run from r14).
    IrInstructionPtr restore = Call("", fmt::format("0x{:08X}", kRestGpr + (27 - 14) * 4), {R("r11_2")});
    EXPECT_EQ(Uses(restore), V{"r11"});
    EXPECT_EQ(Defs(restore), Range('r', 27));
    // The FPR entry for f30 lies 16 * 4 = 64 bytes in. A save reads f30 and f31 and defines no
    // register, the reverse of a restore.
    IrInstructionPtr save = Call("", fmt::format("0x{:08X}", kSaveFpr + (30 - 14) * 4));
    EXPECT_EQ(Uses(save), Range('f', 30));
    EXPECT_EQ(Defs(save), V{});
    GuestSaveRestoreThunks::SetCurrent(saved);

    // All 64 names, GPRs first. The comparisons are between vectors, so this order matters.
    const V everything = Concat(Range('r', 0), Range('f', 0));
    IrInstructionPtr guest = Call("", "0x80004000");
    EXPECT_EQ(Uses(guest), everything);
    EXPECT_EQ(Defs(guest), everything);
    // r3 is both read and written and f1 only written, so f1 must show up among the definitions
    // but not among the uses.
    GuestAbiContract contract;
    contract.GprReadBeforeWriteMask = 1u << 3;
    contract.GprPossibleWriteMask = 1u << 3;
    contract.FprPossibleWriteMask = 1u << 1;
    GuestAbiContractMap contracts{{0x80004000u, contract}};
    EXPECT_EQ(Uses(guest, {}, &contracts), V{"r3"});
    EXPECT_EQ(Defs(guest, &contracts), (V{"r3", "f1"}));
    // The masks still name r3 alone, but this flag overrides them: the callee needs the full
    // context, so every register counts as read.
    contracts[0x80004000u].BoundaryFlags = GuestCallBoundaryFlags::RequiresCompleteContext;
    EXPECT_EQ(Uses(guest, {}, &contracts), everything);

    // A helper lists its GPR effects only; its FPR result goes through the destination.
    IrInstructionPtr helper = Call("f1_2", "PPC_Fadds", {R("f2_1"), R("f3_1")});
    EXPECT_EQ(Defs(helper), V{"f1"});
    EXPECT_EQ(Uses(helper), (V{"f2", "f3"}));
}

}  // namespace
}  // namespace recomp
