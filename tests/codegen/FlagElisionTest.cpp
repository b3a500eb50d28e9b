/*
 * Checks which compares are folded into the branch that tests them, and which flag and link
 * register writes can be dropped because nothing reads them. Each test builds a small IR function,
 * and Plan runs the analysis over its control-flow graph. The results are then read from two
 * places: fused branches keyed by the branch's block, and suppressed instructions keyed by block
 * and index. Liveness decides most outcomes, so what a block does with the flags before returning
 * matters as much as the compare itself.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "IrPassTestSupport.h"
#include "analysis/IrCfg.h"
#include "analysis/RepresentationEnvironment.h"
#include "codegen/passes/FlagElision.h"

namespace recomp {
namespace {

using namespace test;

// The two targets must match the labels of the blocks that Diamond and the chained function add,
// taken target first.
IrInstructionPtr CrBranch(std::string kind, std::string condition = "cr0") {
    return Branch("0x80000100", "0x80000200", std::move(condition), std::move(kind));
}
IrInstructionPtr UnsignedCompare(int32_t field, IrValue left, IrValue right) {
    return std::make_shared<IrSetCrField>(field, std::move(left), std::move(right), true);
}

// Every CR field counts as live where the function returns, so the branch targets set
// the tested fields again before they return.
std::vector<IrInstructionPtr> KillFlagsAndReturn() {
    // Only fields 0 and 2 are overwritten, as these are the ones the fusion cases branch on. A
    // case testing another field would find it live at the return and would not fuse.
    return {SetCr(0, C(0), C(0)), SetCr(2, C(0), C(0)), Return()};
}

// A function whose first block is `head`; the false target may read cr0 to keep it live.
IrFunction Diamond(std::vector<IrInstructionPtr> head, std::vector<IrInstructionPtr> falseBlock = KillFlagsAndReturn()) {
    return FunctionOf({BlockOf("0x80000000", std::move(head)), BlockOf("0x80000100", KillFlagsAndReturn()),
                       BlockOf("0x80000200", std::move(falseBlock))});
}

FlagElisionPlan Plan(const IrFunction& f, const GuestAbiContractMap& contracts = {}) {
    const RepresentationEnvironment representations;
    return FlagElision::PlanFlagElision(f, *IrCfg::Build(f), representations, contracts);
}

TEST(FlagElision, FusesASingleBitBranchWithItsCompare) {
    const IrFunction f = Diamond({Trace(), SetCr(0, R("r3_0"), C(0)), Trace(), CrBranch("beq")});
    const FlagElisionPlan plan = Plan(f);
    // The capital X is deliberate: block labels are looked up without regard to case.
    ASSERT_EQ(plan.FusedBranches.count("0X80000000"), 1u);
    EXPECT_TRUE(plan.SuppressedInstructions.contains({"0x80000000", 1}));
    const RepresentationEnvironment representations;
    EXPECT_EQ(FlagElision::FusedConditionExpression(plan.FusedBranches.at("0x80000000"), representations),
              "(static_cast<int32_t>(ctx->gpr[3]) == 0)");
    const SuppressedInstructionMasks masks = FlagElision::BuildSuppressedInstructionMasks(f, plan);
    // The mask has one entry per instruction of the block. Only the compare is dropped; the branch
    // stays, since it carries the fused condition.
    EXPECT_EQ(masks.at("0x80000000"), (std::vector<bool>{false, true, false, false}));

    // cr0 read on one successor keeps the compare and the branch as they are.
    const IrFunction live = Diamond({SetCr(0, R("r3_0"), C(0)), CrBranch("beq")},
                                    {Store("r4_0", 0, R("cr0")), SetCr(0, C(0), C(0)), Return()});
    EXPECT_TRUE(Plan(live).FusedBranches.empty());
}

TEST(FlagElision, FusionNeedsAnUntouchedSingleBitPath) {
    struct Case {
        std::string Name;
        std::vector<IrInstructionPtr> Head;
        bool Fuses;
    };
    // Fusing moves the comparison down to the branch, so its operands must still hold their values
    // there. r3_0 and r3_1 both live in gpr[3], so after the assignment of 7 the fused test would
    // compare 7 instead of the old value. Writing a different CR field in between disturbs neither
    // the operands nor the tested bit.
    const std::vector<Case> cases = {
        {"bso is no single-bit test", {SetCr(0, R("r3_0"), C(0)), CrBranch("bso")}, false},
        {"a register outside cr0..cr7", {SetCr(0, R("r3_0"), C(0)), CrBranch("beq", "r3_0")}, false},
        {"a call between", {SetCr(0, R("r3_0"), C(0)), Call("", "PPC_Sync"), CrBranch("beq")}, false},
        {"the whole CR stored between", {SetCr(0, R("r3_0"), C(0)), Store("r4_0", 0, R("cr")), CrBranch("beq")}, false},
        {"a CR bit used between", {SetCr(0, R("r3_0"), C(0)), Assign("crb2", C(1)), CrBranch("beq")}, false},
        {"the left operand redefined", {SetCr(0, R("r3_0"), C(0)), Assign("r3_1", C(7)), CrBranch("beq")}, false},
        {"another field set between", {SetCr(0, R("r3_0"), C(0)), SetCr(1, R("r4_0"), C(0)), CrBranch("bne")}, true},
        {"raw single-bit text, clear GT",
         {SetCr(2, R("r3_0"), R("r4_0")),
          Branch("0x80000100", "0x80000200", "((true) && ((GetCRBit(ctx, 2, 1) == false)))", "raw")},
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(Plan(Diamond(c.Head)).FusedBranches.size(), c.Fuses ? 1u : 0u) << c.Name;

    // The outputs start with values other than the expected ones, so each check proves that the
    // parser wrote them. Field 10 comes back as 2, its remainder modulo 8. Bit 4 is refused
    // because a field has only bits 0 to 3, and the leading x shows that the whole text must
    // match.
    int32_t field = 0, bit = 0;
    bool set = true;
    ASSERT_TRUE(FlagElision::TryParseRawCrBitTest("((true) && ((GetCRBit(ctx, 10, 1) == false)))", field, bit, set));
    EXPECT_EQ(field, 2);
    EXPECT_EQ(bit, 1);
    EXPECT_FALSE(set);
    EXPECT_FALSE(FlagElision::TryParseRawCrBitTest("((true) && ((GetCRBit(ctx, 0, 4) == true)))", field, bit, set));
    EXPECT_FALSE(FlagElision::TryParseRawCrBitTest("x((true) && ((GetCRBit(ctx, 0, 1) == true)))", field, bit, set));
}

TEST(FlagElision, FollowsSinglePredecessorBlocksForIntegerComparesOnly) {
    const auto chain = [](IrInstructionPtr compare) {
        return FunctionOf({BlockOf("0x80000000", {compare, Jump("0x80000010")}),
                           BlockOf("0x80000010", {Trace(), Jump("0x80000020")}),
                           BlockOf("0x80000020", {CrBranch("blt")}), BlockOf("0x80000100", KillFlagsAndReturn()),
                           BlockOf("0x80000200", KillFlagsAndReturn())});
    };
    const FlagElisionPlan integer = Plan(chain(UnsignedCompare(0, R("r3_0"), R("r4_0"))));
    ASSERT_EQ(integer.FusedBranches.size(), 1u);
    // The fused branch is filed under the block that branches, while the dropped compare is filed
    // under the block that held it, two jumps earlier.
    const FusedCompare& fused = integer.FusedBranches.at("0x80000020");
    EXPECT_TRUE(fused.IsUnsigned);
    EXPECT_EQ(fused.Comparison, FusedComparison::Less);
    EXPECT_TRUE(integer.SuppressedInstructions.contains({"0x80000000", 0}));
    EXPECT_TRUE(Plan(chain(SetCr(0, R("f1_0"), R("f2_0")))).FusedBranches.empty());

    const RepresentationEnvironment representations;
    // Less-or-equal on floats is written as a negated greater-than because of NaN: an unordered
    // compare leaves the GT bit clear, so the branch is taken, whereas a C++ <= would be false.
    const FusedCompare floatCompare{R("f1_0"), R("f2_0"), false, true, FusedComparison::LessOrEqual};
    EXPECT_EQ(FlagElision::FusedConditionExpression(floatCompare, representations),
              "(!(ctx->fpr[1].d > ctx->fpr[2].d))");
}

TEST(FlagElision, SuppressesDeadFlagsAndLinkRegisterLoads) {
    GuestAbiContractMap contracts;
    contracts[0x80001000u] = GuestAbiContract{};
    GuestAbiContract longjmpLike;  // writes LR without reading it first
    longjmpLike.MayWriteLr = true;
    contracts[0x80003000u] = longjmpLike;
    const IrFunction f = FunctionOf({BlockOf(
        "0x80000000",
        {SetCr(1, R("r3_0"), C(0)),                                              // dead: overwritten below
         Call("xer_1", "PPC_UpdateCarryAdd", {R("r3_0"), R("r4_0"), C(0)}),      // carry dead: overwritten
         Call("xer_2", "PPC_UpdateCarrySub", {R("r3_0"), R("r4_0")}),            // read by GetCarry
         Call("r5_1", "PPC_GetCarry"), SetCr(1, R("r5_1"), C(0)),                // live at exit
         Assign("lr_1", C(0x80000020ll)), Call("", "0x80001000"),                // callee ignores LR
         Assign("lr_2", C(0x80000028ll)), Call("", "0x80002000"),                // unknown callee
         Assign("lr_3", C(0x80000030ll)), Comment("x"), Call("", "0x80001000"),  // not directly followed
         Assign("lr_4", C(0x80000038ll)), Call("", "0x80003000"),                // may leave non-locally
         Return()})});
    const FlagElisionPlan plan = Plan(f, contracts);
    std::vector<int32_t> suppressed;
    for (const FlagInstructionKey& key : plan.SuppressedInstructions) suppressed.push_back(key.Index);
    // Indices count every instruction, calls and the comment included, so lr_1 is 5 and lr_3 is 9.
    // Of the four link register loads only lr_1 goes: it directly precedes a call whose contract
    // is known and does not write LR. The comparison also relies on the plan listing its keys in
    // ascending index order.
    EXPECT_EQ(suppressed, (std::vector<int32_t>{0, 1, 5}));
    EXPECT_TRUE(plan.FusedBranches.empty());
    // A compare right before the return stays, because CR fields count as live there.
    EXPECT_TRUE(Plan(FunctionOf({SetCr(0, R("r3_0"), C(0)), Return()})).SuppressedInstructions.empty());
}

}  // namespace
}  // namespace recomp
