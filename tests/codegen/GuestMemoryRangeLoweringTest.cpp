/*
 * Checks, by exact text, how loads and stores through one base are rewritten into accesses to a
 * single resolved range, and when such checks or loads may be made once, on entry to a loop or a
 * block. The tests build small IR blocks by hand, run one pass or one finder on them and compare
 * the rendered result, so a changed name, length or order shows up as a mismatch. The lowering
 * returns rewritten instructions, while the loop and block finders return plans that the local
 * helpers print as text. Range names come from a counter that the helpers start at zero, so
 * expected names depend on how many ranges a single call creates.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "IrPassTestSupport.h"
#include "codegen/memory_ranges/BlockRangeVersions.h"
#include "codegen/memory_ranges/CountedLoopSpans.h"
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "codegen/memory_ranges/LoopInvariantLoads.h"
#include "codegen/memory_ranges/LoopPointerSpans.h"
#include "analysis/KnownUIntConstants.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using namespace test;
using Lowering = GuestMemoryRangeLowering;
using Lines = std::vector<std::string>;

// `count` word loads v<first>.. through `base` at offsets start, start + step, ...
std::vector<IrInstructionPtr> Loads(const std::string& base, int count, int first = 0, int32_t start = 0,
                                    int32_t step = 4, int32_t size = 4) {
    // Offsets are start + i * step and names run on from `first`: Loads("r3_5", 8, 8, 32) gives v8
    // at 32 up to v15 at 60. A step equal to the size makes the loads adjacent; a larger one
    // leaves gaps, which the tests use to stretch a range without adding members.
    std::vector<IrInstructionPtr> loads;
    for (int i = 0; i < count; ++i) loads.push_back(Load(fmt::format("v{}", first + i), base, start + i * step, size));
    return loads;
}

// Runs the block-level lowering by itself, so members come out as single accesses; the pairing
// seen in the function-wide tests does not happen here.
Lines LowerBlockText(const std::vector<IrInstructionPtr>& block, int32_t minimum, bool excludeQuantized = true) {
    int32_t counter = 0;
    const IrInstructionList input = std::make_shared<const std::vector<IrInstructionPtr>>(block);
    const IrInstructionList output = Lowering::LowerBlock(input, counter, minimum, excludeQuantized, {});
    // Compares the two list pointers, not their contents. The pass hands back its input list when
    // it lowers nothing, and a rebuilt list with the same instructions would be printed in full
    // and fail the tests that expect "unchanged".
    if (output == input) return {"unchanged"};
    return Describe(output);
}

// Runs the function-wide level without the block level, so what stays ordinary here may still be
// lowered by the full pass. When no counter is given, names start at guest_range_0.
IrFunction LowerWide(const IrFunction& function, int32_t minimum, int32_t* counter = nullptr) {
    int32_t local = 0;
    return Lowering::LowerFunctionLiveInRanges(function, counter ? *counter : local, minimum, true, {});
}

// --- Block ranges ---

TEST(BlockRanges, MinimumGroupSizeAndSegmentBoundaries) {
    // Seven members are one short of the minimum of eight, so the list comes back untouched.
    EXPECT_EQ(LowerBlockText(Loads("r3_5", 7), 8), Lines{"unchanged"});

    // The resolution stands ahead of the first member and is 8 * 4 = 32 bytes long. In each access
    // the bracket is the offset inside the range, while the text after @ keeps the original base
    // and displacement; the two agree here because the range starts at 0.
    Lines eight = {"guest_range_0 = resolve r3_5+0 len 32 r"};
    for (int i = 0; i < 8; ++i) eight.push_back(fmt::format("v{} = guest_range_0[{}]/4 @r3_5{:+}", i, 4 * i, 4 * i));
    EXPECT_EQ(LowerBlockText(Loads("r3_5", 8), 8), eight);

    // A direct guest call ends the segment: two ranges.
    const Lines split = LowerBlockText(Concat({Loads("r3_5", 8), {Call("", "0x80001000")}, Loads("r3_5", 8, 8, 32)}), 8);
    // One resolution and eight loads, the call, then one resolution and eight loads: 1 + 8 + 1 + 1
    // + 8 = 19. The two sides are counted separately, so each needs its own eight members to reach
    // the minimum.
    ASSERT_EQ(split.size(), 19u);
    EXPECT_EQ(split[0], "guest_range_0 = resolve r3_5+0 len 32 r");
    EXPECT_EQ(split[9], " = call 0x80001000");
    EXPECT_EQ(split[10], "guest_range_1 = resolve r3_5+32 len 32 r");
    // The last load reads displacement 60, and its range starts at 32, so its offset in the range
    // is 60 - 32 = 28.
    EXPECT_EQ(split[18], "v15 = guest_range_1[28]/4 @r3_5+60");

    // Helpers without GPR writes or boundary flags do not.
    const Lines kept = LowerBlockText(
        Concat({Loads("r3_5", 1), {Call("f1", "PPC_Fmadd", {R("f2"), R("f3"), R("f4")}), PsqLoad("f5", "r4_1", 0, 0, "PPC_PsqLKnown_00040004")},
                Loads("r3_5", 1, 1, 4)}),
        2);
    // The range covers [0, 8) and is resolved before v0, although v1 comes after both helpers. The
    // helpers keep their places between the two members; only the accesses themselves change form.
    EXPECT_EQ(kept, (Lines{"guest_range_0 = resolve r3_5+0 len 8 r", "v0 = guest_range_0[0]/4 @r3_5+0", "f1 = call PPC_Fmadd",
                           "f5 = call PPC_PsqLKnown_00040004", "v1 = guest_range_0[4]/4 @r3_5+4"}));
}

// Loads and stores through one base form separate ranges, a read range and a write range, so their
// byte intervals have to be compared before either is lowered.
TEST(BlockRanges, LoadAndStoreGroupsAndTheirOverlap) {
    // Loads cover [0, 8), the first store [7, 11): one shared byte keeps both ordinary.
    EXPECT_EQ(LowerBlockText(Concat({Loads("r3_1", 2), {Store("r3_1", 7, R("x")), Store("r3_1", 11, R("y"))}}), 2),
              Lines{"unchanged"});
    // Moving the stores up by one byte makes the intervals [0, 8) and [8, 16). They touch without
    // sharing a byte, so both groups are lowered, and the write range is resolved at the first
    // store and not at the top of the block.
    EXPECT_EQ(LowerBlockText(Concat({Loads("r3_1", 2), {Store("r3_1", 8, R("x")), Store("r3_1", 12, R("y"))}}), 2),
              (Lines{"guest_range_0 = resolve r3_1+0 len 8 r", "v0 = guest_range_0[0]/4 @r3_1+0", "v1 = guest_range_0[4]/4 @r3_1+4",
                     "guest_range_1 = resolve r3_1+8 len 8 w", "guest_range_1[0]/4 = x @r3_1+8",
                     "guest_range_1[4]/4 = y @r3_1+12"}));
}

// The limit applies to the distance from the lowest byte to the end of the last access, not to the
// number of bytes actually read, so two distant loads are enough to reach it.
TEST(BlockRanges, SpanLimit) {
    EXPECT_EQ(LowerBlockText(Loads("r3_1", 2, 0, 0, 4096), 2), Lines{"unchanged"});  // 4,100 bytes
    // The last load ends at 4092 + 4 = 4096, which is exactly the limit and still allowed.
    EXPECT_EQ(LowerBlockText(Loads("r3_1", 2, 0, 0, 4092), 2),
              (Lines{"guest_range_0 = resolve r3_1+0 len 4096 r", "v0 = guest_range_0[0]/4 @r3_1+0",
                     "v1 = guest_range_0[4092]/4 @r3_1+4092"}));
    // Negative displacements are measured the same way.
    EXPECT_EQ(LowerBlockText(Loads("r3_1", 2, 0, -4096, 4092), 2)[0], "guest_range_0 = resolve r3_1-4096 len 4096 r");
}

// Grouping works on a base and constant offset traced back through additions, but the emitted
// resolution has to use a register that is already defined where it stands. The first member's own
// base meets that need, since that member reads it at the same place.
TEST(BlockRanges, ResolutionNamesTheFirstMembersOwnBase) {
    // Measured from r3_5, the loads lie at 16 and 0, so the range is [0, 20). The first member
    // goes through t = r3_5 + 16, so the start is written as 0 - 16 = -16 from t, and the two
    // members get offsets 16 and 0.
    EXPECT_EQ(LowerBlockText({Binary("t", R("r3_5"), C(16)), Load("a", "t", 0), Load("b", "r3_5", 0)}, 2),
              (Lines{"t = r3_5 add 16", "guest_range_0 = resolve t-16 len 20 r", "a = guest_range_0[16]/4 @t+0",
                     "b = guest_range_0[0]/4 @r3_5+0"}));
    // An architectural copy shares the identity inside a segment.
    EXPECT_EQ(LowerBlockText({Binary("r4_2", R("r3_5"), C(8)), Load("a", "r3_5", 0), Load("b", "r4_2", 0)}, 2)[1],
              "guest_range_0 = resolve r3_5+0 len 12 r");
    // A redefined register starts a new identity.
    EXPECT_EQ(LowerBlockText({Load("a", "r3_5", 0), Assign("r3_6", C(0x80001000ll)), Load("b", "r3_6", 4)}, 2),
              Lines{"unchanged"});
}

// An offset that cannot be held in 32 bits must be reported as a translator error; a wrapped value
// would make the resolution point at a different guest address.
TEST(BlockRanges, RangeStartOverflowFailsTheFunction) {
    int32_t counter = 0;
    // The first member's base lies 100 above the canonical one, whose range starts at the
    // lowest 32-bit offset: the resolution's own offset would lie below it.
    constexpr int32_t kLowest = INT32_MIN;
    // Seen from r3_5 the loads start at INT32_MIN + 100 and INT32_MIN, so the range starts at
    // INT32_MIN. Rewritten against t, which is r3_5 + 100, that start becomes INT32_MIN - 100,
    // which no 32-bit offset can express.
    const IrInstructionList list = List({Binary("t", R("r3_5"), C(100)), Load("a", "t", kLowest), Load("b", "r3_5", kLowest)});
    // The exception is caught by hand so that its kind can be examined as well as its type. FAIL
    // covers the path on which the call returns normally; without it that path would end the test
    // with nothing checked.
    try {
        Lowering::LowerBlock(list, counter, 2, true, {});
        FAIL() << "no overflow reported";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::ArithmeticOverflow);
    }
}

TEST(BlockRanges, QuantizedAccessesOnlyWhenIncluded) {
    // The second access goes through t = r3_5 + 8, so joining the two also needs the base traced
    // back to r3_5. Each counts as 8 bytes, which gives [0, 16) when quantized accesses take part.
    const std::vector<IrInstructionPtr> block = {Binary("t", R("r3_5"), C(8)), PsqLoad("f1_1", "r3_5"), PsqLoad("f2_1", "t")};
    // With the exclusion on, neither access counts as a member, so there is no group to lower even
    // at a minimum of two.
    EXPECT_EQ(LowerBlockText(block, 2, true), Lines{"unchanged"});
    EXPECT_EQ(LowerBlockText(block, 2, false),
              (Lines{"t = r3_5 add 8", "guest_range_0 = resolve r3_5+0 len 16 r", "f1_1 = psq guest_range_0[0] w0 i0 @r3_5",
                     "f2_1 = psq guest_range_0[8] w0 i0 @t"}));
}

// --- Function-wide ranges ---

TEST(FunctionRanges, EntryValueLoadsGetOneResolutionAndPairs) {
    // Eight adjacent words need one resolution of 32 bytes and four pair reads. A pair is named by
    // the offset of its first word, so the offsets go up by 8, while both original displacements
    // are kept after @.
    const IrFunction f = FunctionOf({BlockOf("0x80000000", Concat({Loads("r3_0", 8), {Return()}}))});
    EXPECT_EQ(DescribeBlock(LowerWide(f, 8), 0),
              (Lines{"guest_range_0 = resolve r3_0+0 len 32 r", "v0, v1 = guest_range_0[0] pair/4 @r3_0+0 @r3_0+4",
                     "v2, v3 = guest_range_0[8] pair/4 @r3_0+8 @r3_0+12", "v4, v5 = guest_range_0[16] pair/4 @r3_0+16 @r3_0+20",
                     "v6, v7 = guest_range_0[24] pair/4 @r3_0+24 @r3_0+28", "return"}));
}

TEST(FunctionRanges, AGprWritingHelperSplitsTheGroup) {
    // The helper's destination is not visible as an assigned value in the IR, so it counts as a
    // possible write to the base register and no range may reach across it.
    const IrFunction f = FunctionOf(
        {BlockOf("0x80000000", Concat({Loads("r3_0", 4), {Call("", "PPC_Lswi", {C(5), R("r4_0"), C(8)})}, Loads("r3_0", 4, 4, 16), {Return()}}))});
    // Each side of the helper has four members, below the minimum of eight, so the group of eight
    // that the loads would otherwise form is not used.
    EXPECT_EQ(LowerWide(f, 8), f);
    // At a minimum of two, both halves qualify by themselves. The second range starts at
    // displacement 16 and its offsets start again from 0.
    EXPECT_EQ(DescribeBlock(LowerWide(f, 2), 0),
              (Lines{"guest_range_0 = resolve r3_0+0 len 16 r", "v0, v1 = guest_range_0[0] pair/4 @r3_0+0 @r3_0+4",
                     "v2, v3 = guest_range_0[8] pair/4 @r3_0+8 @r3_0+12", " = call PPC_Lswi",
                     "guest_range_1 = resolve r3_0+16 len 16 r", "v4, v5 = guest_range_1[0] pair/4 @r3_0+16 @r3_0+20",
                     "v6, v7 = guest_range_1[8] pair/4 @r3_0+24 @r3_0+28", "return"}));
}

// A range that serves a whole function relies on its base holding one value wherever a member
// reads it. A base that is not live on entry can qualify, but only when a single definition comes
// before its members.
TEST(FunctionRanges, BasesMustBeFixedForTheWholeFunction) {
    // The same instruction object is placed in the blocks wherever p is to be defined, so using it
    // twice gives p two definitions.
    const IrInstructionPtr define = Call("p", "PPC_Cntlzw", {R("r5_0")});
    struct Case {
        const char* Name;
        std::vector<IrInstructionPtr> Block;
        bool Lowered;
    };
    // In the second case both loads already follow the first definition, yet the later one is
    // enough to rule p out: the condition covers the function and not just the stretch that holds
    // the members. In the third, one load reads p before it is defined.
    const std::vector<Case> cases = {
        {"one definition before every member", Concat({{define}, Loads("p", 2), {Return()}}), true},
        {"two definitions", Concat({{define}, Loads("p", 2), {define, Return()}}), false},
        {"a member before the definition", Concat({Loads("p", 1), {define}, Loads("p", 1, 1, 4), {Return()}}), false},
    };
    for (const Case& c : cases) {
        const IrFunction f = FunctionOf({BlockOf("0x80000000", c.Block)});
        // A result that differs from the input function stands for "something was lowered"; the
        // exact text is left to the other tests.
        EXPECT_EQ(LowerWide(f, 2) != f, c.Lowered) << c.Name;
    }
}

TEST(FunctionRanges, ASeedServesOnlyWhatItDominates) {
    // The four words are contiguous, [0, 8) in one arm and [8, 16) in the other, but neither arm
    // runs before the other. A resolution made in one would not exist on the path through the
    // other, so each arm gets its own.
    const IrFunction f = FunctionOf({
        BlockOf("0x80000000", {Branch("0x80000010", "0x80000020")}),
        BlockOf("0x80000010", Concat({Loads("r3_0", 2), {Return()}})),
        BlockOf("0x80000020", Concat({Loads("r3_0", 2, 2, 8), {Return()}})),
    });
    const IrFunction lowered = LowerWide(f, 2);
    EXPECT_EQ(DescribeBlock(lowered, 1), (Lines{"guest_range_0 = resolve r3_0+0 len 8 r",
                                                "v0, v1 = guest_range_0[0] pair/4 @r3_0+0 @r3_0+4", "return"}));
    EXPECT_EQ(DescribeBlock(lowered, 2), (Lines{"guest_range_1 = resolve r3_0+8 len 8 r",
                                                "v2, v3 = guest_range_1[0] pair/4 @r3_0+8 @r3_0+12", "return"}));
}

// A range resolved before a loop can serve a load inside it only if nothing in the loop can change
// the base or end the range's validity. The back edge matters here: what happens late in the body
// has happened before the load at its top runs again.
TEST(FunctionRanges, LoopsThatInvalidateTheBase) {
    struct Case {
        const char* Name;
        IrInstructionPtr InLoop;
        bool LoopServed;
    };
    // The load comes before the changing instruction in the block, so a check in straight-line
    // order would wrongly accept the last three cases. A write to r3_1 counts against r3_0 because
    // both are versions of one register.
    const std::vector<Case> cases = {
        {"nothing in the loop", Comment("body"), true},
        {"another version of the base register", Assign("r3_1", C(7)), false},
        {"a helper that writes a GPR", Call("", "PPC_Lswi", {C(5), R("r4_0"), C(8)}), false},
        {"a guest call", Call("", "0x80001000"), false},
    };
    for (const Case& c : cases) {
        // The entry loads lie at 0 and 8, which gives [0, 12) without the loop; the load at 16
        // extends it to [0, 20). The length of the entry block's resolution therefore tells
        // whether the loop's load was taken in.
        const IrFunction f = FunctionOf({
            BlockOf("0x80000000", Concat({Loads("r3_0", 2, 0, 0, 8), {Jump("0x80000010")}})),
            BlockOf("0x80000010", {Load("c", "r3_0", 16), c.InLoop, Branch("0x80000010", "0x80000020")}),
            BlockOf("0x80000020", {Return()}),
        });
        const IrFunction lowered = LowerWide(f, 2);
        EXPECT_EQ(DescribeBlock(lowered, 0)[0],
                  c.LoopServed ? "guest_range_0 = resolve r3_0+0 len 20 r" : "guest_range_0 = resolve r3_0+0 len 12 r")
            << c.Name;
        EXPECT_EQ(DescribeBlock(lowered, 1)[0], c.LoopServed ? "c = guest_range_0[16]/4 @r3_0+16" : "c = load/4 r3_0+16")
            << c.Name;
    }
}

// Phis have to stay at the head of their block, so a resolution for a group whose first member
// follows them goes after the last phi and not after the first non-phi instruction.
TEST(FunctionRanges, ResolutionsFollowTheBlocksPhis) {
    const IrFunction f = FunctionOf({
        BlockOf("0x80000000", {Jump("0x80000010")}),
        BlockOf("0x80000010", Concat({{Phi("x_1", {{"0x80000000", "x_0"}}), Comment("c"), Phi("y_1", {{"0x80000000", "y_0"}})},
                                      Loads("r3_0", 2),
                                      {Return()}})),
    });
    // The comment between the two phis must not be taken for the end of the phis; the resolution
    // comes after the second one.
    EXPECT_EQ(DescribeBlock(LowerWide(f, 2), 1),
              (Lines{"phi", "//", "phi", "guest_range_0 = resolve r3_0+0 len 8 r",
                     "v0, v1 = guest_range_0[0] pair/4 @r3_0+0 @r3_0+4", "return"}));
}

TEST(FunctionRanges, SpanLimitAndNearestFirst) {
    // Puts the loads and a return into a single block, so the lines returned are that block's and
    // index 0 is the resolution whenever one was made at the top.
    auto lowered = [](std::vector<IrInstructionPtr> loads) {
        return DescribeBlock(LowerWide(FunctionOf({BlockOf("0x80000000", Concat({loads, {Return()}}))}), 2), 0);
    };
    // The end would be 4096 + 4 = 4100, past the limit, so both loads stay ordinary; a range with
    // one member would be below the minimum of two.
    EXPECT_EQ(lowered(Loads("r3_0", 2, 0, 0, 4096)), (Lines{"v0 = load/4 r3_0+0", "v1 = load/4 r3_0+4096", "return"}));
    EXPECT_EQ(lowered(Loads("r3_0", 2, 0, 0, 4092))[0], "guest_range_0 = resolve r3_0+0 len 4096 r");
    // The seed at 4000 takes its nearest neighbours: 4004 and 8000 would not fit with 0.
    const Lines three = lowered({Load("a", "r3_0", 4000), Load("b", "r3_0", 0), Load("c", "r3_0", 8000), Load("d", "r3_0", 4004)});
    // From the seed at 4000, the load at 4004 is nearest. The loads at 0 and 8000 are both 4000
    // away and either would fit without the other. Taking 0 gives [0, 4008); adding 8000 as well
    // would need 8004 bytes, so that load stays ordinary.
    EXPECT_EQ(three[0], "guest_range_0 = resolve r3_0+0 len 4008 r");
    EXPECT_EQ(three[3], "c = load/4 r3_0+8000");
}

TEST(FunctionRanges, AnOverlappingStoreAnywhereKeepsTheLoadsOrdinary) {
    // The 2-byte store covers [4, 6), inside the second load's [4, 8). It runs after both loads
    // and in another block, yet it still blocks them: overlap is judged across the function, not
    // along the path.
    const IrFunction f = FunctionOf({
        BlockOf("0x80000000", Concat({Loads("r3_0", 2), {Jump("0x80000010")}})),
        BlockOf("0x80000010", {Store("r3_0", 4, R("x"), 2), Return()}),
    });
    EXPECT_EQ(LowerWide(f, 2), f);
}

// --- The pass entry ---

TEST(MemoryRangeLowering, NothingToLowerReturnsTheSameFunction) {
    // The count is one below the minimum at both levels.
    const IrFunction f = FunctionOf({BlockOf("0x80000000", Concat({Loads("r3_0", 7), {Return()}}))});
    const IrFunction lowered = Lowering::Lower(f, 8, true, true);
    EXPECT_EQ(lowered, f);
    // Also requires the same block list object, so a pass that changes nothing must not rebuild
    // the blocks along the way.
    EXPECT_EQ(lowered.Blocks().get(), f.Blocks().get());
}

// Both levels draw on one counter. Two ranges of the same name in one function would clash, so the
// block level has to continue where the function-wide level stopped.
TEST(MemoryRangeLowering, RangeNamesRunOnAcrossBothLevels) {
    const IrInstructionPtr define = Call("p", "PPC_Cntlzw", {R("r5_0")});
    // p is defined in both blocks, which rules it out for the function-wide level but not inside a
    // block. So r3_0 takes guest_range_0 first, and p's two groups take 1 and 2 at the block
    // level. Their loads come out as pairs too, although lowering a block by itself leaves them
    // single.
    const IrFunction f = FunctionOf({
        BlockOf("0x80000000", Concat({Loads("r3_0", 2), {define}, Loads("p", 2, 2), {Jump("0x80000010")}})),
        BlockOf("0x80000010", Concat({{define}, Loads("p", 2, 4, 8), {Return()}})),
    });
    const IrFunction lowered = Lowering::Lower(f, 2, true, true);
    EXPECT_EQ(lowered.Name(), f.Name());
    EXPECT_EQ(lowered.EntryLabel(), f.EntryLabel());
    EXPECT_EQ(DescribeBlock(lowered, 0),
              (Lines{"guest_range_0 = resolve r3_0+0 len 8 r", "v0, v1 = guest_range_0[0] pair/4 @r3_0+0 @r3_0+4", "p = call PPC_Cntlzw",
                     "guest_range_1 = resolve p+0 len 8 r", "v2, v3 = guest_range_1[0] pair/4 @p+0 @p+4", "jump"}));
    EXPECT_EQ(DescribeBlock(lowered, 1),
              (Lines{"p = call PPC_Cntlzw", "guest_range_2 = resolve p+8 len 8 r", "v4, v5 = guest_range_2[0] pair/4 @p+8 @p+12",
                     "return"}));
}

TEST(MemoryRangeLowering, QuantizedAccessesJoinBlockRangesOnlyWhenAsked) {
    // The accesses lie at 0 and 8 from r3_0, the second through t. The last argument decides
    // whether they may be grouped; the resolution is looked up at index 1 because the addition
    // that defines t comes first.
    const IrFunction f = FunctionOf({BlockOf(
        "0x80000000", {Binary("t", R("r3_0"), C(8)), PsqLoad("f1_1", "r3_0"), PsqLoad("f2_1", "t"), Return()})});
    EXPECT_EQ(Lowering::Lower(f, 2, true, true), f);
    EXPECT_EQ(DescribeBlock(Lowering::Lower(f, 2, true, false), 0)[1], "guest_range_0 = resolve r3_0+0 len 16 r");
}

// --- Counted loops ---

// The plan of a one-block loop at 0x80000100 (the body, then the count's decrement and a
// bdnz back to the block) as "counter; pointer step [first,end) ...; covered
// instruction:pointer+offset ...", or "none".
std::string CountedLoopPlan(std::vector<IrInstructionPtr> body, std::string target = "0x80000100") {
    // The decrement and the branch are added here so that a case gives just the work of the loop.
    // With another `target`, the bdnz no longer leads back to the block and the same body stops
    // being a loop.
    body.push_back(Binary("ctr_2", R("ctr_1"), C(-1)));
    body.push_back(Branch(target, "0x80000140", "ctr_2", "bdnz"));
    const std::optional<CountedLoopSpan> span =
        CountedLoopSpans::Find(BlockOf("0x80000100", std::move(body)), RepresentationEnvironment{});
    if (!span) return "none";
    // Pointers are printed under the name they have on entry to the block. The interval is what
    // one pass touches, measured from the pointer's value as that pass begins, and the step is how
    // far one pass moves it.
    std::string text = span->Counter + ";";
    for (const CountedLoopPointer& p : span->Pointers)
        text += fmt::format(" {} {:+} [{},{})", p.EntryName, p.Step, p.First, p.End);
    text += "; covered";
    // Covered runs parallel to the block's instructions and is empty where the check does not
    // serve one. Pointer is an index into Pointers, and Offset counts from that pointer's First
    // and not from the pointer: a load at 4 in a span [4, 8) prints as +0.
    for (size_t i = 0; i < span->Covered.size(); ++i)
        if (const auto& access = span->Covered[i]) text += fmt::format(" {}:{}+{}", i, access->Pointer, access->Offset);
    return text;
}

TEST(CountedLoopSpans, PointersMovedByConstantsAndTheAccessesTheirCheckCovers) {
    // In the copy case t + 4 is r3_1 + 8, r6_2 - 4 is r3_1 + 16 - 4 = 12, and the byte at r3_2 is
    // r3_1 + 16, which gives [8, 17) and offsets 0, 4 and 8. In the case of the pointer that never
    // moves, the 8-byte load is not covered and does not widen the span, so it stays [12, 16). A
    // refused case gives up the whole loop, even where another access would have qualified.
    const struct {
        const char* Name;
        std::vector<IrInstructionPtr> Body;
        const char* Plan;
    } cases[] = {
        {"two pointers, forwards and backwards",
         {Load("r5_2", "r3_1", 4), Binary("r3_2", R("r3_1"), C(8)), Store("r4_1", -2, R("r5_2"), 2),
          Binary("r4_2", R("r4_1"), C(-2))},
         "ctr_1; r3_1 +8 [4,8) r4_1 -2 [-2,0); covered 0:0+0 2:1+0"},
        {"through a copy and a sum of the pointer, after it moved",
         {Binary("t", R("r3_1"), C(4)), Binary("r3_2", R("r3_1"), C(16)), Load("r5_2", "t", 4),
          Assign("r6_2", R("r3_2")), Store("r6_2", -4, R("r5_2")), Load("r7_2", "r3_2", 0, 1)},
         "ctr_1; r3_1 +16 [8,17); covered 2:0+0 4:0+4 5:0+8"},
        {"a pointer that never moves", {Load("r5_2", "r7_0", 12), Load("r6_2", "r7_0", 0, 8)},
         "ctr_1; r7_0 +0 [12,16); covered 0:0+0"},
        {"a base that holds the previous pass's value", {Load("r5_2", "r6_1", 0), Binary("r6_2", R("r3_1"), C(4))},
         "none"},
        {"a pointer loaded from memory", {Load("r3_2", "r3_1", 0), Load("r5_2", "r3_2", 4)}, "none"},
        {"a pointer stepped by a register", {Load("r5_2", "r3_1", 0), Binary("r3_2", R("r3_1"), R("r4_0"))}, "none"},
        {"a call", {Load("r5_2", "r3_1", 0), Call("r6_2", "PPC_Cntlzw", {R("r5_2")})}, "none"},
        {"a floating-point load", {Load("r5_2", "r3_1", 0), Load("f1_2", "r3_1", 8, 8)}, "none"},
        {"the count written again", {Load("r5_2", "r3_1", 0), Assign("ctr_1", R("r5_2"))}, "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(CountedLoopPlan(c.Body), c.Plan) << c.Name;
    // Only a bdnz back to the block itself is a whole loop.
    EXPECT_EQ(CountedLoopPlan({Load("r5_2", "r3_1", 0)}, "0x80000200"), "none");
}

// The plan of a function whose entry sets r3_1 to 0x800057A8 (and r9_1 to the hardware
// window) and enters a loop of two blocks, 0x80000100 (`header`) and 0x80000140 (`latch`,
// back to the header while cr0 says so), left for 0x80000180; `outer` is put between the
// entry and the loop, with its own back edge from the loop's exit when given. As text: each
// value "address/size[f]: its loads, where it is read on entry", or "none".
std::string LoopLoadsPlan(std::vector<IrInstructionPtr> header, std::vector<IrInstructionPtr> latch,
                          std::vector<IrInstructionPtr> entry = {}, std::optional<std::vector<IrInstructionPtr>> outer = {}) {
    // The base is built from two constants, so a load through r3_1 counts as having a known
    // address only if the constant analysis follows the addition: 0x80000000 + 0x57A8. r9_1 is
    // just as constant but lies in the hardware window.
    std::vector<IrInstructionPtr> first = {Assign("r10_1", C(0x80000000ll)), Binary("r3_1", R("r10_1"), C(0x57A8)),
                                           Assign("r9_1", C(0xCC008000ll))};
    // Extra entry instructions go before the jump, so a case can define further bases, or define
    // one twice, ahead of the loop.
    first.insert(first.end(), entry.begin(), entry.end());
    first.push_back(Jump(outer ? "0x800000C0" : "0x80000100"));
    header.push_back(Jump("0x80000140"));
    latch.push_back(Branch("0x80000100", "0x80000180"));
    std::vector<IrBasicBlock> blocks = {BlockOf("0x80000000", std::move(first))};
    // Without an outer loop the entry block jumps straight to the inner header, so values read on
    // entry are placed at the end of 0x80000000. With one, 0x800000C0 becomes the block just
    // before the inner loop, and the place of a read shows which loop it was moved out of.
    if (outer) {
        outer->push_back(Jump("0x80000100"));
        blocks.push_back(BlockOf("0x800000C0", std::move(*outer)));
    }
    blocks.push_back(BlockOf("0x80000100", std::move(header)));
    blocks.push_back(BlockOf("0x80000140", std::move(latch)));
    // The optional still holds a value after its vector was moved out, so these tests still tell
    // the two shapes apart. With an outer loop the inner exit doubles as the outer latch,
    // branching on cr1 to keep it apart from the inner loop's own condition.
    if (outer) blocks.push_back(BlockOf("0x80000180", {Branch("0x800000C0", "0x800001C0", "cr1")}));
    else blocks.push_back(BlockOf("0x80000180", {Return()}));
    if (outer) blocks.push_back(BlockOf("0x800001C0", {Return()}));
    const IrFunction function = FunctionOf(std::move(blocks));
    // The plan refers to instructions by address, so the lookups below must walk this same
    // function, and it has to stay alive as long as the plan is used.
    const LoopInvariantLoadPlan plan = LoopInvariantLoads::Find(
        function, KnownUIntConstantBuilder::BuildKnownUIntConstants(function), RepresentationEnvironment{});
    if (plan.Empty()) return "none";
    std::string text;
    // FPSCR for the sequences: the blocks that take each local, and where it is read.
    for (size_t v = 0; v < plan.FpscrLocals.size(); ++v) {
        // Blocks are listed in function order and not in the order of the plan's map, which keeps
        // the text stable.
        text += "fpscr:";
        for (const IrBasicBlock& block : *function.Blocks())
            if (auto found = plan.FpscrOfBlock.find(block.Label()); found != plan.FpscrOfBlock.end() && found->second == v)
                text += " " + block.Label();
        text += " at";
        for (const auto& [label, values] : plan.FpscrAtEnd)
            if (std::find(values.begin(), values.end(), v) != values.end()) text += " " + label;
        // The separator follows each FPSCR entry even when nothing comes after it, which is why
        // some expected strings end in "; ".
        text += "; ";
    }
    for (size_t v = 0; v < plan.Loads.size(); ++v) {
        const LoopInvariantLoad& load = plan.Loads[v];
        // The suffix f marks a floating-point value. An integer and a float load of the same 4
        // bytes are separate values, since the local that holds each has a different type.
        text += fmt::format("{}{:08X}/{}{}:", v == 0 ? "" : "; ", load.Address, load.SizeBytes, load.IsFloat ? "f" : "");
        for (const IrBasicBlock& block : *function.Blocks())
            for (const IrInstructionPtr& instruction : *block.Instructions())
                if (auto read = plan.Reads.find(instruction.get()); read != plan.Reads.end() && read->second == v)
                    text += " " + instruction->As<IrLoad>()->Destination();
        text += " at";
        for (const auto& [label, values] : plan.ReadAtEnd)
            if (std::find(values.begin(), values.end(), v) != values.end()) text += " " + label;
    }
    // Ranges read on entry: "range base+offset len N: its words, the loads they serve, where
    // it is resolved on entry, the resolution it stands in for".
    for (size_t r = 0; r < plan.Ranges.size(); ++r) {
        const LoopInvariantRange& range = plan.Ranges[r];
        text += fmt::format("{}{} {}{:+} len {}:", text.empty() ? "" : "; ", range.Local, range.Base, range.Offset, range.Length);
        // A word's local is the range's local, one separator character and a tag, so cutting off
        // the prefix leaves tags such as w4 or h0, whose number is the offset within the range.
        for (const LoopRangeWord& word : range.Words) text += " " + word.Local.substr(range.Local.size() + 1);
        text += " by";
        for (const IrBasicBlock& block : *function.Blocks())
            for (const IrInstructionPtr& instruction : *block.Instructions()) {
                // Skips instructions that the plan does not serve or that belong to another range;
                // what is left is a resolved load or a resolved pair, and a pair prints both
                // destinations joined by +.
                if (auto read = plan.RangeReads.find(instruction.get()); read == plan.RangeReads.end() || read->second != r)
                    continue;
                if (const auto* load = instruction->As<IrResolvedLoad>()) text += " " + load->Destination();
                else if (const auto* pair = instruction->As<IrResolvedLoadPair>())
                    text += " " + pair->FirstDestination() + "+" + pair->SecondDestination();
            }
        text += " at";
        for (const auto& [label, ranges] : plan.RangesAtEnd)
            if (std::find(ranges.begin(), ranges.end(), r) != ranges.end()) text += " " + label;
        // Names the resolution inside the loop that the entry's version replaces, to tie the plan
        // back to the lowering's own range.
        for (const IrBasicBlock& block : *function.Blocks())
            for (const IrInstructionPtr& instruction : *block.Instructions())
                if (auto found = plan.RangeOfResolution.find(instruction.get()); found != plan.RangeOfResolution.end() && found->second == r)
                    text += " for " + instruction->As<IrResolveGuestMemoryRange>()->Destination();
    }
    return text;
}

// The instructions with their runs of accesses lowered to ranges, as the pipeline leaves a
// block for the body emitter.
std::vector<IrInstructionPtr> Lowered(std::vector<IrInstructionPtr> instructions) {
    // The counter starts at zero on each call, so a block with several groups has to be lowered in
    // one call; separate calls would give two of its ranges the same name. With a minimum of two,
    // a lone access stays an ordinary load.
    int32_t counter = 0;
    return *Lowering::LowerBlock(std::make_shared<const std::vector<IrInstructionPtr>>(std::move(instructions)), counter, 2,
                                 true, {});
}

TEST(LoopInvariantLoads, KnownAddressesLoadedInLoopsThatWriteNoMemoryAndFpscrInLoopsThatKeepItsControls) {
    // Passes the destination register as the helper's third operand too, so the result also reads
    // its own previous value.
    const auto add = [](const char* d, const char* a, const char* b) { return Call(d, "PPC_Fadd", {R(a), R(b), R(d)}); };
    // Two results are decided separately. Loads leave a loop only if it writes no memory and makes
    // no call that might, while FPSCR can be held through a store and is given up when the loop
    // changes it. Loads of one address and kind share a value, so f11_2 and f13_2 both read
    // 800057A8. With a storing outer loop the load goes no further out than 0x800000C0, but FPSCR
    // is taken at 0x80000000 and held in all four blocks of the outer loop.
    const struct {
        const char* Name;
        std::string Plan;
        const char* Expected;
    } cases[] = {
        {"a single and a word through a known base, float arithmetic and integer work between",
         LoopLoadsPlan({Load("f11_2", "r3_1", 0), add("f12_2", "f12_1", "f11_2"), Binary("r5_2", R("r5_1"), C(1))},
                       {Load("f0_2", "r3_1", 4, 8), Load("r6_2", "r3_1", 8), Load("f13_2", "r3_1", 0)}),
         "fpscr: 0x80000100 0x80000140 at 0x80000000; "
         "800057A8/4f: f11_2 f13_2 at 0x80000000; 800057AC/8f: f0_2 at 0x80000000; 800057B0/4: r6_2 at 0x80000000"},
        {"a store in the loop", LoopLoadsPlan({Load("f11_2", "r3_1", 0)}, {Store("r4_1", 0, R("r5_1"))}), "none"},
        {"a store in a loop of double operations: FPSCR only",
         LoopLoadsPlan({Load("f11_2", "r3_1", 0), add("f12_2", "f12_1", "f11_2")}, {Store("r4_1", 0, R("r5_1"))}),
         "fpscr: 0x80000100 0x80000140 at 0x80000000; "},
        {"an FPSCR move in a loop of double operations",
         LoopLoadsPlan({add("f12_2", "f12_1", "f11_2")}, {Call("", "PPC_Mtfsfi", {C(7), C(1)})}), "none"},
        {"a guest call in the loop", LoopLoadsPlan({Load("f11_2", "r3_1", 0)}, {Call("", "0x80001000")}), "none"},
        {"carry updates and reads: register arithmetic",
         LoopLoadsPlan({Load("f11_2", "r3_1", 0)},
                       {Call("xer_1", "PPC_UpdateCarrySub", {R("r5_1"), R("r6_1")}), Call("r7_ca", "PPC_GetCarry")}),
         "800057A8/4f: f11_2 at 0x80000000"},
        {"a helper that is not register arithmetic",
         LoopLoadsPlan({Load("f11_2", "r3_1", 0)}, {Call("", "PPC_Dcbz", {R("r4_1")})}), "none"},
        {"a base the loop moves", LoopLoadsPlan({Load("f11_2", "r4_1", 0), Binary("r4_1", R("r4_1"), C(4))}, {}), "none"},
        {"a base written twice",
         LoopLoadsPlan({Load("f11_2", "r7_1", 0)}, {}, {Assign("r7_1", C(0x80001000ll)), Assign("r7_1", C(0x80002000ll))}),
         "none"},
        {"the hardware window", LoopLoadsPlan({Load("r5_2", "r9_1", 0)}, {}), "none"},
        {"an outer loop that stores: loads read on entering the inner one, FPSCR on entering the outer one",
         LoopLoadsPlan({Load("f11_2", "r3_1", 0), add("f12_2", "f12_1", "f11_2")}, {}, {},
                       std::vector<IrInstructionPtr>{Store("r4_1", 0, R("r5_1"))}),
         "fpscr: 0x800000C0 0x80000100 0x80000140 0x80000180 at 0x80000000; 800057A8/4f: f11_2 at 0x800000C0"},
        {"an outer loop that writes no memory: read on entering it",
         LoopLoadsPlan({Load("f11_2", "r3_1", 0)}, {}, {}, std::vector<IrInstructionPtr>{Load("r6_2", "r3_1", 0)}),
         "800057A8/4: r6_2 at 0x80000000; 800057A8/4f: f11_2 at 0x80000000"},
    };
    // The plans were already computed while the table was built, so this loop only compares text;
    // a failure inside a finder would show up before the first comparison.
    for (const auto& c : cases) EXPECT_EQ(c.Plan, c.Expected) << c.Name;

    // A loop the function begins with has an entry no block's end can read for it.
    const IrFunction atEntry = FunctionOf({BlockOf("0x80000000", {Assign("r3_1", C(0x80001000ll)), Jump("0x80000040")}),
                                           BlockOf("0x80000040", {Load("f1_2", "r3_1", 0), Branch("0x80000000", "0x80000080")}),
                                           BlockOf("0x80000080", {Return()})});
    // The base is a constant and the loop neither stores nor calls, so its entry is what decides
    // here: the header is the function's first block, with no block before it.
    EXPECT_TRUE(LoopInvariantLoads::Find(atEntry, KnownUIntConstantBuilder::BuildKnownUIntConstants(atEntry),
                                         RepresentationEnvironment{})
                    .Empty());
}

TEST(LoopInvariantLoads, RangesThroughABaseTheLoopLeavesAloneInLoopsThatWriteNoMemory) {
    // Joins the value from the entry block with the one from the latch 0x80000140, the two ways
    // into the header when there is no outer loop.
    const auto joined = [](const char* to, const char* first, const char* second) {
        return Phi(to, {{"0x80000000", first}, {"0x80000140", second}});
    };
    // The base need not be a known address here, just unchanged by the loop. In the first case
    // r4_1 moves by 16 each pass, so its range stays in the loop while r3_1's leaves. The phi of
    // r3_1 and itself carries the same value round, whereas r4_3 gains 32. Words are tagged from
    // the range's start: loads at 8 and 12 give r3_2+8 with w0 and w4. Halfwords at 0 and 4 and a
    // byte at 6 end at 7.
    const struct {
        const char* Name;
        std::string Plan;
        const char* Expected;
    } cases[] = {
        {"a record read every pass beside one the loop walks, carry updates between",
         LoopLoadsPlan(Lowered(Concat({Loads("r3_1", 3), Loads("r4_1", 2, 3)})),
                       {Call("xer_1", "PPC_UpdateCarrySub", {R("v0"), R("v3")}), Call("r5_ca", "PPC_GetCarry"),
                        Binary("r4_1", R("r4_1"), C(16))}),
         "loop_range0 r3_1+0 len 12: w0 w4 w8 by v0 v1 v2 at 0x80000000 for guest_range_0"},
        {"halfwords and bytes", LoopLoadsPlan(Lowered(Concat({Loads("r3_1", 2, 0, 0, 4, 2), Loads("r3_1", 1, 2, 6, 4, 1)})), {}),
         "loop_range0 r3_1+0 len 7: h0 h4 b6 by v0 v1 v2 at 0x80000000 for guest_range_0"},
        {"a phi of the base's own versions",
         LoopLoadsPlan(Lowered(Concat({{joined("r3_2", "r3_1", "r3_2")}, Loads("r3_2", 2, 0, 8)})), {}),
         "loop_range0 r3_2+8 len 8: w0 w4 by v0 v1 at 0x80000000 for guest_range_0"},
        {"the base the loop moves, through a phi",
         LoopLoadsPlan(Lowered(Concat({{joined("r4_3", "r4_1", "r4_2")}, Loads("r4_3", 2)})), {Binary("r4_2", R("r4_3"), C(32))}),
         "none"},
        {"a store in the loop", LoopLoadsPlan(Lowered(Loads("r3_1", 2)), {Store("r6_1", 0, R("v0"))}), "none"},
        {"a guest call in the loop", LoopLoadsPlan(Lowered(Loads("r3_1", 2)), {Call("", "0x80001000")}), "none"},
        {"a single access: no range", LoopLoadsPlan(Lowered(Loads("r6_1", 1)), {}), "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Plan, c.Expected) << c.Name;
}

// A loop of the shape a compiler gives a counted loop whose body branches on a value it
// tested before the loop: the header 0x80000100 (work, then a branch on cr0) to 0x80000140
// (the first arm: decrement, bdz out to 0x800001C0) or 0x80000180 (the second arm:
// decrement, bdnz back), the first arm falling back to the header. Each arm's body comes
// before its decrement. As text: "pointer step [first,end) ...; covered N; checked at
// labels", or "none".
struct TwoArmLoop {
    // Work placed before each block's own ending; the decrements, branches and the count's phi are
    // added when the function is built. Phis for pointers belong at the front of Header, where
    // they follow that phi directly.
    std::vector<IrInstructionPtr> Header, First, Second;
    // Anything other than "bdz" gives the first arm an ordinary branch on cr1. It still decrements
    // the count, but leaving no longer depends on it, so a pass could begin with the count used
    // up.
    const char* FirstCount = "bdz";
    std::vector<IrInstructionPtr> Entry = {};
};

std::string LoopSpanPlan(TwoArmLoop loop) {
    // The count is 1024 on entry. The loop is taken by value because the decrements and branches
    // are appended to its own vectors.
    std::vector<IrInstructionPtr> entry = {Assign("ctr_1", C(1024))};
    entry.insert(entry.end(), loop.Entry.begin(), loop.Entry.end());
    entry.push_back(Jump("0x80000100"));
    // Each arm writes its own version of the count, ctr_4 or ctr_5, and this phi joins them with
    // the entry value. Both arms then subtract 1 from ctr_3, so a pass costs one count whichever
    // way it goes.
    std::vector<IrInstructionPtr> header = {Phi("ctr_3", {{"0x80000000", "ctr_1"}, {"0x80000140", "ctr_4"}, {"0x80000180", "ctr_5"}})};
    header.insert(header.end(), loop.Header.begin(), loop.Header.end());
    header.push_back(Branch("0x80000140", "0x80000180"));
    loop.First.push_back(Binary("ctr_4", R("ctr_3"), C(-1)));
    // The bdz is taken to leave the loop and falls through to the header, the reverse of the
    // second arm's bdnz, so both arms stop when the count reaches zero. The string is wrapped in a
    // string_view so that characters are compared and not pointers.
    if (std::string_view(loop.FirstCount) == "bdz") loop.First.push_back(Branch("0x800001C0", "0x80000100", "ctr_4", "bdz"));
    else loop.First.push_back(Branch("0x80000100", "0x800001C0", "cr1"));
    loop.Second.push_back(Binary("ctr_5", R("ctr_3"), C(-1)));
    loop.Second.push_back(Branch("0x80000100", "0x800001C0", "ctr_5", "bdnz"));
    const IrFunction function = FunctionOf({BlockOf("0x80000000", std::move(entry)), BlockOf("0x80000100", std::move(header)),
                                            BlockOf("0x80000140", std::move(loop.First)),
                                            BlockOf("0x80000180", std::move(loop.Second)), BlockOf("0x800001C0", {Return()})});
    const LoopPointerSpanPlan plan = LoopPointerSpans::Find(function);
    if (plan.Empty()) return "none";
    std::string text;
    for (const LoopPointerSpan& span : plan.Spans) {
        // Names are printed without a version, since the pointer has several versions across the
        // blocks; each pointer ends in a space, which is why the expected text has one before the
        // semicolon.
        for (const CountedLoopPointer& p : span.Pointers) text += fmt::format("{} {:+} [{},{}) ", p.EntryName, p.Step, p.First, p.End);
        text += fmt::format("; covered {}; checked at", plan.Covered.size());
        for (const auto& [label, spans] : plan.CheckAtEnd) text += " " + label;
    }
    return text;
}

TEST(LoopPointerSpans, CountedLoopsOfSeveralBlocksWhosePassesMoveEachPointerByOneStep) {
    // The pointer's update as lfdu writes it: the address, the load, the register.
    auto step = [](const char* from, const char* address, const char* to, int32_t by) {
        // The access happens at the moved address, so it lies a full step beyond the pointer's
        // value at the start of the pass: a step of 8 with an 8-byte load gives [8, 16).
        return std::vector<IrInstructionPtr>{Binary(address, R(from), C(by)), Load(fmt::format("f11_{}", address), address, 0, 8),
                                             Assign(to, R(address))};
    };
    auto phi = [](const char* to, const char* first, const char* second) {
        // Merges the entry value r8_1 with the version each arm leaves behind, so the finder must
        // see that both versions are r8_3 plus the same constant.
        return Phi(to, {{"0x80000000", "r8_1"}, {"0x80000140", first}, {"0x80000180", second}});
    };
    // A check made before the loop must hold for any mix of arms, so the span is the union over
    // both. In the second case the store covers [-4, 0), the stepped loads [16, 24) and the load
    // at r8_4 + 4 covers [20, 24), which together give [-4, 24) and four covered accesses. Arms
    // that step by 8 and 16 leave no single step, so the pointer's position after n passes would
    // depend on the path.
    const struct {
        const char* Name;
        TwoArmLoop Loop;
        const char* Expected;
    } cases[] = {
        {"both arms move the pointer by 8, a fixed pointer read beside it",
         {{phi("r8_3", "r8_4", "r8_5"), Binary("r9_2", R("r9_1"), C(1))}, Concat({step("r8_3", "a_1", "r8_4", 8), {Load("r6_2", "r3_1", 4)}}),
          step("r8_3", "a_2", "r8_5", 8)},
         "r8 +8 [8,16) r3 +0 [4,8) ; covered 3; checked at 0x80000000"},
        {"a store through the pointer before its update, a load at an offset after it",
         {{phi("r8_3", "r8_4", "r8_5")},
          Concat({{Store("r8_3", -4, R("r9_1"))}, step("r8_3", "a_1", "r8_4", 16), {Load("r6_2", "r8_4", 4)}}),
          step("r8_3", "a_2", "r8_5", 16)},
         "r8 +16 [-4,24) ; covered 4; checked at 0x80000000"},
        {"the arms move the pointer by different steps",
         {{phi("r8_3", "r8_4", "r8_5")}, step("r8_3", "a_1", "r8_4", 8), step("r8_3", "a_2", "r8_5", 16)}, "none"},
        {"the pointer loaded from memory in one arm",
         {{phi("r8_3", "r8_4", "r8_5")}, {Load("r8_4", "r8_3", 0)}, step("r8_3", "a_2", "r8_5", 8)}, "none"},
        {"the first arm does not leave the loop when the count reaches zero",
         {{phi("r8_3", "r8_4", "r8_5")}, step("r8_3", "a_1", "r8_4", 8), step("r8_3", "a_2", "r8_5", 8), "bne"},
         "none"},
        {"the count written by other arithmetic",
         {{phi("r8_3", "r8_4", "r8_5"), Binary("ctr_2", R("ctr_3"), C(-2))}, step("r8_3", "a_1", "r8_4", 8),
          step("r8_3", "a_2", "r8_5", 8)},
         "none"},
        {"a guest call in an arm",
         {{phi("r8_3", "r8_4", "r8_5")}, Concat({step("r8_3", "a_1", "r8_4", 8), {Call("", "0x80001000")}}),
          step("r8_3", "a_2", "r8_5", 8)},
         "none"},
        {"double arithmetic between the accesses",
         {{phi("r8_3", "r8_4", "r8_5")},
          Concat({step("r8_3", "a_1", "r8_4", 8), {Call("f12_2", "PPC_Fadd", {R("f12_1"), R("f11_a_1"), R("f12_1")})}}),
          step("r8_3", "a_2", "r8_5", 8)},
         "r8 +8 [8,16) ; covered 2; checked at 0x80000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoopSpanPlan(c.Loop), c.Expected) << c.Name;
}

// A one-block loop at 0x80000100 counted in r28 (entered with r28_1, r4_1), its body then
// its branch back, as "r28/k: pointer step [first,end) ...; covered N", or "none".
std::string GeneralCountPlan(std::vector<IrInstructionPtr> body, IrInstructionPtr branch) {
    // The loop carries two values round, the count in r28 and the pointer in r4. A body has to end
    // with versions r28_9 and r4_9, as those are what the back edge feeds into these phis.
    std::vector<IrInstructionPtr> header = {Phi("r28_3", {{"0x80000000", "r28_1"}, {"0x80000100", "r28_9"}}),
                                            Phi("r4_3", {{"0x80000000", "r4_1"}, {"0x80000100", "r4_9"}})};
    header.insert(header.end(), body.begin(), body.end());
    header.push_back(std::move(branch));
    // The entry count of 6 comes down to exactly zero in steps of one or of two, which a test for
    // zero needs in order to end the loop.
    const IrFunction function = FunctionOf({BlockOf("0x80000000", {Assign("r28_1", C(6)), Jump("0x80000100")}),
                                            BlockOf("0x80000100", std::move(header)), BlockOf("0x800001C0", {Return()})});
    const LoopPointerSpanPlan plan = LoopPointerSpans::Find(function);
    if (plan.Empty()) return "none";
    const LoopPointerSpan& span = plan.Spans.front();
    // CountStep is how much a whole pass takes off the count, and not the size of one decrement.
    std::string text = fmt::format("{}/{}:", span.Counter, span.CountStep);
    for (const CountedLoopPointer& p : span.Pointers) text += fmt::format(" {} {:+} [{},{})", p.EntryName, p.Step, p.First, p.End);
    return text + fmt::format("; covered {}", plan.Covered.size());
}

TEST(LoopPointerSpans, LoopsCountedDownToZeroInAGeneralRegister) {
    // Two passes of the guest's body per pass of the loop, as a compiler unrolls a loop
    // whose calls keep it from ctr: the count goes down once in each, the second with the
    // compare its branch tests.
    const auto twice = [](IrInstructionPtr compare, bool early = false) {
        // The pointer goes up 32 twice and the count down 1 twice, once through a copy, so a pass
        // moves r4 by 64 and r28 by 2. The load at r4_5 + 4 is r4_3 + 36 and ends at 40, which
        // with the two loads at the start gives [0, 40).
        std::vector<IrInstructionPtr> body = {Binary("r4_5", R("r4_3"), C(32)), Binary("r28_5", R("r28_3"), C(-1)),
                                              Load("r10_2", "r4_5", 4), Assign("r28_src_1", R("r28_5")),
                                              Binary("r28_9", R("r28_src_1"), C(-1)), Binary("r4_9", R("r4_5"), C(32))};
        // Position 5 is just after r28_9 is computed. The early position 2 is just after r28_5, so
        // there the compare can only use the count as it was halfway through the pass.
        body.insert(body.begin() + (early ? 2 : 5), std::move(compare));
        // The pair of loads through r4_3 is lowered first and becomes one resolution. That
        // resolution and the load of r10_2 are the two covered items.
        return Concat({Lowered(Loads("r4_3", 2)), body});
    };
    const auto back = [](const char* kind = "bne", const char* field = "cr0_1") {
        // For beq the targets are swapped: the taken branch leaves and the fall-through goes back,
        // which is the same loop as bne with the test turned round.
        return std::string_view(kind) == "beq" ? Branch("0x800001C0", "0x80000100", field, kind)
                                               : Branch("0x80000100", "0x800001C0", field, kind);
    };
    // The number of passes is known only if the branch tests the final count for equality with
    // zero, through the field that compare set. The refused cases break one link each: the
    // constant, the version compared, the field as last written, the field read, the kind of test,
    // the direction of counting, or a count that does not come from arithmetic.
    const struct {
        const char* Name;
        std::string Plan;
        const char* Expected;
    } cases[] = {
        {"a range and a load through the pointer, counted down by two", GeneralCountPlan(twice(SetCr(0, R("r28_9"), C(0))), back()),
         "r28/2: r4 +64 [0,40); covered 2"},
        {"leaving on equal", GeneralCountPlan(twice(SetCr(0, R("r28_9"), C(0))), back("beq")), "r28/2: r4 +64 [0,40); covered 2"},
        {"counted down by one",
         GeneralCountPlan({Load("r9_2", "r4_3", 0), Binary("r4_9", R("r4_3"), C(-4)), Binary("r28_9", R("r28_3"), C(-1)),
                           SetCr(0, R("r28_9"), C(0))},
                          back()),
         "r28/1: r4 -4 [0,4); covered 1"},
        {"the compare with one, not zero", GeneralCountPlan(twice(SetCr(0, R("r28_9"), C(1))), back()), "none"},
        {"the compare of the count before its last decrement",
         GeneralCountPlan(twice(SetCr(0, R("r28_5"), C(0)), true), back()), "none"},
        {"the field set again by another register's compare",
         GeneralCountPlan(Concat({twice(SetCr(0, R("r28_9"), C(0))), {SetCr(0, R("r10_2"), C(0))}}), back()), "none"},
        {"a branch on another field", GeneralCountPlan(twice(SetCr(0, R("r28_9"), C(0))), back("bne", "cr1_1")), "none"},
        {"a signed test of the count", GeneralCountPlan(twice(SetCr(0, R("r28_9"), C(0))), back("bgt")), "none"},
        {"counted up", GeneralCountPlan({Load("r9_2", "r4_3", 0), Binary("r4_9", R("r4_3"), C(4)),
                                         Binary("r28_9", R("r28_3"), C(1)), SetCr(0, R("r28_9"), C(0))},
                                        back()),
         "none"},
        {"the count loaded from memory",
         GeneralCountPlan({Load("r9_2", "r4_3", 0), Binary("r4_9", R("r4_3"), C(4)), Load("r28_9", "r4_3", 8),
                           SetCr(0, R("r28_9"), C(0))},
                          back()),
         "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Plan, c.Expected) << c.Name;
}

// --- Ranges resolved as the block begins ---

// The lowered block (ranges of two or more accesses), then a jump, as "range base+offset
// len ..." for every resolution that can be made on entry, or "none".
std::string EarlyResolutions(std::vector<IrInstructionPtr> body) {
    // The block is lowered first because the finder looks for resolutions, which plain loads do
    // not have; a group with one access yields none.
    int32_t counter = 0;
    const IrInstructionList lowered =
        Lowering::LowerBlock(std::make_shared<const std::vector<IrInstructionPtr>>(std::move(body)), counter, 2, true, {});
    std::vector<IrInstructionPtr> block = *lowered;
    // Added after the lowering, so the block handed to the finder ends in a branch.
    block.push_back(Jump("0x80000200"));
    const std::vector<EarlyRangeResolution> early =
        BlockRangeVersions::Find(BlockOf("0x80000100", std::move(block)), RepresentationEnvironment{});
    if (early.empty()) return "none";
    std::string text;
    // Base and offset are given in terms of a value the block had on entry, which can differ from
    // the register the resolution itself names.
    for (const EarlyRangeResolution& range : early)
        text += fmt::format("{}{} {}{:+} len {}", text.empty() ? "" : "; ", range.Range, range.Base, range.Offset, range.Length);
    return text;
}

TEST(BlockRangeVersions, RangesWhoseBaseTheBlockHadOnEntry) {
    // In the copy case r3_2 is r5_1 + 16 and the loads start at 4, so the range can be made from
    // r5_1 at 20. In the next, the load at 16 joins the first range and extends it to 20 bytes,
    // while the range through the loaded r4_2 cannot be made early and is left out without
    // spoiling the first. A phi's result counts as known on entry. A call or a floating-point load
    // anywhere in the block rules out the whole block, even with a base that would qualify.
    const struct {
        const char* Name;
        std::vector<IrInstructionPtr> Body;
        const char* Early;
    } cases[] = {
        {"a base on entry", Loads("r3_1", 2), "guest_range_0 r3_1+0 len 8"},
        {"a copy of an entry value plus a constant, after other work",
         Concat({{Assign("r4_2", R("r5_1")), Binary("r3_2", R("r4_2"), C(16)), Binary("r6_2", R("r6_1"), C(1))},
                 Loads("r3_2", 2, 0, 4)}),
         "guest_range_0 r5_1+20 len 8"},
        {"two ranges, one base loaded from memory",
         Concat({Loads("r3_1", 2), {Load("r4_2", "r3_1", 16)}, Loads("r4_2", 2, 2)}), "guest_range_0 r3_1+0 len 20"},
        {"a base a phi joins on entry",
         Concat({{std::make_shared<IrPhi>("r4_3", std::make_shared<const IrPhiSourceList>(
                                                      IrPhiSourceList{{"a", "r4_1"}, {"b", "r4_2"}})),
                  Binary("r5_2", R("r4_3"), C(32))},
                 Loads("r4_3", 2)}),
         "guest_range_0 r4_3+0 len 8"},
        {"a base from a register sum", Concat({{Binary("r3_2", R("r4_1"), R("r5_1"))}, Loads("r3_2", 2)}), "none"},
        {"a guest call", Concat({Loads("r3_1", 2), {Call("", "0x80001000")}}), "none"},
        {"a floating-point load", Concat({Loads("r3_1", 2), {Load("f1_2", "r4_1", 0, 8)}}), "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(EarlyResolutions(c.Body), c.Early) << c.Name;
}

}  // namespace
}  // namespace recomp
