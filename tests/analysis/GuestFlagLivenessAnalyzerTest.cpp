/*
 * Checks the backward liveness of the guest's CR fields and XER. A GuestFlagState pairs a mask, in
 * which bit n stands for CR field n, with a flag for XER. Some tests ask what a single instruction
 * reads or kills; others build a small IR function, run Analyze with a state taken as live at
 * exit, and compare the live sets at block edges. Direct calls to guest addresses get their reads
 * from the contract map in the context, so those expectations depend on what the map holds.
 */
#include <gtest/gtest.h>

#include "IrTestBuilder.h"
#include "analysis/GuestFlagLivenessAnalyzer.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"

namespace recomp {

// Has to stay in the namespace of GuestFlagState and outside the unnamed one, because gtest finds
// PrintTo by argument-dependent lookup.
inline void PrintTo(const GuestFlagState& state, std::ostream* out) { *out << ToString(state); }

namespace {

using namespace test;

// The map is empty rather than null, since the context throws on null. A call to a guest address
// then has no contract and counts as reading every flag.
GuestFlagLivenessContext NoCallees() { return GuestFlagLivenessContext(std::make_shared<const GuestAbiContractMap>()); }

GuestFlagLivenessResult Liveness(const IrFunction& function, GuestFlagState exit = {},
                            const GuestFlagLivenessContext& context = NoCallees()) {
    return GuestFlagLivenessAnalyzer::Analyze(function, *IrCfg::Build(function), context, exit);
}

GuestFlagState ReadsOf(const IrInstructionPtr& instruction, const GuestFlagLivenessContext& context = NoCallees()) {
    return GuestFlagLivenessAnalyzer::Reads(*instruction, context);
}

TEST(GuestFlagLivenessAnalyzer, CompareBranchAndReturn) {
    IrFunction function = Function({
        Block("0x10", {SetCr(0, R("r3"), C(0)), Branch("0x20", "0x30", "cr0")}),
        Block("0x20", {SetCr(0, R("r4"), C(0)), SetCr(0, R("r5"), C(1)), Branch("0x30", "0x30", "cr0", "bne")}),
        Block("0x30", {Return()}),
    });
    GuestFlagState exit{0x81, true};
    // Going backwards, 0x30 passes the exit state 0x81 through. In 0x20 the branch adds cr0 and
    // the compares remove it, leaving 0x80. What leaves 0x10 is the union of both successors, 0x80
    // | 0x81 = 0x81.
    GuestFlagLivenessResult result = Liveness(function, exit);
    EXPECT_EQ(result.LiveOut.at("0x30"), exit);
    EXPECT_EQ(result.LiveIn.at("0x30"), exit);
    // The branch makes cr0 live after the compare; the compare kills it before.
    EXPECT_EQ(result.LiveIn.at("0x10"), (GuestFlagState{0x80, true}));
    // The upper-case X is deliberate: block labels are looked up without regard to case.
    EXPECT_EQ(result.LiveIn.at("0X20"), (GuestFlagState{0x80, true}));
    EXPECT_EQ(result.LiveOut.at("0x10"), (GuestFlagState{0x81, true}));
    EXPECT_EQ(result.LiveIn.size(), 3u);
}

TEST(GuestFlagLivenessAnalyzer, BranchConditionTexts) {
    struct Case {
        const char* Text;
        uint8_t Fields;
    };
    // Constant field numbers give exact masks, wrapped to eight fields: 10 becomes field 2, so
    // 0x04. A CR access whose field can't be told gives 0xFF, even beside a readable one, because
    // a missed read would let a live compare look dead.
    const Case cases[] = {
        {"cr3", 0x08},
        {"cr3_7", 0x08},
        {"ctr", 0x00},
        {"", 0x00},
        {"((true) && ((GetCRBit(ctx, 2, 1) == true))) && ((GetCRBit(ctx,6,0) == false))", 0x44},
        {"GetCRBit( ctx , 10 , 3 )", 0x04},
        {"GetCRBit(ctx, field, 1) == true", 0xFF},
        {"GetCRBit(ctx, 2, 1) && GetCRBit(ctx, n, 1)", 0xFF},
        {"(cached_cr & 1) != 0", 0xFF},
        {"(ctx->cr >> 3) & 1", 0xFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GuestFlagLivenessAnalyzer::BranchConditionFields(c.Text), c.Fields) << c.Text;
    EXPECT_EQ(ReadsOf(Branch("a", "b", "cr6")), (GuestFlagState{0x40, false}));
}

TEST(GuestFlagLivenessAnalyzer, CallsAndHelpers) {
    EXPECT_EQ(ReadsOf(Call("r3", "PPC_UpdateCarryAdd", {R("r3"), R("r4")})), GuestFlagState{});
    EXPECT_EQ(ReadsOf(Call("r3", "ppc_updatecarrysub")), GuestFlagState{});
    EXPECT_EQ(ReadsOf(Call("r3", "PPC_Addeo", {R("r3")})), (GuestFlagState{0, true}));
    EXPECT_EQ(ReadsOf(Call("cr", "PPC_Fcmp", {C(1), R("f1"), R("f2")})), (GuestFlagState{0xFF, false}));
    // Flag operands count on top of the helper's own reads. crb9 names a CR bit, and 9 / 4 is
    // field 2, so 0x04; the numbers after the underscores are SSA versions and don't matter.
    EXPECT_EQ(ReadsOf(Call("r3", "PPC_Cntlzw", {R("crb9_2"), R("xer_1")})), (GuestFlagState{0x04, true}));

    GuestAbiContract plain;
    plain.CrReadBeforeWriteMask = 0x10;
    plain.ReadsXerBeforeWrite = true;
    GuestAbiContract fenced;
    fenced.BoundaryFlags = GuestCallBoundaryFlags::RequiresCompleteContext;
    GuestFlagLivenessContext context(
        std::make_shared<const GuestAbiContractMap>(GuestAbiContractMap{{0x80001000u, plain}, {0x80002000u, fenced}}));
    // The contract replaces the operand scan: the cr0 argument adds nothing, so the mask is 0x10
    // and not 0x11.
    EXPECT_EQ(ReadsOf(Call("", "0x80001000", {R("cr0")}), context), (GuestFlagState{0x10, true}));
    EXPECT_EQ(ReadsOf(Call("", "0x80002000"), context), GuestFlagState::All());
    EXPECT_EQ(ReadsOf(Call("", "0x80003000"), context), GuestFlagState::All());

    auto indirect = std::make_shared<IrIndirectCall>("", R("ctr"), std::make_shared<const std::vector<IrValue>>());
    EXPECT_EQ(ReadsOf(indirect), GuestFlagState::All());
    // Operands of a field compare are not counted as flag reads, while the plain assignment below
    // does count its source.
    EXPECT_EQ(ReadsOf(SetCr(2, R("cr0"), R("xer"))), GuestFlagState{});
    EXPECT_EQ(ReadsOf(Assign("r3", R("cr2_1"))), (GuestFlagState{0x04, false}));
    EXPECT_THROW(GuestFlagLivenessContext(nullptr), TranslatorError);
}

TEST(GuestFlagLivenessAnalyzer, Kills) {
    EXPECT_EQ(GuestFlagLivenessAnalyzer::Kills(*SetCr(10, C(0), C(0))), (GuestFlagState{0x04, false}));
    EXPECT_EQ(GuestFlagLivenessAnalyzer::Kills(*Assign("xer_3", C(0))), (GuestFlagState{0, true}));
    EXPECT_EQ(GuestFlagLivenessAnalyzer::Kills(*Call("XER", "PPC_Addco")), (GuestFlagState{0, true}));
    // Only a field compare kills a CR field.
    EXPECT_EQ(GuestFlagLivenessAnalyzer::Kills(*Assign("cr2", C(0))), GuestFlagState{});

    // A carry produced, then consumed by adde, then overwritten: dead before its producer.
    IrFunction function = Function({Block("0x10", {
        Call("xer", "PPC_UpdateCarryAdd", {R("r3"), R("r4")}),
        Call("r5", "PPC_Addeo", {R("r5")}),
        Assign("xer", C(0)),
        Return(),
    })});
    // Backwards from all flags live: the assignment kills XER, PPC_Addeo makes it live again, and
    // the carry update kills it once more. No instruction touches CR, so 0xFF remains.
    EXPECT_EQ(Liveness(function, GuestFlagState::All()).LiveIn.at("0x10"), (GuestFlagState{0xFF, false}));

    // A loop's head merges the XER and CR0 its entry and its back edge leave: the phis pass
    // the flags on, so the carry set before the loop, which the loop's body sets again before
    // anything reads it, and the CR0 its compare sets again, are dead where they are set.
    const auto phi = [](std::string name, std::string entry, std::string back) {
        return Phi(std::move(name), {{"0x10", std::move(entry)}, {"0x20", std::move(back)}});
    };
    IrFunction loop = Function({
        Block("0x10", {Call("xer_1", "PPC_UpdateCarryAdd", {R("r3_0"), C(-1), C(0)}), SetCr(0, R("r3_0"), C(0)),
                       Jump("0x20")}),
        Block("0x20", {phi("xer_2", "xer_1", "xer_3"), phi("cr0_2", "cr0_1", "cr0_3"),
                       Call("xer_3", "PPC_UpdateCarrySub", {R("r4_0"), R("r5_0")}), Call("r6_1", "PPC_GetCarry"),
                       SetCr(0, R("r6_1"), C(0)), Branch("0x20", "0x30", "cr0", "bne")}),
        Block("0x30", {Return()}),
    });
    // A phi neither kills nor reads. Counting its operands as reads would keep xer_1 and cr0_1
    // live out of the entry block.
    EXPECT_EQ(GuestFlagLivenessAnalyzer::Kills(*phi("xer_2", "xer_1", "xer_3")), GuestFlagState{});
    EXPECT_EQ(ReadsOf(phi("cr0_2", "cr0_1", "cr0_3")), GuestFlagState{});
    // In the loop body the compare kills the cr0 its branch reads, and PPC_UpdateCarrySub kills
    // the XER that PPC_GetCarry reads, so nothing is live on entry. That same kill is why XER,
    // though live at exit in the second check, does not reach 0x10.
    EXPECT_EQ(Liveness(loop).LiveOut.at("0x10"), GuestFlagState{});
    // A field the loop leaves alone stays live through the phis back to the blocks before it.
    EXPECT_EQ(Liveness(loop, {0x02, true}).LiveOut.at("0x10"), (GuestFlagState{0x02, false}));
}

}  // namespace
}  // namespace recomp
