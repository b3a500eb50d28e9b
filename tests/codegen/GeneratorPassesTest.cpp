// The generator's own IR clean-up passes: dead temporaries, the fctiw and integer-to-double
// stack round trips, the signed compares built from the carry and the carry updates
// computed only where a reader may follow.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IrPassTestSupport.h"
#include "analysis/RepresentationEnvironment.h"
#include "codegen/passes/DeadPureLocalTemps.h"
#include "codegen/emit/BlockEdges.h"
#include "codegen/passes/DeferredCarryUpdates.h"
#include "codegen/passes/FctiwStackRoundTrip.h"
#include "codegen/passes/SignedCompareIdioms.h"
#include "codegen/passes/WordPairStackLoads.h"

namespace recomp {
namespace {

using namespace test;
using Lines = std::vector<std::string>;

IrFunction Blocks(std::vector<IrBasicBlock> blocks) { return FunctionOf(std::move(blocks)); }

// --- Dead pure-local temporaries ---

TEST(DeadPureLocalTemps, DropsOnlyUnreadTemporaryDefinitions) {
    struct Case {
        std::string Name;
        std::vector<IrInstructionPtr> Block;
        Lines Expected;
    };
    const std::vector<Case> cases = {
        {"unread temporary and guest register", {Assign("t", C(5)), Assign("r3_1", C(5)), Return()}, {"r3_1 = 5", "return"}},
        {"a dead chain goes in one call",
         {Binary("t1", R("r3_0"), R("r4_0")), Binary("t2", R("t1"), C(1)), Return()},
         {"return"}},
        {"a load into an unread temporary stays", {Load("t", "r3_0", 0), Return()}, {"t = load/4 r3_0+0", "return"}},
        {"a reader in another letter case", {Assign("t5", C(1)), Store("r3_0", 0, R("T5")), Return()},
         {"t5 = 1", "store/4 r3_0+0 = T5", "return"}},
        {"call argument, store base and return value",
         {Assign("a", C(1)), Assign("b", C(2)), Assign("c", C(3)), Call("", "PPC_Sync", {R("a")}), Store("b", 0, C(0)),
          Return(R("c"))},
         {"a = 1", "b = 2", "c = 3", " = call PPC_Sync", "store/4 b+0 = 0", "return"}},
        {"a self-update stays live", {Assign("t", C(1)), Binary("t", R("t"), C(1)), Store("r3_0", 0, R("t")), Return()},
         {"t = 1", "t = t add 1", "store/4 r3_0+0 = t", "return"}},
    };
    for (const Case& c : cases) {
        const IrFunction f = FunctionOf(c.Block);
        EXPECT_EQ(DescribeBlock(DeadPureLocalTemps::ElideDeadPureLocalTemps(f), 0), c.Expected) << c.Name;
    }
}

TEST(DeadPureLocalTemps, FlowsAcrossBlocksAndKeepsUnchangedObjects) {
    // A phi of the successor reads t; s is read only in the loop's own next round; u is read
    // nowhere; sel feeds a jump table.
    const IrFunction f = Blocks({BlockOf("0x80000000", {Assign("t", C(1)), Assign("u", C(2)), Jump("0x80000010")}),
                                 BlockOf("0x80000010", {Phi("p", {{"0x80000000", "t"}, {"0x80000010", "s"}}),
                                                        Binary("s", R("p"), C(1)), Store("r3_0", 0, R("p")),
                                                        Branch("0x80000010", "0x80000020")}),
                                 BlockOf("0x80000020", {Assign("sel", R("r3_0")), JumpTable("sel", {"0x80000030"})}),
                                 BlockOf("0x80000030", {Return()})});
    const IrFunction out = DeadPureLocalTemps::ElideDeadPureLocalTemps(f);
    EXPECT_EQ(DescribeBlock(out, 0), (Lines{"t = 1", "jump"}));
    EXPECT_EQ(DescribeBlock(out, 1).size(), 4u);
    EXPECT_EQ(DescribeBlock(out, 2).size(), 2u);
    // Blocks without a dropped instruction keep their instruction lists.
    for (size_t b = 1; b < 4; ++b) EXPECT_EQ((*out.Blocks())[b].Instructions(), (*f.Blocks())[b].Instructions());

    const IrFunction clean = FunctionOf({Assign("t", C(1)), Store("r3_0", 0, R("t")), Return()});
    EXPECT_EQ(DeadPureLocalTemps::ElideDeadPureLocalTemps(clean).Blocks(), clean.Blocks());
}

// --- fctiw stack round trip ---

std::vector<IrInstructionPtr> RoundTrip() {
    return {Binary("f0_1", R("f1_0"), C(0), "fctiwz"), Store("r1_0", 8, R("f0_1"), 8), Load("r3_1", "r1_0", 12)};
}

TEST(FctiwStackRoundTrip, RewritesTheLowWordLoadAndDropsAnUnobservedStore) {
    struct Case {
        std::string Name;
        std::vector<IrInstructionPtr> Block;
        Lines Expected;
    };
    const auto with = [](std::vector<IrInstructionPtr> tail) {
        std::vector<IrInstructionPtr> all = RoundTrip();
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Lines rewritten = {"f0_1 = f1_0 fctiwz 0", "fctiwzword0 = f0_1 fpr_low_word 0", "r3_1 = fctiwzword0"};
    const auto plus = [](Lines lines, std::initializer_list<std::string> more) {
        lines.insert(lines.end(), more);
        return lines;
    };
    const std::vector<Case> cases = {
        {"plain round trip", with({Return()}), plus(rewritten, {"return"})},
        {"the high word is read later: the store stays", with({Load("r4_1", "r1_0", 8), Return()}),
         {"f0_1 = f1_0 fctiwz 0", "fctiwzword0 = f0_1 fpr_low_word 0", "store/8 r1_0+8 = f0_1", "r3_1 = fctiwzword0",
          "r4_1 = load/4 r1_0+8", "return"}},
        {"a guest call after the load keeps the store", with({Call("", "0x80001000"), Return()}),
         {"f0_1 = f1_0 fctiwz 0", "fctiwzword0 = f0_1 fpr_low_word 0", "store/8 r1_0+8 = f0_1", "r3_1 = fctiwzword0",
          " = call 0x80001000", "return"}},
        {"the slot is overwritten afterwards", with({Store("r1_0", 8, C(0), 8), Return()}),
         plus(rewritten, {"store/8 r1_0+8 = 0", "return"})},
        // The callee may read or rewrite the slot: the search stops at a guest call.
        {"a guest call between store and load",
         {Binary("f0_1", R("f1_0"), C(0), "fctiwz"), Store("r1_0", 8, R("f0_1"), 8), Call("", "func_80001000"),
          Load("r3_1", "r1_0", 12), Return()},
         {"f0_1 = f1_0 fctiwz 0", "store/8 r1_0+8 = f0_1", " = call func_80001000", "r3_1 = load/4 r1_0+12", "return"}},
        {"an indirect call between store and load",
         {Binary("f0_1", R("f1_0"), C(0), "fctiwz"), Store("r1_0", 8, R("f0_1"), 8), IndirectCall("ctr_1"),
          Load("r3_1", "r1_0", 12), Return()},
         {"f0_1 = f1_0 fctiwz 0", "store/8 r1_0+8 = f0_1", "indirect_call", "r3_1 = load/4 r1_0+12", "return"}},
        {"an overlapping load at the wrong offset",
         {Binary("f0_1", R("f1_0"), C(0), "fctiwz"), Store("r1_0", 8, R("f0_1"), 8), Load("r4_1", "r1_0", 10),
          Load("r3_1", "r1_0", 12), Return()},
         {"f0_1 = f1_0 fctiwz 0", "store/8 r1_0+8 = f0_1", "r4_1 = load/4 r1_0+10", "r3_1 = load/4 r1_0+12", "return"}},
        {"the FPR was reloaded after the conversion",
         {Binary("f0_1", R("f1_0"), C(0), "fctiwz"), Load("f0_2", "r3_0", 0, 8), Store("r1_0", 8, R("f0_2"), 8),
          Load("r3_1", "r1_0", 12), Return()},
         {"f0_1 = f1_0 fctiwz 0", "f0_2 = load/8 r3_0+0", "store/8 r1_0+8 = f0_2", "r3_1 = load/4 r1_0+12", "return"}},
        {"not a conversion",
         {Binary("f0_1", R("f1_0"), C(0), "fadd"), Store("r1_0", 8, R("f0_1"), 8), Load("r3_1", "r1_0", 12), Return()},
         {"f0_1 = f1_0 fadd 0", "store/8 r1_0+8 = f0_1", "r3_1 = load/4 r1_0+12", "return"}},
    };
    for (const Case& c : cases) {
        RepresentationEnvironment representations;
        const IrFunction out = FctiwStackRoundTrip::ElideFctiwStackLowWordLoads(FunctionOf(c.Block), representations);
        EXPECT_EQ(DescribeBlock(out, 0), c.Expected) << c.Name;
        if (DescribeBlock(out, 0).size() > 1 && DescribeBlock(out, 0)[1].starts_with("fctiwzword0")) {
            EXPECT_EQ(representations.Get("fctiwzword0"), ValueRepresentation::UInt32) << c.Name;
        }
    }
}

TEST(FctiwStackRoundTrip, NumbersTemporariesPerFunctionAndFollowsEveryPath) {
    // Two rewrites in different blocks; after the second the slot is overwritten on one
    // path and read on the other, so that store stays.
    const IrFunction f = Blocks({
        BlockOf("0x80000000", {Binary("f0_1", R("f1_0"), C(0), "fctiwz"), Store("r1_0", 8, R("f0_1"), 8),
                               Load("r3_1", "r1_0", 12), Jump("0x80000010")}),
        BlockOf("0x80000010", {Binary("f2_1", R("f1_0"), C(0), "fctiw"), Store("r1_0", 16, R("f2_1"), 8),
                               Load("r4_1", "r1_0", 20), Branch("0x80000020", "0x80000030")}),
        BlockOf("0x80000020", {Store("r1_0", 16, C(0), 8), Return()}),
        BlockOf("0x80000030", {Load("r5_1", "r1_0", 16, 8), Return()}),
    });
    RepresentationEnvironment representations;
    const IrFunction out = FctiwStackRoundTrip::ElideFctiwStackLowWordLoads(f, representations);
    EXPECT_EQ(DescribeBlock(out, 0), (Lines{"f0_1 = f1_0 fctiwz 0", "fctiwzword0 = f0_1 fpr_low_word 0",
                                            "r3_1 = fctiwzword0", "jump"}));
    EXPECT_EQ(DescribeBlock(out, 1), (Lines{"f2_1 = f1_0 fctiw 0", "fctiwzword1 = f2_1 fpr_low_word 0",
                                            "store/8 r1_0+16 = f2_1", "r4_1 = fctiwzword1", "branch"}));
    EXPECT_EQ((*out.Blocks())[2].Instructions(), (*f.Blocks())[2].Instructions());

    const IrFunction untouched = FunctionOf({Store("r1_0", 8, R("f0_0"), 8), Load("r3_1", "r1_0", 12), Return()});
    EXPECT_EQ(FctiwStackRoundTrip::ElideFctiwStackLowWordLoads(untouched, representations).Blocks(), untouched.Blocks());
}

// --- integer-to-double stack round trip ---

TEST(WordPairStackLoads, BuildsTheDoubleFromTheStoredWords) {
    struct Case {
        std::string Name;
        std::vector<IrInstructionPtr> Block;
        Lines Expected;
    };
    const Lines built = {"wordpairhigh0 = r9_1", "wordpairlow0 = r3_1", "f0_1 = wordpairhigh0 fpr_from_words wordpairlow0"};
    const auto plus = [](Lines lines, std::initializer_list<std::string> more) {
        lines.insert(lines.end(), more);
        return lines;
    };
    const std::vector<Case> cases = {
        {"the idiom, with a load elsewhere between",
         {Store("r1_0", 8, R("r9_1")), Store("r1_0", 12, R("r3_1")), Load("f1_1", "r4_0", 0, 4),
          Load("f0_1", "r1_0", 8, 8), Return()},
         {"wordpairhigh0 = r9_1", "wordpairlow0 = r3_1", "f1_1 = load/4 r4_0+0",
          "f0_1 = wordpairhigh0 fpr_from_words wordpairlow0", "return"}},
        {"the low word stored first", {Store("r1_0", 12, R("r3_1")), Store("r1_0", 8, R("r9_1")), Load("f0_1", "r1_0", 8, 8), Return()},
         {"wordpairlow0 = r3_1", "wordpairhigh0 = r9_1", "f0_1 = wordpairhigh0 fpr_from_words wordpairlow0", "return"}},
        {"the slot read again later keeps the stores",
         {Store("r1_0", 8, R("r9_1")), Store("r1_0", 12, R("r3_1")), Load("f0_1", "r1_0", 8, 8),
          Load("r5_1", "r1_0", 12), Return()},
         {"wordpairhigh0 = r9_1", "store/4 r1_0+8 = r9_1", "wordpairlow0 = r3_1", "store/4 r1_0+12 = r3_1",
          "f0_1 = wordpairhigh0 fpr_from_words wordpairlow0", "r5_1 = load/4 r1_0+12", "return"}},
        {"the slot overwritten afterwards",
         {Store("r1_0", 8, R("r9_1")), Store("r1_0", 12, R("r3_1")), Load("f0_1", "r1_0", 8, 8),
          Store("r1_0", 8, C(0), 8), Return()},
         plus(built, {"store/8 r1_0+8 = 0", "return"})},
        // A store through another pointer may write the slot; a call may read or write it.
        {"a store elsewhere between",
         {Store("r1_0", 8, R("r9_1")), Store("r4_0", 0, R("r5_1")), Store("r1_0", 12, R("r3_1")),
          Load("f0_1", "r1_0", 8, 8), Return()},
         {"store/4 r1_0+8 = r9_1", "store/4 r4_0+0 = r5_1", "store/4 r1_0+12 = r3_1", "f0_1 = load/8 r1_0+8", "return"}},
        {"a call between",
         {Store("r1_0", 8, R("r9_1")), Store("r1_0", 12, R("r3_1")), Call("", "func_80001000"),
          Load("f0_1", "r1_0", 8, 8), Return()},
         {"store/4 r1_0+8 = r9_1", "store/4 r1_0+12 = r3_1", " = call func_80001000", "f0_1 = load/8 r1_0+8", "return"}},
        {"a word of the slot stored twice",
         {Store("r1_0", 8, R("r9_1")), Store("r1_0", 12, R("r3_1")), Store("r1_0", 12, R("r4_1")),
          Load("f0_1", "r1_0", 8, 8), Return()},
         {"store/4 r1_0+8 = r9_1", "store/4 r1_0+12 = r3_1", "store/4 r1_0+12 = r4_1", "f0_1 = load/8 r1_0+8", "return"}},
        {"a float stored as a word",
         {Store("r1_0", 8, R("r9_1")), Store("r1_0", 12, R("f2_1")), Load("f0_1", "r1_0", 8, 8), Return()},
         {"store/4 r1_0+8 = r9_1", "store/4 r1_0+12 = f2_1", "f0_1 = load/8 r1_0+8", "return"}},
        {"the doubleword loaded at another offset",
         {Store("r1_0", 8, R("r9_1")), Store("r1_0", 12, R("r3_1")), Load("f0_1", "r1_0", 12, 8), Return()},
         {"store/4 r1_0+8 = r9_1", "store/4 r1_0+12 = r3_1", "f0_1 = load/8 r1_0+12", "return"}},
    };
    for (const Case& c : cases) {
        RepresentationEnvironment representations;
        const IrFunction out = WordPairStackLoads::ElideWordPairStackLoads(FunctionOf(c.Block), representations);
        EXPECT_EQ(DescribeBlock(out, 0), c.Expected) << c.Name;
        if (c.Expected.front().starts_with("wordpair")) {
            EXPECT_EQ(representations.Get("wordpairlow0"), ValueRepresentation::UInt32) << c.Name;
        }
    }
}

// --- signed compares built from the carry ---

// The lifted form of `srawi r7,b,31; srwi r10,a,31 (rotate and mask); subfc t,a,b; adde d,r10,r7`
// with a = r9_0 and b = r10_0 (the subfc's minuend kept in a copy, as the lifter keeps an
// operand its destination overwrites), and `between` placed just before the adde.
std::vector<IrInstructionPtr> SignedCompare(std::vector<IrInstructionPtr> between = {}, bool swapped = false,
                                            std::string subtrahend = "r9_0", int64_t shift = 31) {
    std::vector<IrInstructionPtr> block = {
        Call("xer_0", "PPC_UpdateCarryShiftRight", {R("r10_0"), C(shift)}),
        Binary("r7_0", R("r10_0"), C(shift), "sar"),
        Assign("r10_subfc_min_0", R("r10_0")),
        Binary("r10_1", R("r10_subfc_min_0"), R(subtrahend), "sub"),
        Call("xer_1", "PPC_UpdateCarrySub", {R("r10_subfc_min_0"), R(subtrahend)}),
        Binary("r10_rot_0", R("r9_0"), C(1), "rotl"),
        Binary("r10_2", R("r10_rot_0"), C(1), "and"),
    };
    block.insert(block.end(), between.begin(), between.end());
    const std::vector<IrInstructionPtr> adde = {
        Assign("r10_adde_left_0", R("r10_2")),
        Call("r10_ca_0", "PPC_GetCarry"),
        swapped ? Binary("r10_3", R("r7_0"), R("r10_adde_left_0")) : Binary("r10_3", R("r10_adde_left_0"), R("r7_0")),
        Binary("r10_4", R("r10_3"), R("r10_ca_0")),
        Call("xer_2", "PPC_UpdateCarryAdd", {R("r10_adde_left_0"), R("r7_0"), R("r10_ca_0")}),
        Store("r3_0", 0, R("r10_4")),
        Return(),
    };
    block.insert(block.end(), adde.begin(), adde.end());
    return block;
}

TEST(SignedCompareIdioms, GivesTheAddeTheCompareItsCarryIdiomComputes) {
    struct Case {
        std::string Name;
        std::vector<IrInstructionPtr> Block;
        bool Folds;
    };
    const std::vector<Case> cases = {
        {"the idiom", SignedCompare(), true},
        {"the adde's operands the other way round", SignedCompare({}, true), true},
        {"the minuend's register loaded again", SignedCompare({Load("r10_5", "r4_0", 0)}), true},
        {"a load and a compare between", SignedCompare({Load("r11_0", "r4_0", 8), SetCr(0, R("r11_0"), C(0))}), true},
        // Not the idiom's values any more, or not its carry.
        {"the subtrahend redefined", SignedCompare({Binary("r9_0", R("r9_0"), C(1))}), false},
        {"a carry set by another instruction",
         SignedCompare({Call("xer_5", "PPC_UpdateCarryAdd", {R("r4_0"), C(-1), C(0)})}), false},
        {"XER written", SignedCompare({Assign("xer_5", R("r4_0"))}), false},
        {"a guest call between", SignedCompare({Call("", "func_80001000")}), false},
        {"the carry of another subtraction", SignedCompare({}, false, "r8_0"), false},
        {"a shift by 30", SignedCompare({}, false, "r9_0", 30), false},
    };
    for (const Case& c : cases) {
        RepresentationEnvironment representations;
        const IrFunction in = FunctionOf(c.Block);
        const IrFunction out = SignedCompareIdioms::FoldSignedCompares(in, representations);
        const Lines before = DescribeBlock(in, 0);
        const Lines after = DescribeBlock(out, 0);
        if (!c.Folds) {
            EXPECT_EQ(after, before) << c.Name;
            continue;
        }
        // The compare stands right after the subfc's carry update, over its operands, and the
        // adde's sum becomes it; nothing else changes.
        Lines expected = before;
        const auto update = std::find(expected.begin(), expected.end(), "xer_1 = call PPC_UpdateCarrySub");
        ASSERT_NE(update, expected.end());
        expected.insert(update + 1, "signed_le_0 = r9_0 le_s r10_subfc_min_0");
        std::replace(expected.begin(), expected.end(), std::string("r10_4 = r10_3 add r10_ca_0"),
                     std::string("r10_4 = signed_le_0"));
        EXPECT_EQ(after, expected) << c.Name;
        EXPECT_EQ(representations.Get("signed_le_0"), ValueRepresentation::UInt32) << c.Name;
    }
}

// --- Deferred carry updates ---

// srawi's carry set in the first block and a compare (which copies SO, not the carry), then
// a path that may read the carry and one that sets it again before anything reads it (or,
// for `readEither`, reads it too). The first block ends in a branch or, for `table`, a jump
// table over the same two blocks.
IrFunction ShiftThenTwoPaths(IrInstructionPtr reader, bool readEither, bool table) {
    return Blocks({BlockOf("0x80000000", {Call("xer_1", "PPC_UpdateCarryShiftRight", {R("r10_0"), C(8)}),
                                          Binary("r10_1", R("r10_0"), C(8), "sar"), SetCr(0, R("r9_0"), C(3)),
                                          table ? JumpTable("r9_0", {"0x80000010", "0x80000020"})
                                                : Branch("0x80000010", "0x80000020")}),
                   BlockOf("0x80000010", {Assign("r3_1", R("r10_1")), reader, Jump("0x80000030")}),
                   BlockOf("0x80000020", {readEither ? IndirectCall("ctr_0")
                                                     : Call("xer_2", "PPC_UpdateCarryShiftRight", {R("r10_1"), C(1)}),
                                          Jump("0x80000030")}),
                   BlockOf("0x80000030", {Return()})});
}

// A loop the carry would be pending through, whose exit another path enters having computed
// it, beside a path that sets it again: computing it where the loop leaves would run on
// every pass.
IrFunction ShiftBeforeALoop() {
    return Blocks({BlockOf("0x80000000", {Call("xer_1", "PPC_UpdateCarryShiftRight", {R("r10_0"), C(8)}),
                                          JumpTable("r9_0", {"0x80000010", "0x80000008", "0x80000020"})}),
                   BlockOf("0x80000008", {IndirectCall("ctr_0"), Jump("0x80000030")}),
                   BlockOf("0x80000010", {Binary("r4_1", R("r4_0"), C(1)), Branch("0x80000010", "0x80000030")}),
                   BlockOf("0x80000020", {Call("xer_2", "PPC_UpdateCarryShiftRight", {R("r10_0"), C(1)}), Return()}),
                   BlockOf("0x80000030", {Return()})});
}

TEST(DeferredCarryUpdates, ComputesTheCarryOnlyOnThePathsThatMayReadIt) {
    struct Case {
        std::string Name;
        IrFunction Function;
        bool Changes;
        Lines Reader;  // the reading block after the pass
    };
    const Lines call = {"r3_1 = r10_1", "xer_1 = call PPC_UpdateCarryShiftRight", "indirect_call", "jump"};
    const std::vector<Case> cases = {
        {"a call on one path", ShiftThenTwoPaths(IndirectCall("ctr_0"), false, false), true, call},
        {"a helper that reads the carry",
         ShiftThenTwoPaths(Call("r5_1", "PPC_GetCarry"), false, false), true,
         {"r3_1 = r10_1", "xer_1 = call PPC_UpdateCarryShiftRight", "r5_1 = call PPC_GetCarry", "jump"}},
        {"a jump table's case", ShiftThenTwoPaths(IndirectCall("ctr_0"), false, true), true, call},
        {"a reader on every path", ShiftThenTwoPaths(IndirectCall("ctr_0"), true, false), false, {}},
    };
    for (const Case& c : cases) {
        RepresentationEnvironment representations;
        const DeferredCarries out = DeferredCarryUpdates::DeferCarryUpdates(c.Function, {}, representations);
        if (!c.Changes) {
            EXPECT_EQ(out.Function.Blocks(), c.Function.Blocks()) << c.Name;
            EXPECT_TRUE(out.OnTableFallback.empty()) << c.Name;
            continue;
        }
        // The update's operand is copied where it stood, the shift reads the register as before.
        const Lines shift = DescribeBlock(out.Function, 0);
        ASSERT_EQ(shift.size(), 4u) << c.Name;
        EXPECT_EQ(shift[0], "deferred_carry_0_0 = r10_0") << c.Name;
        EXPECT_EQ(shift[1], "r10_1 = r10_0 sar 8") << c.Name;
        EXPECT_EQ(representations.Get("deferred_carry_0_0"), ValueRepresentation::UInt32) << c.Name;
        EXPECT_EQ(DescribeBlock(out.Function, 1), c.Reader) << c.Name;
        const IrCall& computed = *(*(*out.Function.Blocks())[1].Instructions())[1]->As<IrCall>();
        EXPECT_EQ(ValueText((*computed.Arguments())[0]), "deferred_carry_0_0") << c.Name;
        EXPECT_EQ(ValueText((*computed.Arguments())[1]), "8") << c.Name;
        // The other path sets the carry again: nothing is computed there.
        EXPECT_EQ(DescribeBlock(out.Function, 2), DescribeBlock(c.Function, 2)) << c.Name;
        // A jump table's way out for a target it does not know leaves the function: it
        // computes the carry there.
        const auto fallback = out.OnTableFallback.find("0x80000000");
        ASSERT_EQ(fallback != out.OnTableFallback.end(), c.Name == "a jump table's case") << c.Name;
        if (fallback != out.OnTableFallback.end()) {
            ASSERT_EQ(fallback->second.size(), 1u);
            EXPECT_EQ(Describe(*fallback->second[0]), "xer_1 = call PPC_UpdateCarryShiftRight");
        }
    }
    RepresentationEnvironment representations;
    const IrFunction loop = DeferredCarryUpdates::DeferCarryUpdates(ShiftBeforeALoop(), {}, representations).Function;
    EXPECT_EQ(DescribeBlock(loop, 2), DescribeBlock(ShiftBeforeALoop(), 2)) << "the loop's own block";
}

}  // namespace
// A compare into cr0 and a branch on it, then a path running `reader` and one running
// `other`, which meet at a block that compares again before it returns.
IrFunction CompareThenTwoPaths(IrInstructionPtr between, std::string test, IrInstructionPtr reader,
                               IrInstructionPtr other) {
    return Blocks({BlockOf("0x80000000", {SetCr(0, R("r9_0"), C(3)), between, Branch("0x80000010", "0x80000020", "cr0", test)}),
                   BlockOf("0x80000010", {reader, Jump("0x80000030")}),
                   BlockOf("0x80000020", {other, Jump("0x80000030")}),
                   BlockOf("0x80000030", {SetCr(0, R("r3_0"), C(0)), Return()})});
}

TEST(DeferredCarryUpdates, SetsACompareFieldOnlyOnThePathsThatMayReadIt) {
    struct Case {
        std::string Name;
        IrInstructionPtr Between;
        std::string Test;
        IrInstructionPtr Reader, Other;
        std::string Condition;  // the branch's test after the pass; empty: the function is unchanged
    };
    const std::vector<Case> cases = {
        {"a call on one path", Comment("x"), "beq", IndirectCall("ctr_0"), SetCr(0, R("r4_0"), C(0)),
         "(static_cast<int32_t>(deferred_cr0_0_0) == 3)"},
        {"a write of XER before the branch, which the field's SO must not see", Assign("xer_1", R("r5_0")), "beq",
         IndirectCall("ctr_0"), SetCr(0, R("r4_0"), C(0)), ""},
        {"a branch on SO", Comment("x"), "bso", IndirectCall("ctr_0"), SetCr(0, R("r4_0"), C(0)), ""},
        {"a reader on every path", Comment("x"), "bgt", IndirectCall("ctr_0"), IndirectCall("ctr_0"), ""},
        {"read by the branch alone", Comment("x"), "beq", SetCr(0, R("r4_0"), C(1)), SetCr(0, R("r4_0"), C(0)), ""},
        // Flag elision cannot fuse the branch with a compare whose operand is written before
        // it; the copy taken at the compare can.
        {"read by the branch alone, its operand written before it", Assign("r9_1", R("r30_0")), "ble",
         SetCr(0, R("r4_0"), C(1)), SetCr(0, R("r4_0"), C(0)), "(static_cast<int32_t>(deferred_cr0_0_0) <= 3)"},
    };
    for (const Case& c : cases) {
        const IrFunction f = CompareThenTwoPaths(c.Between, c.Test, c.Reader, c.Other);
        RepresentationEnvironment representations;
        const IrFunction out = DeferredCarryUpdates::DeferCarryUpdates(f, {}, representations).Function;
        if (c.Condition.empty()) {
            EXPECT_EQ(out.Blocks(), f.Blocks()) << c.Name;
            continue;
        }
        // The operand is copied where the compare stood; the branch tests the copy.
        const auto& first = *(*out.Blocks())[0].Instructions();
        ASSERT_EQ(first.size(), 3u) << c.Name;
        EXPECT_EQ(Describe(*first[0]), "deferred_cr0_0_0 = r9_0") << c.Name;
        const IrBranch& branch = *first[2]->As<IrBranch>();
        EXPECT_EQ(branch.Condition(), "raw") << c.Name;
        EXPECT_EQ(branch.ConditionRegister(), c.Condition) << c.Name;
        if (c.Reader->Is<IrSetCrField>()) {
            // Both paths compare again: no path computes the field.
            EXPECT_EQ(DescribeBlock(out, 1), DescribeBlock(f, 1)) << c.Name;
            EXPECT_EQ(DescribeBlock(out, 2), DescribeBlock(f, 2)) << c.Name;
            continue;
        }
        // The calling path sets the field from the copy before the call; the other compares again.
        const auto& reading = *(*out.Blocks())[1].Instructions();
        ASSERT_EQ(reading.size(), 3u) << c.Name;
        const IrSetCrField* set = reading[0]->As<IrSetCrField>();
        ASSERT_NE(set, nullptr) << c.Name;
        EXPECT_EQ(ValueText(set->Left()), "deferred_cr0_0_0") << c.Name;
        EXPECT_EQ(ValueText(set->Right()), "3") << c.Name;
        EXPECT_EQ(DescribeBlock(out, 2), DescribeBlock(f, 2)) << c.Name;
    }
}

}  // namespace recomp

namespace recomp {
namespace {

// A loop whose exit test compares into cr0 and leaves for a block that may read it (a call);
// the loop's other block compares again before its back edge. With `sharedExit` that exit
// block is entered from that other block too, so the field cannot stay pending into it.
IrFunction LoopLeavingForAReader(bool sharedExit) {
    return Blocks({BlockOf("0x80000000", {Jump("0x80000010")}),
                   BlockOf("0x80000010", {Binary("r9_1", R("r9_0"), C(1)), SetCr(0, R("r9_1"), C(0)),
                                          Branch("0x80000030", "0x80000020", "cr0", "beq")}),
                   BlockOf("0x80000020", {SetCr(0, R("r4_0"), C(1)),
                                          sharedExit ? Branch("0x80000030", "0x80000010", "cr0", "beq")
                                                     : Branch("0x80000040", "0x80000010", "cr0", "beq")}),
                   BlockOf("0x80000030", {IndirectCall("ctr_0"), Return()}),
                   BlockOf("0x80000040", {Return()})});
}

TEST(DeferredCarryUpdates, SetsAFieldAtALoopExitOnlyOnTheEdgeThatMayReadIt) {
    for (const bool shared : {true, false}) {
        const std::string name = shared ? "an exit entered from two blocks" : "an exit entered from the loop alone";
        RepresentationEnvironment representations;
        const IrFunction in = LoopLeavingForAReader(shared);
        const IrFunction out = DeferredCarryUpdates::DeferCarryUpdates(in, {}, representations).Function;
        // The exit test branches on the copy; nothing sets the field inside the loop.
        const auto& test = *(*out.Blocks())[1].Instructions();
        ASSERT_EQ(test.size(), 3u) << name;
        EXPECT_EQ(Describe(*test[1]), "deferred_cr0_0_0 = r9_1") << name;
        const IrBranch& branch = *test[2]->As<IrBranch>();
        EXPECT_EQ(branch.ConditionRegister(), "(static_cast<int32_t>(deferred_cr0_0_0) == 0)") << name;
        EXPECT_EQ(branch.FalseLabel(), "0x80000020") << name;
        const Lines reader = DescribeBlock(out, 3);
        if (!shared) {
            // The exit goes on with it pending and sets it before the call.
            EXPECT_EQ(branch.TrueLabel(), "0x80000030") << name;
            EXPECT_EQ(reader, (Lines{"set_cr_field", "indirect_call", "return"})) << name;
            EXPECT_EQ(out.Blocks()->size(), in.Blocks()->size()) << name;
            continue;
        }
        // The exit edge passes through a block of its own that sets the field from the copy.
        ASSERT_EQ(out.Blocks()->size(), in.Blocks()->size() + 2) << name;
        const IrBasicBlock& edge = (*out.Blocks())[5];
        EXPECT_EQ(branch.TrueLabel(), edge.Label()) << name;
        ASSERT_EQ(edge.Instructions()->size(), 2u) << name;
        const IrSetCrField* set = (*edge.Instructions())[0]->As<IrSetCrField>();
        ASSERT_NE(set, nullptr) << name;
        EXPECT_EQ(ValueText(set->Left()), "deferred_cr0_0_0") << name;
        EXPECT_EQ((*edge.Instructions())[1]->As<IrJump>()->TargetLabel(), "0x80000030") << name;
        EXPECT_EQ(reader, DescribeBlock(in, 3)) << name;
        // The back edge's compare is set on its own way out the same way.
        const IrBasicBlock& other = (*out.Blocks())[6];
        EXPECT_EQ((*(*out.Blocks())[2].Instructions()).back()->As<IrBranch>()->TrueLabel(), other.Label()) << name;
        EXPECT_EQ(ValueText((*other.Instructions())[0]->As<IrSetCrField>()->Left()), "deferred_cr0_1_0") << name;
    }
}

TEST(DeferredCarryUpdates, SetsAFieldBeforeTheReturnAddressACallFollows) {
    // The emitter checks a call's return against the link register's constant right before it.
    const IrFunction in = Blocks({BlockOf("0x80000000", {SetCr(0, R("r9_0"), C(3)), Branch("0x80000010", "0x80000020", "cr0", "beq")}),
                                  BlockOf("0x80000010", {Assign("lr", C(0x80000044)), Call("", "func_80001000"), Jump("0x80000030")}),
                                  BlockOf("0x80000020", {SetCr(0, R("r4_0"), C(0)), Jump("0x80000030")}),
                                  BlockOf("0x80000030", {SetCr(0, R("r3_0"), C(0)), Return()})});
    RepresentationEnvironment representations;
    const IrFunction out = DeferredCarryUpdates::DeferCarryUpdates(in, {}, representations).Function;
    const auto& calling = *(*out.Blocks())[1].Instructions();
    ASSERT_EQ(calling.size(), 4u);
    EXPECT_TRUE(calling[0]->Is<IrSetCrField>());
    EXPECT_EQ(BlockEdges::TryGetLocalFallthroughLr(calling, 2), std::optional<uint32_t>(0x80000044u));
}

// A compare into cr7 before a loop whose second block branches on it, and a loop exit that
// reads every field (a call); `readInside` puts a call inside the loop too.
IrFunction LoopTestingAFieldSetBeforeIt(bool readInside) {
    return Blocks({BlockOf("0x80000000", {SetCr(7, R("r4_0"), C(0)), Jump("0x80000010")}),
                   BlockOf("0x80000010", {SetCr(0, R("r6_0"), C(0)), Branch("0x80000040", "0x80000020", "cr0", "beq")}),
                   BlockOf("0x80000020", {readInside ? IndirectCall("ctr_0") : Comment("x"),
                                          Branch("0x80000030", "0x80000010", "cr7", "beq")}),
                   BlockOf("0x80000030", {Binary("r5_1", R("r5_0"), C(1)), Jump("0x80000010")}),
                   BlockOf("0x80000040", {IndirectCall("ctr_0"), Return()})});
}

TEST(DeferredCarryUpdates, KeepsAFieldPendingThroughALoopThatOnlyTestsIt) {
    for (const bool readInside : {false, true}) {
        const std::string name = readInside ? "a loop that reads it" : "a loop that only tests it";
        RepresentationEnvironment representations;
        const IrFunction in = LoopTestingAFieldSetBeforeIt(readInside);
        const IrFunction out = DeferredCarryUpdates::DeferCarryUpdates(in, {}, representations).Function;
        const Lines before = DescribeBlock(out, 0);
        const IrBranch& test = *(*(*out.Blocks())[2].Instructions()).back()->As<IrBranch>();
        if (readInside) {
            // Each pass would set it: the compare stays before the loop and the loop tests the field.
            EXPECT_EQ(before, DescribeBlock(in, 0)) << name;
            EXPECT_EQ(test.Condition(), "beq") << name;
            continue;
        }
        // The compare is copied where it stood, the loop tests the copy, and only the exit sets
        // the field, from the copy, before its call.
        EXPECT_EQ(before, (Lines{"deferred_cr7_0_0 = r4_0", "jump"})) << name;
        EXPECT_EQ(test.ConditionRegister(), "(static_cast<int32_t>(deferred_cr7_0_0) == 0)") << name;
        for (size_t b = 1; b <= 3; ++b) {
            for (const IrInstructionPtr& instruction : *(*out.Blocks())[b].Instructions()) {
                if (const auto* set = instruction->As<IrSetCrField>()) {
                    EXPECT_NE(set->FieldIndex(), 7) << name << b;
                }
            }
        }
        const auto& exit = *(*out.Blocks())[4].Instructions();
        ASSERT_GE(exit.size(), 2u) << name;
        const IrSetCrField* set = nullptr;
        for (const IrInstructionPtr& instruction : exit)
            if (const auto* field = instruction->As<IrSetCrField>(); field && field->FieldIndex() == 7) set = field;
        ASSERT_NE(set, nullptr) << name;
        EXPECT_EQ(ValueText(set->Left()), "deferred_cr7_0_0") << name;
    }
}

}  // namespace
}  // namespace recomp
