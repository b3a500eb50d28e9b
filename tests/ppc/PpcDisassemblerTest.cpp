#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "AssembledFixture.h"
#include "GuestAssembly.h"
#include "ppc/PpcDisassembler.h"

namespace recomp {
namespace {

using test::Fixture;
using test::kEntry;
using test::kRamBase;
using test::kRamSize;

TEST(PpcDisassembler, RejectsAnEntryOutsideTheImage) {
    ProgramImage image = test::ImageWithText(kRamBase, kRamSize, kEntry, {0x4E, 0x80, 0x00, 0x20});
    try {
        PpcDisassembler::DisassembleFunctionCore(image, 0x90000000, 8192, 0x10000, nullptr, nullptr, true);
        FAIL() << "no error";
    } catch (const TranslatorError& error) {
        EXPECT_TRUE(error.Is(ErrorKind::InvalidArgument));
        EXPECT_EQ(error.Kind(), ErrorKind::ArgumentOutOfRange);
        EXPECT_EQ(error.Subject(), "entryPoint");
        EXPECT_STREQ(error.what(), "Address 0x90000000 is outside the loaded RAM image.");
    }
}

TEST(PpcDisassembler, FollowsBranchesInAddressOrder) {
    FIXTURE_OR_SKIP(f, R"(
entry:
    b forward
back:
    li r3, 1
    blr
forward:
    cmpwi r3, 0
    beq back
    bl far_callee
    li r3, 2
    blr
skipped:
    li r3, 3
far_callee:
    blr
)");
    auto result = f.Run();
    ASSERT_TRUE(result);
    EXPECT_EQ(f.Addresses(*result),
              (std::vector<uint32_t>{f["entry"], f["back"], f["back"] + 4, f["forward"], f["forward"] + 4,
                                     f["forward"] + 8, f["forward"] + 12, f["forward"] + 16}));
    // A call continues at its fall-through only.
    EXPECT_FALSE(f.Reached(*result, "far_callee"));
    EXPECT_FALSE(f.Reached(*result, "skipped"));
}

TEST(PpcDisassembler, ClipsTheWindow) {
    FIXTURE_OR_SKIP(f, R"(
entry:
    cmpwi r3, 0
    beq beyond
    blr
    .skip 0x100
beyond:
    blr
)");
    auto result = f.Run(nullptr, nullptr, 8192, 0x40);
    EXPECT_EQ(f.Addresses(*result), (std::vector<uint32_t>{f["entry"], f["entry"] + 4, f["entry"] + 8}));
    auto empty = f.Run(nullptr, nullptr, 8192, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)->empty());
}

std::string BudgetMessage(uint32_t entry, int reached, uint32_t next, int maxInstructions, uint32_t maxBytes) {
    return fmt::format(
        "Disassembly budget exhausted for 0x{:08X} after {} reachable instructions; next reachable address was "
        "0x{:08X} (maxInstructions={}, maxBytes=0x{:X}). Increase the disassembly budget before trusting the "
        "generated control flow.",
        entry, reached, next, maxInstructions, maxBytes);
}

TEST(PpcDisassembler, EnforcesTheInstructionBudget) {
    // beq leaves its target in the worklist while the sweep reaches it by falling through,
    // so after the third instruction a stale entry is still waiting.
    FIXTURE_OR_SKIP(f, R"(
entry:
    beq join
    nop
join:
    blr
)");
    struct Case {
        int32_t budget;
        bool exhausted;
        int reached;
        uint32_t next;
    };
    const Case cases[] = {
        {0, true, 0, f["entry"]},
        {-5, true, 0, f["entry"]},
        {2, true, 2, f["join"]},
        {3, true, 3, f["join"]},  // only the stale copy of join is left, and it still counts
        {4, false, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        if (!c.exhausted) {
            auto result = f.Run(nullptr, nullptr, c.budget);
            ASSERT_TRUE(result);
            EXPECT_EQ((*result)->size(), static_cast<size_t>(c.reached));
            continue;
        }
        EXPECT_FALSE(f.Run(nullptr, nullptr, c.budget, 0x10000, false).has_value());
        try {
            f.Run(nullptr, nullptr, c.budget, 0x10000, true);
            ADD_FAILURE() << "no error";
        } catch (const PpcDisassemblyLimitExceededException& error) {
            EXPECT_TRUE(error.Is(ErrorKind::BrokenInvariant));
            EXPECT_EQ(error.Kind(), ErrorKind::BudgetExhausted);
            EXPECT_EQ(error.what(), BudgetMessage(kEntry, c.reached, c.next, c.budget, 0x10000));
            EXPECT_EQ(error.EntryPoint(), kEntry);
            EXPECT_EQ(error.MaxInstructions(), c.budget);
            EXPECT_EQ(error.MaxBytes(), 0x10000);
            EXPECT_EQ(error.ReachedInstructions(), c.reached);
            EXPECT_EQ(error.NextAddress(), c.next);
        }
    }
    // A straight function of exactly the budget succeeds when nothing is left to examine.
    FIXTURE_OR_SKIP(straight, "entry:\n li r3, 0\n addi r3, r3, 1\n blr\n");
    EXPECT_EQ((*straight.Run(nullptr, nullptr, 3))->size(), 3u);
}

TEST(PpcDisassembler, AppliesTheKnownEntryRules) {
    FIXTURE_OR_SKIP(f, R"(
entry:
    cmpwi r3, 0
    beq known_a
    beql known_b
    beql unknown_c
    bne entry
    b tail
known_a:
    blr
known_b:
    blr
unknown_c:
    blr
tail:
    blr
)");
    KnownFunctionEntries known{f["known_a"], f["known_b"], f["tail"]};
    BoundaryProbeLog log;
    auto result = f.Run(&known, &log);
    ASSERT_TRUE(result);
    // Conditional branches are followed even to known entries; conditional calls are
    // tested; the unconditional branch to a known entry ends the path unfollowed.
    EXPECT_TRUE(f.Reached(*result, "known_a"));
    EXPECT_FALSE(f.Reached(*result, "known_b"));
    EXPECT_TRUE(f.Reached(*result, "unknown_c"));
    EXPECT_FALSE(f.Reached(*result, "tail"));
    // Only the probed unknown target is recorded; the branch to the entry itself is not.
    EXPECT_EQ(log.Addresses(), (std::vector<uint32_t>{f["unknown_c"]}));

    EXPECT_TRUE(log.IsStillValid(&known));
    EXPECT_TRUE(log.IsStillValid(nullptr));
    KnownFunctionEntries later = known;
    later.insert(f["unknown_c"]);
    EXPECT_FALSE(log.IsStillValid(&later));
    EXPECT_TRUE(BoundaryProbeLog().IsStillValid(&later));

    // Without a known-entry set everything is followed and nothing is recorded.
    BoundaryProbeLog unused;
    auto all = f.Run(nullptr, &unused);
    EXPECT_TRUE(f.Reached(*all, "known_b"));
    EXPECT_TRUE(f.Reached(*all, "tail"));
    EXPECT_TRUE(unused.Addresses().empty());
}

// Code that runs on into another known function's entry stops there, as a branch to it
// does: after an ordinary instruction, after a call that never returns and on the not-taken
// path of a conditional branch. A known entry the function itself branches to stays
// inside. The addresses walked into are probes: once one of them becomes known, a result
// made before no longer holds.
TEST(PpcDisassembler, FallingIntoAKnownEntryEndsThePath) {
    FIXTURE_OR_SKIP(f, R"(
entry:
    cmpwi r3, 0
    beq fatal
    cmpwi r3, 1
    beq conditional
    addi r3, r3, 1
after_add:
    mflr r0
next_function:
    addi r3, r3, 2
    blr
fatal:
    bl abort
next_after_call:
    li r3, 5
    blr
conditional:
    cmpwi r3, 2
    bne inner
inner:
    li r3, 7
    blr
abort:
    b abort
)");
    KnownFunctionEntries known{f["next_function"], f["next_after_call"], f["inner"], f["abort"]};
    BoundaryProbeLog log;
    auto result = f.Run(&known, &log);
    ASSERT_TRUE(result);
    EXPECT_FALSE(f.Reached(*result, "next_function"));
    EXPECT_FALSE(f.Reached(*result, "next_after_call"));
    // bne makes inner a target of the function's own: reached, by the branch and by falling into it.
    EXPECT_TRUE(f.Reached(*result, "inner"));
    EXPECT_EQ(f.Addresses(*result), (std::vector<uint32_t>{f["entry"], f["entry"] + 4, f["entry"] + 8,
                                                           f["entry"] + 12, f["entry"] + 16, f["after_add"],
                                                           f["fatal"], f["conditional"], f["conditional"] + 4,
                                                           f["inner"], f["inner"] + 4}));
    EXPECT_TRUE(log.Addresses().empty());
    EXPECT_TRUE(log.IsStillValid(&known));
    KnownFunctionEntries later = known;
    later.insert(f["after_add"]);
    EXPECT_FALSE(log.IsStillValid(&later));
    // A log that absorbs this one answers the same.
    BoundaryProbeLog caller;
    caller.Absorb(log);
    EXPECT_FALSE(caller.IsStillValid(&later));
    EXPECT_TRUE(caller.IsStillValid(&known));

    // Without the known entries the walk runs on through all of them.
    auto all = f.Run();
    EXPECT_TRUE(f.Reached(*all, "next_function"));
    EXPECT_TRUE(f.Reached(*all, "next_after_call"));
}

// Branches to unknown addresses are followed and recorded; one to the function's own
// entry is neither skipped nor recorded.
TEST(PpcDisassembler, BranchToUnknownEntryIsFollowedAndRecorded) {
    FIXTURE_OR_SKIP(f, R"(
entry:
    b elsewhere
    .skip 8
elsewhere:
    b elsewhere2
elsewhere2:
    cmpwi r3, 0
    bne out
    b entry
out:
    blr
)");
    KnownFunctionEntries known{0x80009000};
    BoundaryProbeLog log;
    auto result = f.Run(&known, &log);
    EXPECT_TRUE(f.Reached(*result, "out"));
    EXPECT_EQ(log.Addresses(), (std::vector<uint32_t>{f["elsewhere"], f["elsewhere2"]}));
    log.RecordAbsent(f["elsewhere"]);  // recorded once
    EXPECT_EQ(log.Addresses().size(), 2u);
}

TEST(PpcDisassembler, JumpTableCasesAreReachedEvenWhenKnown) {
    FIXTURE_OR_SKIP(f, R"(
entry:
    cmplwi r0, 1
    bgt done
    lis r4, table@ha
    addi r4, r4, table@l
    rlwinm r0, r0, 2, 0, 29
    lwzx r0, r4, r0
    mtctr r0
dispatch:
    bctr
case0: li r3, 0
    blr
case1: li r3, 1
done:
    blr
table: .long case0, case1
)");
    KnownFunctionEntries known{f["case0"]};
    auto result = f.Run(&known);
    EXPECT_TRUE(f.Reached(*result, "case0"));
    EXPECT_TRUE(f.Reached(*result, "case1"));
    EXPECT_FALSE(f.Reached(*result, "table"));

    // An unrecognised bctr ends its path and keeps no targets.
    FIXTURE_OR_SKIP(g, "entry:\n mtctr r3\n bctr\n li r3, 0\n blr\n");
    auto plain = g.Run();
    ASSERT_EQ((*plain)->size(), 2u);
    EXPECT_TRUE((*plain)->back().IsIndirectExit());
    EXPECT_TRUE((*plain)->back().BranchTargets().empty());
}

}  // namespace
}  // namespace recomp
