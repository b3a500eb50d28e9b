#include <gtest/gtest.h>

#include "IrTestBuilder.h"
#include "analysis/GuestStateLivenessAnalyzer.h"
#include "ir/IrInstructions.h"

namespace recomp {

inline void PrintTo(const GuestStateMask& mask, std::ostream* out) { *out << ToString(mask); }

namespace {

using namespace test;

constexpr uint32_t Bit(int n) { return 1u << n; }

GuestStateMask Gprs(uint32_t gprs) {
    GuestStateMask mask;
    mask.Gpr = gprs;
    return mask;
}

GuestStateMask WithLr(GuestStateMask mask) {
    mask.Lr = true;
    return mask;
}

TEST(GuestStateLivenessAnalyzer, ExitsAndFallThrough) {
    GuestStateMask exit = Gprs(Bit(3));
    IrFunction function = Function({
        Block("0x10", {Assign("r4_1", R("r5_0")), Branch("0x20", "0x30", "cr0")}),
        Block("0x20", {Assign("r9", C(0)), JumpTable("r6", {"0x30"})}),
        // Falls through into the last block, which has no terminator.
        Block("0x30", {Assign("r3_tmp", R("r4"))}),
        Block("0x40", {Assign("r7", R("r8"))}),
    });
    GuestStateLivenessResult result = GuestStateLivenessAnalyzer::Analyze(function, {}, exit);
    EXPECT_EQ(result.BlockLiveOut.at("0x20"), exit);
    EXPECT_EQ(result.BlockLiveIn.at("0x20"), Gprs(Bit(3) | Bit(6)));
    EXPECT_EQ(result.BlockLiveOut.at("0x40"), exit);
    EXPECT_EQ(result.BlockLiveIn.at("0x40"), Gprs(Bit(3) | Bit(8)));
    EXPECT_EQ(result.BlockLiveOut.at("0x30"), Gprs(Bit(3) | Bit(8)));
    // "r3_tmp" is r3 to the hardware view: the write kills it.
    EXPECT_EQ(result.BlockLiveIn.at("0x30"), Gprs(Bit(4) | Bit(8)));
    GuestStateMask entry = Gprs(Bit(3) | Bit(5) | Bit(6) | Bit(8));
    entry.Cr = 0x01;
    EXPECT_EQ(result.BlockLiveIn.at("0x10"), entry);
    EXPECT_TRUE(result.DirectCalls.empty());
}

TEST(GuestStateLivenessAnalyzer, DirectCallSites) {
    GuestAbiContract a;
    a.GprReadBeforeWriteMask = Bit(3);
    a.GprPossibleWriteMask = Bit(3) | Bit(4);
    a.GprDefiniteWriteMask = Bit(3);
    GuestAbiContract b;
    b.GprReadBeforeWriteMask = Bit(5);
    GuestAbiContractMap callees{{0x80001000u, a}, {0x80002000u, b}};

    IrFunction function = Function({
        Block("0x20", {Call("", "0x80001000"), Call("", "0x80002000"), Call("", "0x80009000", {R("r10")}),
                       Call("", "0x80001000"), Assign("r6", R("r3")), Jump("0x10")}),
        Block("0x10", {Call("lr", "0x80001000"), Return()}),
    });
    GuestStateLivenessResult result = GuestStateLivenessAnalyzer::Analyze(function, callees, Gprs(Bit(3)));
    ASSERT_EQ(result.DirectCalls.size(), 4u);
    // Sorted by label: "0x10" before "0x20".
    const GuestCallSiteStateContract& first = result.DirectCalls[0];
    EXPECT_EQ(first.BlockLabel, "0x10");
    EXPECT_EQ(first.CallOrdinal, 0);
    EXPECT_EQ(first.Inputs, Gprs(Bit(3)));  // a destination: no LR input
    EXPECT_EQ(first.Outputs, Gprs(Bit(3)));  // r4 may be written but is dead after
    EXPECT_EQ(first.LiveAfter, Gprs(Bit(3)));

    const auto& sites = result.DirectCalls;
    EXPECT_EQ(sites[1].InstructionIndex, 0);
    EXPECT_EQ(sites[1].CallOrdinal, 0);
    EXPECT_EQ(sites[2].Target, 0x80002000u);
    EXPECT_EQ(sites[2].Inputs, WithLr(Gprs(Bit(5))));
    EXPECT_EQ(sites[3].InstructionIndex, 3);
    EXPECT_EQ(sites[3].CallOrdinal, 1);  // the call without a contract between does not count
    // The uncontracted call reads only its register argument.
    EXPECT_EQ(sites[2].LiveAfter, WithLr(Gprs(Bit(3) | Bit(10))));
    // Into 0x10 the call there needs r3 and nothing else; LR is written by its destination.
    EXPECT_EQ(result.BlockLiveIn.at("0x10"), Gprs(Bit(3)));
    EXPECT_EQ(result.BlockLiveIn.at("0x20"), WithLr(Gprs(Bit(3) | Bit(5) | Bit(10))));
}

// What is live after a call in a loop comes in part over the back edge: r8 and LR only
// once the header's own reads have gone round, and r3 not at all, since the loop writes it
// before anything reads it again.
TEST(GuestStateLivenessAnalyzer, CallSitesInALoopSeeTheSolvedLiveOut) {
    GuestAbiContract a;
    a.GprReadBeforeWriteMask = Bit(3);
    a.GprPossibleWriteMask = Bit(3) | Bit(4);
    a.GprDefiniteWriteMask = Bit(3);
    GuestAbiContractMap callees{{0x80001000u, a}};

    IrFunction function = Function({
        Block("0x10", {Assign("r9", R("r8")), Call("", "0x80001000"), Assign("r3", R("r5")),
                       Branch("0x10", "0x20", "cr0")}),
        Block("0x20", {Assign("r6", R("r4")), Return()}),
    });
    GuestStateLivenessResult result = GuestStateLivenessAnalyzer::Analyze(function, callees, Gprs(Bit(3)));
    ASSERT_EQ(result.DirectCalls.size(), 1u);
    const GuestCallSiteStateContract& site = result.DirectCalls[0];
    GuestStateMask after = WithLr(Gprs(Bit(4) | Bit(5) | Bit(8)));
    after.Cr = 0x01;
    EXPECT_EQ(site.LiveAfter, after);
    EXPECT_EQ(site.Outputs, Gprs(Bit(4)));
    GuestStateMask header = WithLr(Gprs(Bit(3) | Bit(4) | Bit(5) | Bit(8)));
    header.Cr = 0x01;
    EXPECT_EQ(result.BlockLiveIn.at("0x10"), header);
    EXPECT_EQ(result.BlockLiveOut.at("0x10"), header);
}

// A helper reads what it reaches through the context: a callee's result that only a system
// call reads (main's r3, the exit status, before "li r0,1; sc") must stay a call output.
TEST(GuestStateLivenessAnalyzer, HelperCallsReadWhatTheyReachThroughTheContext) {
    GuestAbiContract leaf;
    leaf.GprPossibleWriteMask = leaf.GprDefiniteWriteMask = Bit(3);
    leaf.MayWriteXer = true;
    GuestAbiContractMap callees{{0x80001000u, leaf}};
    IrFunction exits = Function({Block("0x10", {Call("", "0x80001000"), Assign("r0", C(1)),
                                                Call("", "OSSystemCall"), Return()})});
    GuestStateLivenessResult result = GuestStateLivenessAnalyzer::Analyze(exits, callees, {});
    ASSERT_EQ(result.DirectCalls.size(), 1u);
    GuestStateMask written = Gprs(Bit(3));
    written.Xer = true;
    EXPECT_EQ(result.DirectCalls[0].Outputs, written);

    // A carry read keeps XER live, and nothing else.
    IrFunction carries = Function({Block("0x10", {Call("", "0x80001000"), Call("r5", "PPC_GetCarry"), Return()})});
    result = GuestStateLivenessAnalyzer::Analyze(carries, callees, {});
    ASSERT_EQ(result.DirectCalls.size(), 1u);
    GuestStateMask xer;
    xer.Xer = true;
    EXPECT_EQ(result.DirectCalls[0].Outputs, xer);
}

TEST(GuestStateLivenessAnalyzer, DeconstructionAndStateFreeInputs) {
    EXPECT_TRUE(GuestStateLivenessAnalyzer::CanDeconstructWithoutContext(Function({Block(
        "0x10", {Assign("r3", R("f1")), SetCr(1, R("xer"), R("ctr")), Assign("gqr2", R("fpscr")), Return(R("lr"))})})));
    EXPECT_FALSE(GuestStateLivenessAnalyzer::CanDeconstructWithoutContext(
        Function({Block("0x10", {Assign("r3", R("srr0_2")), Return()})})));
    EXPECT_FALSE(GuestStateLivenessAnalyzer::CanDeconstructWithoutContext(
        Function({Block("0x10", {Assign("msr", R("r3")), Return()})})));
    EXPECT_FALSE(GuestStateLivenessAnalyzer::CanDeconstructWithoutContext(
        Function({Block("0x10", {JumpTable("r3", {"0x10"})})})));

    GuestAbiContract contract;
    contract.GprReadBeforeWriteMask = Bit(3);
    contract.GprPossibleWriteMask = Bit(3) | Bit(4) | Bit(5);
    contract.GprDefiniteWriteMask = Bit(3) | Bit(4);
    EXPECT_EQ(GuestStateLivenessAnalyzer::RequiredStateFreeGprInputs(contract, Bit(5) | Bit(6)), Bit(3) | Bit(5));
}

}  // namespace
}  // namespace recomp
