/*
 * Conversion to SSA form is checked both by stage and as a whole: dominators lead to immediate
 * dominators, those to dominance frontiers, and the converted function has phis and versioned
 * names. Small graphs are built by hand, and the dumped text of the result is compared with exact
 * strings or golden files. Names count as the same without regard to case or to a version suffix
 * they already carry.
 */
#include "analysis/SsaTransformer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GoldenFile.h"
#include "IrTestBuilder.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using namespace recomp::test;

std::string Lines(const IrBasicBlock& block) {
    std::string out;
    for (const IrInstructionPtr& instruction : *block.Instructions()) out += DumpInstruction(*instruction) + "\n";
    return out;
}

// Runs the use-def check on the whole result first, then returns the text of the one block asked
// for.
std::string ConvertedBlock(const IrFunction& function, size_t index) {
    SsaResult result = SsaTransformer().Convert(function);
    result.ValidateUseDef();
    return Lines((*result.Function.Blocks())[index]);
}

// Copies the frontier of each block into a vector at that block's index, so that whole frontiers
// can be compared with ==.
std::vector<std::vector<IrCfg::BlockIndex>> Lists(const DominanceFrontier& frontier) {
    std::vector<std::vector<IrCfg::BlockIndex>> lists;
    for (size_t b = 0; b < frontier.BlockCount(); ++b) lists.emplace_back(frontier.Of(b).begin(), frontier.Of(b).end());
    return lists;
}

// Versions of a name count up from 0 in the order they are created. A read with no earlier
// definition creates a version for the value on entry, so `r3 = r3 + 1` becomes r3_1 = r3_0 + 1,
// while a definition that comes first takes r3_0 itself.
TEST(SsaTransformerTest, SingleBlockVersioning) {
    struct Case {
        const char* what;
        IrFunction function;
        const char* expected;
    };
    // In the case that mixes the kinds, r1 is read but never written, so it stays r1_0, and the
    // compare prints cr0 without a version while the branch reads cr0_0. Where spellings differ,
    // Tmp turns into tmp_0 and tMp into TMP_1: a use takes the spelling of the definition it
    // reaches.
    const Case cases[] = {
        {"a read before any definition makes the entry version",
         Function({Block("E", {Binary("r3", R("r3"), C(1)), Return()})}),
         "r3_1 = add r3_0, 1\nreturn\n"},
        {"a definition first: no entry version",
         Function({Block("E", {Assign("r3", C(5)), Binary("r3", R("r3"), C(1)), Return()})}),
         "r3_0 = 5\nr3_1 = add r3_0, 1\nreturn\n"},
        {"every kind renames its uses before its definition",
         Function({Block("E", {Load("r4", "r1", 8), Store("r1", 12, R("r4")), Call("", "memset_zero_32", {R("r3")}),
                               Call("f1", "0x80001000", {R("f1"), C(2)}), SetCr(0, R("r4"), C(0)),
                               Branch("return", "E", "cr0"), Return(R("f1"))})}),
         "r4_0 = load4 [r1_0 + 8]\nstore4 [r1_0 + 12], r4_0\n = call memset_zero_32(r3_0)\n"
         "f1_1 = call 0x80001000(f1_0, 2)\ncr0 = cmp r4_0, 0\nbranch beq cr0_0 ? return : E\nreturn f1_1\n"},
        {"a raw branch condition is text, not a name",
         Function({Block("E", {Branch("return", "E", "((true) && (x))", "raw")})}),
         "branch raw ((true) && (x)) ? return : E\n"},
        {"bases that differ in case share one counter and keep their spelling",
         Function({Block("E", {Assign("tmp", C(1)), Assign("TMP", R("Tmp")), Return(R("tMp"))})}),
         "tmp_0 = 1\nTMP_1 = tmp_0\nreturn TMP_1\n"},
        {"versioned input names are renamed by their base",
         Function({Block("E", {Assign("r3_7", R("r4_2")), Return(R("r3_9"))})}),
         "r3_0 = r4_0\nreturn r3_0\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ConvertedBlock(c.function, 0), c.expected) << c.what;
}

TEST(SsaTransformerTest, BlockLocalAddressTemporariesGetVersionsButNoPhi) {
    // Each arm defines an address name of its own, and A alone also defines r5. At the join r5
    // gets a phi but the address names do not, as neither is read outside its block. The
    // upper-case spelling in B shows that such names are recognised without regard to case.
    IrFunction function = Function({
        Block("E", {Branch("A", "B")}),
        Block("A", {Binary("addr_lwz_80000004_loc", R("r3"), C(4)), Load("r5", "addr_lwz_80000004_loc", 0), Jump("J")}),
        Block("B", {Binary("ADDR_lwz_80000008_LOC", R("r3"), C(8)), Jump("J")}),
        Block("J", {Return(R("r5"))}),
    });
    SsaResult result = SsaTransformer().Convert(function);
    const auto& blocks = *result.Function.Blocks();
    EXPECT_EQ(Lines(blocks[1]), "addr_lwz_80000004_loc_0 = add r3_0, 4\nr5_0 = load4 [addr_lwz_80000004_loc_0 + 0]\njump J\n");
    EXPECT_EQ(Lines(blocks[2]), "ADDR_lwz_80000008_LOC_0 = add r3_0, 8\njump J\n");
    // Version numbers follow the order of renaming: the load in A takes 0, the entry value needed
    // on the edge from B takes 1, and the phi takes 2. An entry version is thus not always number
    // 0.
    EXPECT_EQ(Lines(blocks[3]), "r5_2 = phi [A: r5_0, B: r5_1]\nreturn r5_2\n")
        << "r5 (defined only in A) still merges with its entry version from B";
}

TEST(SsaTransformerTest, ConditionFieldsSetOnlyByComparesGetNoPhi) {
    // cr0 is set in both arms and read at the join, the shape in which a general register would
    // need a phi.
    IrFunction function = Function({
        Block("E", {Branch("A", "B", "cr1")}),
        Block("A", {SetCr(0, R("r3"), C(0)), Jump("J")}),
        Block("B", {SetCr(0, R("r4"), C(0)), Jump("J")}),
        Block("J", {Branch("return", "K", "cr0")}),
        Block("K", {Return()}),
    });
    // The join starts directly with its branch. Compares are written as plain cr0, without a
    // version, so the single name cr0_0 serves whichever arm was taken.
    EXPECT_EQ(ConvertedBlock(function, 3), "branch beq cr0_0 ? return : K\n");
}

TEST(SsaTransformerTest, EntryPhiHasSourcesOnlyFromTheBlocksBranchingBack) {
    IrFunction function = Function({
        Block("E", {Binary("r3", R("r3"), C(1)), Branch("A", "B")}),
        Block("A", {Jump("E")}),
        Block("B", {Branch("E", "X", "cr1")}),
        Block("X", {Return(R("r3"))}),
    });
    // The new r3 comes back along both edges into E, so E needs a phi. Entering the function has
    // no predecessor block, and therefore no source in the list stands for it.
    EXPECT_EQ(ConvertedBlock(function, 0), "r3_0 = phi [A: r3_1, B: r3_1]\nr3_1 = add r3_0, 1\nbranch beq cr0_0 ? A : B\n");
}

TEST(SsaTransformerTest, RefusesAFunctionWithoutBlocks) {
    try {
        // A catch block is used instead of EXPECT_THROW because kind, message and subject are all
        // inspected; FAIL covers the case where nothing is thrown.
        SsaTransformer().Convert(Function({}, "E"));
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidArgument);
        EXPECT_STREQ(error.what(), "Function must contain at least one basic block.");
        EXPECT_EQ(error.Subject(), "function");
    }
}

TEST(SsaTransformerTest, RefusesAnEntryLabelThatNamesNoBlock) {
    try {
        // The entry label is E, but the sole block is A. This gives a different error kind from
        // that of a function without blocks.
        SsaTransformer().Convert(Function({Block("A", {Return()})}, "E"));
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::MissingEntry);
    }
}

TEST(SsaTransformerTest, DominatorsImmediateDominatorsAndFrontiersOfALoop) {
    // E -> H; H -> B | X; B -> H (latch); X exit.
    IrFunction function = Function({
        Block("E", {Jump("H")}),
        Block("H", {Branch("B", "X")}),
        Block("B", {Jump("H")}),
        Block("X", {Return()}),
    });
    IrCfgPtr cfg = IrCfg::Build(function);
    SsaTransformer ssa;
    // Blocks are numbered in list order: E is 0, H 1, B 2 and X 3. The dominators must come first,
    // then the immediate dominators, then the frontier, since each step takes the result of the
    // one before.
    DominatorBits dom = ssa.ComputeDominators(*cfg);
    EXPECT_TRUE(dom.Dominates(0, 3));
    EXPECT_TRUE(dom.Dominates(1, 2));
    // H can go straight to X, so B is not on every path there.
    EXPECT_FALSE(dom.Dominates(2, 3));
    // The row of X has bits 0, 1 and 3 set, for E, H and X itself, since a block dominates itself.
    // Bit 2, for B, is clear.
    EXPECT_EQ(dom.Word(3, 0), 0b1011u);
    ImmediateDominators idoms = ssa.ComputeImmediateDominators(dom);
    // The entry has no immediate dominator; H hangs under E, and both B and X hang under H.
    EXPECT_EQ(idoms, (ImmediateDominators{kNoBlock, 0, 1, 1}));
    DominanceFrontier frontier = ssa.ComputeDominanceFrontier(*cfg, dom, idoms);
    // The back edge puts H in the frontier of B. It is also in its own frontier, because H
    // dominates B, a predecessor of H, but does not strictly dominate itself.
    EXPECT_EQ(Lists(frontier), (std::vector<std::vector<IrCfg::BlockIndex>>{{}, {1}, {1}, {}}));
}

// Two unreachable blocks that branch to each other and to a reachable join: their
// dominator rows stay full, so each one's immediate dominator is the other. The frontier
// walk from the join must still end, and reachable blocks keep the frontiers they have
// without the cycle.
TEST(SsaTransformerTest, UnreachableCycleFeedingAReachableJoinTerminates) {
    // The cycle blocks are appended last, so E, L, J and K keep the indices 0 to 3 with or without
    // them, and the two frontiers can be compared index by index.
    auto build = [](bool withCycle) {
        std::vector<IrBasicBlock> blocks = {
            Block("E", {Assign("r3", C(1)), Branch("L", "J")}),
            Block("L", {Assign("r3", C(2)), Jump("J")}),
            Block("J", {Branch("return", "K", "cr0")}),
            Block("K", {Return(R("r3"))}),
        };
        if (withCycle) {
            blocks.push_back(Block("U1", {Assign("r4", C(3)), Branch("U2", "J", "cr1")}));
            blocks.push_back(Block("U2", {Assign("r4", C(4)), Branch("U1", "J", "cr1")}));
        }
        return Function(std::move(blocks));
    };
    IrFunction function = build(true);
    IrCfgPtr cfg = IrCfg::Build(function);
    SsaTransformer ssa;
    DominatorBits dom = ssa.ComputeDominators(*cfg);
    ImmediateDominators idoms = ssa.ComputeImmediateDominators(dom);
    // Following immediate dominators from U1 goes 4, 5, 4, 5 and never reaches the entry, so a
    // walk that stops only at the root would not end.
    ASSERT_EQ(idoms[4], 5u);
    ASSERT_EQ(idoms[5], 4u) << "the scenario needs immediate dominators that point at each other";
    DominanceFrontier frontier = ssa.ComputeDominanceFrontier(*cfg, dom, idoms);

    IrFunction plain = build(false);
    IrCfgPtr plainCfg = IrCfg::Build(plain);
    DominatorBits plainDom = ssa.ComputeDominators(*plainCfg);
    DominanceFrontier plainFrontier = ssa.ComputeDominanceFrontier(*plainCfg, plainDom, ssa.ComputeImmediateDominators(plainDom));
    const auto lists = Lists(frontier), plainLists = Lists(plainFrontier);
    for (size_t b = 0; b < 4; ++b) EXPECT_EQ(lists[b], plainLists[b]) << cfg->Label(b);
    // Both cycle blocks branch to J, which has index 2 and is dominated by neither.
    EXPECT_EQ(lists[4], (std::vector<IrCfg::BlockIndex>{2}));
    EXPECT_EQ(lists[5], (std::vector<IrCfg::BlockIndex>{2}));

    // The full conversion has to cope with the same graph, and the golden text also fixes what
    // becomes of the unreachable blocks.
    SsaResult result = ssa.Convert(function);
    result.ValidateUseDef();
    ExpectGolden("analysis/ssa/unreachable_cycle.txt", DumpFunction(function) + "--- ssa ---\n" + DumpFunction(result.Function));
}

// The exact SSA text of small hand-built shapes is the contract of later stages.
TEST(SsaTransformerTest, GoldenHandBuiltShapes) {
    struct Case {
        const char* file;
        IrFunction function;
    };
    // diamond has an arm without a terminator that falls into the join. loop carries r3, r6 and
    // ctr around its back edge. self_loop_at_entry branches to its own entry block, and
    // unreachable_block gives X a predecessor that cannot be reached. case_differing_names varies
    // the case of registers and of a branch label.
    const Case cases[] = {
        {"diamond",
         Function({
             Block("E", {SetCr(0, R("r3"), C(0)), Branch("A", "B")}),
             Block("A", {Assign("r3", C(1)), Jump("J")}),
             Block("B", {Assign("r3", C(2))}),
             Block("J", {Binary("r4", R("r3"), R("r4")), Return()}),
         })},
        {"loop",
         Function({
             Block("0x80000000", {Assign("r3", C(0)), Assign("ctr", R("r4"))}),
             Block("0x80000008", {Load("r5", "r6", 0), Binary("r3", R("r3"), R("r5")), Binary("r6", R("r6"), C(4)),
                                  Binary("ctr", R("ctr"), C(1), "sub"), Branch("0x80000008", "0x8000001C", "ctr", "bdnz")}),
             Block("0x8000001C", {Return()}),
         })},
        {"self_loop_at_entry",
         Function({
             Block("0x80000000", {Binary("r3", R("r3"), C(-1)), SetCr(0, R("r3"), C(0)),
                                  Branch("0x80000000", "0x8000000C", "cr0", "bne")}),
             Block("0x8000000C", {Return(R("r3"))}),
         })},
        {"unreachable_block",
         Function({
             Block("E", {Assign("r3", C(1)), Jump("X")}),
             Block("U", {Assign("r3", R("r4")), Binary("r5_ea", R("r3"), C(4)), Jump("X")}),
             Block("X", {Return(R("r3"))}),
         })},
        {"case_differing_names",
         Function({
             Block("0x80000000", {Assign("CTR", R("r3")), Branch("0x80000010", "0X80000008", "Cr0")}),
             Block("0x80000008", {Assign("ctr", C(2)), Jump("0x80000010")}),
             Block("0x80000010", {Call("", "func_80001000", {R("Ctr")}), Return()}),
         })},
    };
    for (const Case& c : cases) {
        SsaResult result = SsaTransformer().Convert(c.function);
        result.ValidateUseDef();
        // The input dump is stored together with the SSA text, so a golden file shows the shape as
        // well as its result, and a change in either one is noticed.
        ExpectGolden(std::string("analysis/ssa/") + c.file + ".txt",
                     DumpFunction(c.function) + "--- ssa ---\n" + DumpFunction(result.Function));
    }
}

TEST(SsaTransformerTest, ResultKeepsThePreSsaBlocksInItsGraph) {
    IrFunction function = Function({Block("E", {Binary("r3", R("r3"), C(1)), Return()})});
    SsaResult result = SsaTransformer().Convert(function);
    // The graph keeps the original block list itself, so instructions reached through Cfg still
    // have their unversioned names; the renamed ones are in result.Function.
    EXPECT_EQ(result.Cfg->Blocks(), function.Blocks());
    EXPECT_EQ(result.Function.Name(), function.Name());
    EXPECT_EQ(result.Function.EntryLabel(), "E");
    EXPECT_EQ(result, result);
    EXPECT_NE(result, SsaTransformer().Convert(function)) << "graphs and block lists compare by identity";
    // rfind with position 0 tests whether the text starts with this prefix, and the rest of it is
    // left open.
    EXPECT_EQ(ToString(result).rfind("SsaResult { Function = IrFunction { Name = func_TEST", 0), 0u) << ToString(result);
}

}  // namespace
}  // namespace recomp
