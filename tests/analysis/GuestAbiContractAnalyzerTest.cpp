#include <gtest/gtest.h>

#include "IrTestBuilder.h"
#include "analysis/GuestAbiContractAnalyzer.h"
#include "analysis/GuestRegisterAccess.h"
#include "analysis/GuestSaveRestoreThunks.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

using namespace test;

constexpr uint32_t Bit(int n) { return 1u << n; }

IrInstructionPtr IndirectCall(std::string target) {
    return std::make_shared<IrIndirectCall>("", R(std::move(target)), std::make_shared<const std::vector<IrValue>>());
}

// Installs a thunk table for one test and restores the empty one afterwards.
class ThunkTableScope {
public:
    explicit ThunkTableScope(GuestSaveRestoreThunks table) { GuestSaveRestoreThunks::SetCurrent(table); }
    ~ThunkTableScope() { GuestSaveRestoreThunks::SetCurrent(GuestSaveRestoreThunks()); }
};

TEST(GuestRegisterAccess, NamesOfRegisters) {
    struct Case {
        const char* Name;
        GuestStateMask Mask;
    };
    GuestStateMask r3{Bit(3)};
    GuestStateMask cr3;
    cr3.Cr = 0x08;
    GuestStateMask hid2;
    hid2.Hid = 0x04;
    GuestStateMask allCr;
    allCr.Cr = 0xFF;
    GuestStateMask gqr7;
    gqr7.Gqr = 0x80;
    GuestStateMask f31;
    f31.Fpr = Bit(31);
    const Case cases[] = {
        {"r3", r3},       {"r3_12", r3},     {"r3_", r3},       {"R3", {}},       {"r32", {}},
        {"r3_a", {}},     {"CRB13", cr3},    {"cr3_4", cr3},    {"Hid2", hid2},   {"hid3", {}},
        {"cr", allCr},    {"cr0lt", {}},     {"msr", {}},       {"gqr7_1", gqr7}, {"f31", f31},
        {"   ", {}},      {"", {}},          {"_r3", {}},       {"r+3", r3},
    };
    for (const Case& c : cases) EXPECT_EQ(GuestRegisterAccess::OfSsaName(c.Name), c.Mask) << c.Name;
    GuestStateMask xer;
    xer.Xer = true;
    EXPECT_EQ(GuestRegisterAccess::OfSsaName("XER_2"), xer);
    // The hardware view also cuts lifter temporaries at their first "_".
    EXPECT_EQ(GuestRegisterAccess::OfHardwareName("r3_tmp_2"), r3);
    EXPECT_EQ(GuestRegisterAccess::OfSsaName("r3_tmp_2"), GuestStateMask{});
}

TEST(GuestAbiContractAnalyzer, StraightLineReadsAndWrites) {
    GuestAbiContract writeThenRead = GuestAbiContractAnalyzer::Analyze(
        Function({Block("0x80000000", {Assign("r3_0", C(1)), Binary("r4_0", R("r3_0"), C(2)), Return()})}));
    EXPECT_EQ(writeThenRead.GprReadBeforeWriteMask, 0u);
    EXPECT_EQ(writeThenRead.GprPossibleWriteMask, Bit(3) | Bit(4));
    EXPECT_EQ(writeThenRead.GprDefiniteWriteMask, Bit(3) | Bit(4));
    EXPECT_EQ(writeThenRead.GprReturnMask, Bit(3) | Bit(4));
    EXPECT_EQ(writeThenRead.DirectCallTargets, GuestAbiContract::EmptyTargets());

    // An instruction that reads and writes a register counts the read.
    GuestAbiContract readThenWrite = GuestAbiContractAnalyzer::Analyze(
        Function({Block("0x80000000", {Binary("r3_1", R("r3_0"), C(1)), Assign("f1", R("f2")), Return()})}));
    EXPECT_EQ(readThenWrite.GprReadBeforeWriteMask, Bit(3));
    EXPECT_EQ(readThenWrite.FprReadBeforeWriteMask, Bit(2));
    EXPECT_EQ(readThenWrite.FprReturnMask, Bit(1));
}

TEST(GuestAbiContractAnalyzer, BranchArmsAndFallThroughBlocks) {
    // entry: compare, branch to a (writes r5) or b (writes r5 and r6); both jump to exit.
    IrFunction diamond = Function({
        Block("0x10", {SetCr(0, R("r3"), C(0)), Branch("0x20", "0x30", "cr0")}),
        Block("0x20", {Assign("r5", C(1)), Jump("0x40")}),
        Block("0x30", {Assign("r5", C(2)), Assign("r6", C(3)), Jump("0x40")}),
        Block("0x40", {Return(R("r5"))}),
    });
    GuestAbiContract contract = GuestAbiContractAnalyzer::Analyze(diamond);
    EXPECT_EQ(contract.GprReadBeforeWriteMask, Bit(3));
    EXPECT_TRUE(contract.ReadsXerBeforeWrite);  // SO comes from XER
    EXPECT_EQ(contract.CrReadBeforeWriteMask, 0u);
    EXPECT_EQ(contract.CrDefiniteWriteMask, 0x01);
    EXPECT_EQ(contract.GprPossibleWriteMask, Bit(5) | Bit(6));
    EXPECT_EQ(contract.GprDefiniteWriteMask, Bit(5));

    // A block fallen into has the block before it as its predecessor: r5 written there
    // covers the read, and the block that falls through is no exit of its own.
    IrFunction fallThrough = Function({
        Block("0x10", {Assign("r5", C(1))}),
        Block("0x14", {Assign("r6", R("r5")), Return()}),
    });
    GuestAbiContract fallen = GuestAbiContractAnalyzer::Analyze(fallThrough);
    EXPECT_EQ(fallen.GprReadBeforeWriteMask, 0u);
    EXPECT_EQ(fallen.GprDefiniteWriteMask, Bit(5) | Bit(6));
}

TEST(GuestAbiContractAnalyzer, PathsAlongUncountedEdgesKeepTheirInputs) {
    // 0x30 is reached by the branch from 0x20, which wrote r5, and by falling through from
    // 0x40, which did not: r5 read in 0x30 is still an input, and only r3, which 0x30
    // writes itself, is written on every path.
    IrFunction fallThrough = Function({
        Block("0x10", {Branch("0x20", "0x40", "cr0")}),
        Block("0x20", {Assign("r5", C(1)), Branch("0x30", "0x30", "cr1")}),
        Block("0x40", {Assign("r6", C(1))}),
        Block("0x30", {Assign("r3", R("r5")), Return()}),
    });
    GuestAbiContract contract = GuestAbiContractAnalyzer::Analyze(fallThrough);
    EXPECT_EQ(contract.GprReadBeforeWriteMask, Bit(5));
    EXPECT_EQ(contract.GprDefiniteWriteMask, Bit(3));

    // The same through a jump-table case instead of the fall-through.
    IrFunction table = Function({
        Block("0x10", {Branch("0x20", "0x40", "cr0")}),
        Block("0x20", {Assign("r5", C(1)), Jump("0x30")}),
        Block("0x40", {JumpTable("r4", {"0x30"})}),
        Block("0x30", {Assign("r3", R("r5")), Return()}),
    });
    EXPECT_EQ(GuestAbiContractAnalyzer::Analyze(table).GprReadBeforeWriteMask, Bit(4) | Bit(5));
}

TEST(GuestAbiContractAnalyzer, LoopsExitsAndConditionalReturns) {
    // The entry is a loop header: its in set stays empty, so r4 read there is an input.
    IrFunction loop = Function({
        Block("0x10", {Assign("r3", R("r4")), Assign("r4", C(0)), Branch("0x10", "0x20", "cr1")}),
        Block("0x20", {Return()}),
    });
    GuestAbiContract looped = GuestAbiContractAnalyzer::Analyze(loop);
    EXPECT_EQ(looped.GprReadBeforeWriteMask, Bit(4));
    EXPECT_EQ(looped.CrReadBeforeWriteMask, 0x02);
    EXPECT_EQ(looped.GprDefiniteWriteMask, Bit(3) | Bit(4));

    // No exit block: nothing is definitely written.
    IrFunction forever = Function({Block("0x10", {Assign("r3", C(0)), Jump("0x10")})});
    EXPECT_EQ(GuestAbiContractAnalyzer::Analyze(forever).GprDefiniteWriteMask, 0u);

    // A conditional return keeps its false arm as the only counted successor; the jump table
    // block is an exit and gives its targets no predecessor.
    IrFunction table = Function({
        Block("0x10", {Assign("r3", C(0)), Branch("return", "0x20", "cr0")}),
        Block("0x20", {Assign("r4", C(0)), JumpTable("r4", {"0x30"})}),
        Block("0x30", {Assign("r6", R("r3")), Assign("r3", C(1)), Assign("r4", C(1)), Return()}),
    });
    GuestAbiContract tabled = GuestAbiContractAnalyzer::Analyze(table);
    EXPECT_EQ(tabled.GprDefiniteWriteMask, Bit(3) | Bit(4));
    EXPECT_EQ(tabled.GprReadBeforeWriteMask, Bit(3));
}

// Writes that every path makes before a loop hold inside it and after it; a read that some
// path reaches first stays an input: on the first pass of a loop, on one arm before it, or
// in a loop entered only along an edge the contract does not count.
TEST(GuestAbiContractAnalyzer, WritesAcrossLoopsAndReadsSomePathReachesFirst) {
    struct Case {
        const char* Name;
        IrFunction Function;
        uint32_t Inputs;
        uint32_t Definite;
    };
    const Case cases[] = {
        // The shape of a square root's Newton loop: the base register and the count are set
        // before the loop, which falls into it, and the base is read again after it.
        {"written before a loop, read after it",
         Function({
             Block("0x10", {Assign("r9", C(0x1000)), Assign("ctr", C(4))}),
             Block("0x20", {Binary("r10", R("r3"), C(1)), Binary("ctr", R("ctr"), C(-1)), Branch("0x20", "0x30", "ctr", "bdnz")}),
             Block("0x30", {Load("r4", "r9", 8), Return()}),
         }),
         Bit(3), Bit(4) | Bit(9) | Bit(10)},
        {"written in the loop after the header reads it",
         Function({
             Block("0x10", {Assign("r9", C(0))}),
             Block("0x20", {Binary("r4", R("r5"), C(1)), Assign("r5", C(2)), Branch("0x20", "0x30", "cr0")}),
             Block("0x30", {Return()}),
         }),
         Bit(5), Bit(4) | Bit(5) | Bit(9)},
        {"written on one arm before the loop",
         Function({
             Block("0x10", {Branch("0x20", "0x30", "cr0")}),
             Block("0x20", {Assign("r5", C(1)), Jump("0x30")}),
             Block("0x30", {Binary("r6", R("r6"), C(1)), Branch("0x30", "0x40", "cr1")}),
             Block("0x40", {Assign("r3", R("r5")), Return()}),
         }),
         Bit(5) | Bit(6), Bit(3) | Bit(6)},
        {"a loop only a jump-table case enters",
         Function({
             Block("0x10", {Assign("r5", C(1)), JumpTable("r4", {"0x20"})}),
             Block("0x20", {Assign("r3", R("r5")), Branch("0x20", "0x30", "cr0")}),
             Block("0x30", {Return()}),
         }),
         Bit(4) | Bit(5), 0u},
        {"a loop no start reaches",
         Function({
             Block("0x10", {Assign("r5", C(1)), Return()}),
             Block("0x20", {Assign("r3", R("r6")), Jump("0x30")}),
             Block("0x30", {Assign("r6", R("r3")), Jump("0x20")}),
         }),
         Bit(3) | Bit(6), Bit(5)},
    };
    for (const Case& c : cases) {
        GuestAbiContract contract = GuestAbiContractAnalyzer::Analyze(c.Function);
        EXPECT_EQ(contract.GprReadBeforeWriteMask, c.Inputs) << c.Name;
        EXPECT_EQ(contract.GprDefiniteWriteMask, c.Definite) << c.Name;
    }
}

TEST(GuestAbiContractAnalyzer, RawConditionsAndCrRegisters) {
    IrFunction raw = Function({
        Block("0x10", {Branch("0x20", "0x20", "((true) && ((GetCRBit(ctx, 2, 1) == true)))", "raw")}),
        Block("0x20", {Branch("0x30", "0x30", "ctx->ctr != 0 && ctx->hid2", "raw")}),
        Block("0x30", {Return()}),
    });
    GuestAbiContract contract = GuestAbiContractAnalyzer::Analyze(raw);
    EXPECT_EQ(contract.CrReadBeforeWriteMask, 0xFF);
    EXPECT_TRUE(contract.ReadsCtrBeforeWrite);
    EXPECT_EQ(contract.HidReadBeforeWriteMask, 0x04);

    IrFunction plain = Function({Block("0x10", {Branch("0x20", "0x20", "cr6")}), Block("0x20", {Return()})});
    EXPECT_EQ(GuestAbiContractAnalyzer::Analyze(plain).CrReadBeforeWriteMask, 0x40);
}

TEST(GuestAbiContractAnalyzer, CallsThunksHelpersAndFences) {
    const uint32_t save = 0x80001000u;
    const uint32_t restore = 0x80001100u;
    ThunkTableScope scope(GuestSaveRestoreThunks(
        {GuestSaveRestoreThunkRange{save, 14, 31}, GuestSaveRestoreThunkRange{restore, 14, 31}, std::nullopt, std::nullopt}));

    // _save_gpr_29 reads r29..r31, _rest_gpr_29 writes them; neither is a call target.
    GuestAbiContract thunks = GuestAbiContractAnalyzer::Analyze(Function({Block(
        "0x10", {Call("", "0x8000103C"), Call("", "0x8000113C"), Call("", "0x80005000", {R("r3"), R("f1")}), Return()})}));
    EXPECT_EQ(thunks.GprReadBeforeWriteMask, Bit(29) | Bit(30) | Bit(31) | Bit(3));
    EXPECT_EQ(thunks.FprReadBeforeWriteMask, Bit(1));
    EXPECT_EQ(thunks.GprDefiniteWriteMask, Bit(29) | Bit(30) | Bit(31));
    ASSERT_EQ(*thunks.DirectCallTargets, std::vector<uint32_t>{0x80005000u});
    EXPECT_EQ(thunks.BoundaryFlags, kNoBoundaryFlags);  // no contract known for the callee

    // With a callee contract its view replaces the arguments and its flags are carried.
    GuestAbiContract callee;
    callee.GprReadBeforeWriteMask = Bit(4);
    callee.GprPossibleWriteMask = Bit(3) | Bit(12);
    callee.GprDefiniteWriteMask = Bit(3);
    callee.BoundaryFlags = GuestCallBoundaryFlags::CanSuspend;
    GuestAbiContractMap callees{{0x80005000u, callee}};
    IrFunction caller = Function({Block(
        "0x10", {Call("", "0x80005000", {R("r3")}), Call("", "0x80005000"), Assign("r5", R("r3")), Return()})});
    GuestAbiContract withCallee = GuestAbiContractAnalyzer::Analyze(caller, &callees);
    EXPECT_EQ(withCallee.GprReadBeforeWriteMask, Bit(4));
    EXPECT_EQ(withCallee.GprPossibleWriteMask, Bit(3) | Bit(5) | Bit(12));
    EXPECT_EQ(withCallee.GprDefiniteWriteMask, Bit(3) | Bit(5));
    EXPECT_EQ(withCallee.BoundaryFlags, GuestCallBoundaryFlags::CanSuspend);
    EXPECT_EQ(*withCallee.DirectCallTargets, std::vector<uint32_t>{0x80005000u});

    GuestAbiContract syscall =
        GuestAbiContractAnalyzer::Analyze(Function({Block("0x10", {Call("", "OSSystemCall"), Return()})}));
    EXPECT_EQ(static_cast<uint32_t>(syscall.BoundaryFlags), 15u);
    EXPECT_EQ(syscall.GprReadBeforeWriteMask, 0xFFFFFFFFu);
    EXPECT_EQ(syscall.GprDefiniteWriteMask, 0u);  // a helper's writes are only possible

    GuestAbiContract indirect = GuestAbiContractAnalyzer::Analyze(
        Function({Block("0x10", {Assign("r3", C(0)), IndirectCall("ctr"), Return()})}));
    EXPECT_EQ(indirect.GprReadBeforeWriteMask, ~Bit(3));
    EXPECT_EQ(indirect.GprDefiniteWriteMask, 0xFFFFFFFFu);
    EXPECT_EQ(indirect.GqrPossibleWriteMask, 0xFF);
    EXPECT_TRUE(indirect.HasFullSynchronizationFence());
}

TEST(GuestAbiContractAnalyzer, HelperDestinationOfWholeConditionRegister) {
    // mcrf writes one field through a "cr" destination: only that field may change.
    GuestAbiContract mcrf = GuestAbiContractAnalyzer::Analyze(
        Function({Block("0x10", {Call("cr", "PPC_Mcrf", {C(2), C(5)}), Return()})}));
    EXPECT_EQ(mcrf.CrPossibleWriteMask, 0x04);
    EXPECT_EQ(mcrf.CrDefiniteWriteMask, 0x00);
    EXPECT_EQ(mcrf.CrReadBeforeWriteMask, 0xFF);

    // A helper that writes no field but returns the whole CR writes all of it.
    GuestAbiContract whole = GuestAbiContractAnalyzer::Analyze(
        Function({Block("0x10", {Call("cr", "PPC_Cntlzw", {R("r3")}), Return()})}));
    EXPECT_EQ(whole.CrDefiniteWriteMask, 0xFF);
}

}  // namespace
}  // namespace recomp
