/*
 * Checks the whole-program analysis on small call graphs. Functions are summarised one by one,
 * then Analyze combines the summaries, starting from a list of root addresses, into write masks,
 * the set of reached functions and the register values known on entry to each function. An entry
 * value holds only if the call sites in reached functions agree on it, and a root starts with
 * nothing known. Write masks take in the writes of callees and exist for unreached functions too.
 */
#include "analysis/GqrInterproceduralAnalysis.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <vector>

#include "IrTestBuilder.h"
#include "core/IndexedParallel.h"

namespace recomp {
namespace {

using namespace recomp::test;

// The keys are the addresses that CallTo writes into call targets, which is how a call finds its
// callee's summary.
GqrSummaryMap Summaries(const std::map<uint32_t, IrFunction>& functions) {
    GqrSummaryMap summaries;
    for (const auto& [address, function] : functions)
        summaries.emplace(address, std::make_shared<const GqrFunctionSummary>(GqrFunctionSummary::Create(function)));
    return summaries;
}

IrFunction Body(std::initializer_list<IrInstructionPtr> instructions) { return Function({Block("E", instructions)}); }
IrInstructionPtr CallTo(uint32_t address) { return Call("", fmt::format("0x{:08X}", address)); }
// The version is always 1, so a body that sets one register twice assigns the same name twice; the
// later write is the one that counts at the calls after it.
IrInstructionPtr SetGqr(int index, int64_t value) { return Assign(fmt::format("gqr{}_1", index), C(value)); }

// Unreached functions can be asked for as well: their entry is an empty map.
GqrEntryConstants EntryOf(const GqrInterproceduralResult& result, uint32_t address) {
    return *result.EntryConstants->at(address);
}

constexpr uint32_t kMain = 0x100, kA = 0x200, kB = 0x300, kC = 0x400, kLeaf = 0x500;

TEST(GqrInterproceduralAnalysisTest, EntryConstantsAreWhatEveryDirectCallSiteAgreesOn) {
    struct Case {
        const char* name;
        IrInstructionPtr second;  // set before the second call site
        bool known;
    };
    const Case cases[] = {
        {"both sites set the same value", SetGqr(2, 0x00040004), true},
        {"the sites disagree", SetGqr(2, 0x00050005), false},
        {"the second site does not know", Assign("gqr2_2", R("r9_0")), false},
    };
    for (const Case& c : cases) {
        // kMain calls A with 0x00040004 in gqr2, then runs `second` and calls B. A and B do not
        // write gqr2, so each hands the leaf what it was given. gqr1 never qualifies at the leaf:
        // A sets it to 7, but B does not know it.
        GqrSummaryMap summaries = Summaries({
            {kMain, Body({SetGqr(2, 0x00040004), CallTo(kA), c.second, CallTo(kB), Return()})},
            {kA, Body({SetGqr(1, 7), CallTo(kLeaf), Return()})},
            {kB, Body({CallTo(kLeaf), Return()})},
            {kLeaf, Body({Return()})},
        });
        GqrInterproceduralResult result = GqrInterproceduralAnalysis::Analyze(summaries, {kMain});
        EXPECT_TRUE(EntryOf(result, kMain).empty()) << c.name;
        EXPECT_EQ(EntryOf(result, kA), (GqrEntryConstants{{"gqr2", 0x00040004u}})) << c.name;
        // The leaf is entered from A and from B: only gqr2, and only when both agree.
        EXPECT_EQ(EntryOf(result, kLeaf),
                  (c.known ? GqrEntryConstants{{"gqr2", 0x00040004u}} : GqrEntryConstants{}))
            << c.name;
        EXPECT_EQ(*result.ReachableFunctions, (std::set<uint32_t>{kMain, kA, kB, kLeaf}));
    }
}

TEST(GqrInterproceduralAnalysisTest, RootsAndUnreachedFunctionsHaveNoEntryConstants) {
    // Writes add up along the calls. kA has 0x40 for gqr6; kMain and kB add 0x08 for gqr3, which
    // makes 0x48; kC adds 0x10 for gqr4, which makes 0x58.
    GqrSummaryMap summaries = Summaries({
        {kMain, Body({SetGqr(3, 1), CallTo(kA), Return()})},
        {kA, Body({SetGqr(6, 2), Return()})},
        {kB, Body({SetGqr(3, 1), CallTo(kA), Return()})},
        {kC, Body({SetGqr(4, 5), CallTo(kB), Return()})},
    });
    // 0x999 has no summary and is passed over as a root.
    GqrInterproceduralResult alsoRoot = GqrInterproceduralAnalysis::Analyze(summaries, {kMain, kA, 0x999});
    // kMain's call would give kA gqr3 = 1, but a root can also be entered with unknown registers,
    // so nothing is assumed for it.
    EXPECT_TRUE(EntryOf(alsoRoot, kA).empty());
    EXPECT_TRUE(EntryOf(alsoRoot, kB).empty());
    EXPECT_EQ(*alsoRoot.ReachableFunctions, (std::set<uint32_t>{kMain, kA}));
    // Unreached functions still have their write masks.
    EXPECT_EQ(*alsoRoot.WriteMasks, (GqrWriteMasks{{kMain, 0x48}, {kA, 0x40}, {kB, 0x48}, {kC, 0x58}}));

    GqrInterproceduralResult fromMain = GqrInterproceduralAnalysis::Analyze(summaries, {kMain});
    EXPECT_EQ(EntryOf(fromMain, kA), (GqrEntryConstants{{"gqr3", 1u}}));
    // kB's call would agree, but kB is not reached, so only kMain's site counts either way.
    GqrInterproceduralResult fromC = GqrInterproceduralAnalysis::Analyze(summaries, {kC});
    EXPECT_EQ(EntryOf(fromC, kB), (GqrEntryConstants{{"gqr4", 5u}}));
    // The 5 in gqr4 passes through kB, which does not write that register, and kB adds gqr3 = 1
    // before it calls kA.
    EXPECT_EQ(EntryOf(fromC, kA), (GqrEntryConstants{{"gqr3", 1u}, {"gqr4", 5u}}));
    EXPECT_TRUE(EntryOf(fromC, kMain).empty());

    // With no roots nothing is reached, yet each of the four functions still gets an empty entry
    // map and a write mask.
    GqrInterproceduralResult none = GqrInterproceduralAnalysis::Analyze(summaries, {});
    EXPECT_TRUE(none.ReachableFunctions->empty());
    ASSERT_EQ(none.EntryConstants->size(), 4u);
    for (const auto& [address, constants] : *none.EntryConstants) EXPECT_TRUE(constants->empty()) << address;
    EXPECT_EQ(ToString(none), "GqrInterproceduralResult { EntryConstants = Map (Count = 4), WriteMasks = Map (Count = 4), "
                              "ReachableFunctions = Set (Count = 0) }");
}

// kB itself writes only gqr1, bit 0x02, but the call it cannot follow raises its mask to 0xFF, and
// that climbs through the calls to kA and kMain. kC calls a runtime helper by name, which is not
// such a call, so its mask stays 0x02.
TEST(GqrInterproceduralAnalysisTest, CallsThatCannotBeSeenWriteEveryRegister) {
    struct Case {
        const char* name;
        IrInstructionPtr call;
    };
    const Case cases[] = {
        {"indirect call", std::make_shared<IrIndirectCall>("", R("ctr_0"), nullptr)},
        {"unreadable target", Call("", "0xNOPE")},
        {"callee without a summary", CallTo(0x999)},
    };
    for (const Case& c : cases) {
        GqrSummaryMap summaries = Summaries({
            {kMain, Body({CallTo(kA), Return()})},
            {kA, Body({CallTo(kB), Return()})},
            {kB, Body({SetGqr(1, 1), c.call, Return()})},
            {kC, Body({SetGqr(1, 1), Call("", "PPC_PsqL"), Return()})},
        });
        GqrInterproceduralResult result = GqrInterproceduralAnalysis::Analyze(summaries, {kMain});
        EXPECT_EQ(*result.WriteMasks, (GqrWriteMasks{{kMain, 0xFF}, {kA, 0xFF}, {kB, 0xFF}, {kC, 0x02}})) << c.name;
    }
}

TEST(GqrInterproceduralAnalysisTest, RegistersTheCalleeCannotWriteReachTheNextCall) {
    for (int64_t leafWrites : {5, 6}) {
        GqrSummaryMap summaries = Summaries({
            {kMain, Body({SetGqr(5, 0x00030003), CallTo(kLeaf), CallTo(kA), Return()})},
            {kA, Body({Return()})},
            {kLeaf, Body({SetGqr(static_cast<int>(leafWrites), 9), Return()})},
        });
        GqrInterproceduralResult result = GqrInterproceduralAnalysis::Analyze(summaries, {kMain});
        // When the leaf writes gqr5, kMain no longer knows that register at the call to A,
        // although the leaf always sets it to 9. A call hands back which registers may have
        // changed, not their new values. When the leaf writes gqr6 instead, the value set by kMain
        // gets through.
        EXPECT_EQ(EntryOf(result, kA),
                  (leafWrites == 5 ? GqrEntryConstants{} : GqrEntryConstants{{"gqr5", 0x00030003u}}));
        // The leaf's entry is the state before its own write, so gqr5 is known there in both runs.
        EXPECT_EQ(EntryOf(result, kLeaf), (GqrEntryConstants{{"gqr5", 0x00030003u}}));
    }
}

// As in the per-function propagation, only the register's current value crosses a call
// or reaches a call site, never the value of an older version of it.
TEST(GqrInterproceduralAnalysisTest, OlderVersionsOfARegisterDoNotReachCallees) {
    // gqr2 is 5 only until gqr2_4 takes the unknown r9_0. The leaf writes nothing, so the call to
    // A also checks what is kept when the first call returns.
    GqrSummaryMap summaries = Summaries({
        {kMain, Body({Binary("gqr2_3", C(5), C(0), "add"), Assign("gqr2_4", R("r9_0")), CallTo(kLeaf), CallTo(kA),
                      Return()})},
        {kA, Body({Return()})},
        {kLeaf, Body({Return()})},
    });
    GqrInterproceduralResult result = GqrInterproceduralAnalysis::Analyze(summaries, {kMain});
    EXPECT_TRUE(EntryOf(result, kLeaf).empty());
    EXPECT_TRUE(EntryOf(result, kA).empty());
}

TEST(GqrInterproceduralAnalysisTest, RecursiveCallsConverge) {
    // A and B call each other; only kMain, outside the cycle, sets gqr2 before calling A.
    GqrSummaryMap quiet = Summaries({
        {kMain, Body({SetGqr(2, 4), CallTo(kA), Return()})},
        {kA, Body({CallTo(kB), Return()})},
        {kB, Body({CallTo(kA), CallTo(kB), Return()})},
    });
    // No function in the cycle writes gqr2, yet kMain's 4 is not accepted for A or B: the calls
    // inside the cycle have no value of their own to agree with it.
    GqrInterproceduralResult result = GqrInterproceduralAnalysis::Analyze(quiet, {kMain});
    EXPECT_TRUE(EntryOf(result, kA).empty());
    EXPECT_TRUE(EntryOf(result, kB).empty());
    // The mask also shows that recursion, including B's call to itself, is not treated as a call
    // that may write everything.
    EXPECT_EQ(result.WriteMasks->at(kA), 0);

    // When B sets the value before its recursive call, every site into the cycle agrees.
    GqrSummaryMap setting = Summaries({
        {kMain, Body({SetGqr(2, 4), CallTo(kA), Return()})},
        {kA, Body({CallTo(kB), Return()})},
        {kB, Body({SetGqr(2, 4), CallTo(kA), Return()})},
    });
    // Both calls to A, from kMain and from B, now come right after gqr2 was set to 4, and A passes
    // it to B unchanged.
    GqrInterproceduralResult agreed = GqrInterproceduralAnalysis::Analyze(setting, {kMain});
    EXPECT_EQ(EntryOf(agreed, kA), (GqrEntryConstants{{"gqr2", 4u}}));
    EXPECT_EQ(EntryOf(agreed, kB), (GqrEntryConstants{{"gqr2", 4u}}));
    // A writes nothing itself; the 0x04 is B's write of gqr2, taken over through the call.
    EXPECT_EQ(agreed.WriteMasks->at(kA), 0x04);
}

TEST(GqrInterproceduralAnalysisTest, UnknownEntryRootsTakeTheLowestOfAnUnreachedCycle) {
    GqrSummaryMap summaries = Summaries({
        {kMain, Body({CallTo(kLeaf), Return()})},
        {kA, Body({CallTo(kC), Return()})},      // cycle A -> C -> B -> A that nothing else calls
        {kB, Body({CallTo(kA), Return()})},
        {kC, Body({CallTo(kB), Return()})},
        {kLeaf, Body({Return()})},
        {0x600, Body({Return()})},                // called by nothing
    });
    // The candidates come unordered, with kC listed twice. kLeaf is not added, since the given
    // root kMain reaches it. For the cycle kA is enough, because it reaches kC and through it kB.
    // 0x600 has no caller and becomes a root of its own. 0x999 and 0x998 have no summaries and are
    // left out.
    std::set<uint32_t> roots = GqrInterproceduralAnalysis::SelectUnknownEntryRoots(
        summaries, {kMain, 0x999}, {kC, kB, kA, kLeaf, kC, 0x600, 0x998});
    EXPECT_EQ(roots, (std::set<uint32_t>{kMain, kA, 0x600}));
    // Functions that are only in the summaries do not become roots; they have to be named as a
    // root or a candidate.
    EXPECT_TRUE(GqrInterproceduralAnalysis::SelectUnknownEntryRoots(summaries, {}, {}).empty());
}

// Many functions so that both loops run in parallel; the result must not depend on how
// many workers there are.
TEST(GqrInterproceduralAnalysisTest, SameResultAtOneAndAtManyThreads) {
    std::map<uint32_t, IrFunction> functions;
    constexpr uint32_t kCount = 300;
    // A fixed seed and wrapping unsigned arithmetic give the same call graph on every run. Users
    // of `next` drop the low 16 bits, which repeat in short cycles in a generator of this kind.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (uint32_t f = 0; f < kCount; ++f) {
        std::vector<IrInstructionPtr> body;
        for (int k = 0; k < 4; ++k) {
            uint32_t choice = next() >> 16;
            // The values stay within 0 to 2, so that call sites have a fair chance of agreeing and
            // some entry constants come out known.
            if (choice % 3 == 0) body.push_back(SetGqr(static_cast<int>(choice % 8), (choice >> 4) % 3));
            // Calls a later function, so these calls alone form no cycle. The test on f keeps the
            // modulus above zero: for f = 298 it is 1 and the target is function 299, and function
            // 299 itself makes no such call.
            if (f + 1 < kCount) body.push_back(CallTo(0x1000 + 4 * (f + 1 + (next() >> 16) % (kCount - f - 1))));
            if (choice % 17 == 0) body.push_back(CallTo(0x1000 + 4 * ((next() >> 16) % kCount)));  // back edges
        }
        body.push_back(Return());
        // Body takes only a braced list, so the block is built here directly from the vector.
        functions.emplace(0x1000 + 4 * f,
                          Function({IrBasicBlock("E", std::make_shared<const std::vector<IrInstructionPtr>>(body))}));
    }
    GqrSummaryMap summaries = Summaries(functions);
    GqrInterproceduralResult one = GqrInterproceduralAnalysis::Analyze(summaries, {0x1000}, 1);
    // Asks for at least 8 workers, even on a machine with fewer processors.
    GqrInterproceduralResult many = GqrInterproceduralAnalysis::Analyze(summaries, {0x1000}, std::max(8, ProcessorCount()));
    EXPECT_EQ(*one.WriteMasks, *many.WriteMasks);
    EXPECT_EQ(*one.ReachableFunctions, *many.ReachableFunctions);
    ASSERT_EQ(one.EntryConstants->size(), many.EntryConstants->size());
    size_t known = 0;
    for (const auto& [address, constants] : *one.EntryConstants) {
        EXPECT_EQ(*constants, *many.EntryConstants->at(address)) << address;
        known += constants->size();
    }
    // Without this the test would also pass if both runs found nothing at all.
    EXPECT_GT(known, 0u);
}

}  // namespace
}  // namespace recomp
