/*
 * Builds control-flow graphs from small functions and checks the edges in both directions.
 * Successors come from a block's last instruction or, when that isn't a terminator, from the next
 * block in the list. Labels are matched without regard to case but reported in the spelling of the
 * block they name, which is why two blocks may not differ in case alone.
 */
#include "analysis/IrCfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IrTestBuilder.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using namespace recomp::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(IrCfgTest, EdgesFollowTheLastInstructionOfEachBlock) {
    IrFunction function = Function({
        Block("0x80000000", {Assign("r3", C(1)), Call("", "0x80001000")}),   // call falls through
        Block("0x80000004", {Store("r1", 8, R("r3"))}),                      // store falls through
        Block("0x80000008", {}),                                             // empty: no edge at all
        Block("0x8000000C", {Branch("return", "0x80000010")}),               // conditional return
        Block("0x80000010", {Branch("0X80000014", "0x80000014")}),           // both labels, one block
        Block("0x80000014", {JumpTable("r12", {"0x8000001c", "0x80000018", "0x8000001C", "nowhere"})}),
        Block("0x80000018", {Jump("0x80000000")}),
        Block("0x8000001C", {Return()}),
        Block("0x80000020", {Comment("last block without terminator")}),
    });
    IrCfgPtr cfg = IrCfg::Build(function);

    EXPECT_EQ(cfg->Blocks(), function.Blocks()) << "the graph keeps the function's own block list";
    EXPECT_EQ(cfg->EntryLabel(), "0x80000000");
    EXPECT_THAT(cfg->Successors("0x80000000"), ElementsAre("0x80000004"));
    EXPECT_THAT(cfg->Successors("0x80000004"), ElementsAre("0x80000008"));
    EXPECT_THAT(cfg->Successors("0x80000008"), IsEmpty());
    EXPECT_THAT(cfg->Predecessors("0x8000000C"), IsEmpty()) << "an empty block passes control nowhere";
    // "return" names no block, so the conditional return keeps only its other edge.
    EXPECT_THAT(cfg->Successors("0x8000000C"), ElementsAre("0x80000010"));
    EXPECT_THAT(cfg->Successors("0x80000010"), ElementsAre("0x80000014", "0x80000014"));
    // A branch with both arms on one block counts as two edges, and the predecessor list mirrors
    // that by naming the source twice.
    EXPECT_THAT(cfg->Predecessors("0x80000014"), ElementsAre("0x80000010", "0x80000010"));
    // Repeated cases are listed once, at their first position, in the block's own spelling.
    EXPECT_THAT(cfg->Successors("0x80000014"), ElementsAre("0x8000001C", "0x80000018"));
    // The jump table above differs from the branch: its four cases give two edges, as one repeats
    // another in different case and "nowhere" matches no block.
    EXPECT_THAT(cfg->Successors("0x80000018"), ElementsAre("0x80000000"));
    EXPECT_THAT(cfg->Successors("0x8000001C"), IsEmpty());
    EXPECT_THAT(cfg->Successors("0x80000020"), IsEmpty());
    EXPECT_THAT(cfg->Predecessors("0x80000000"), ElementsAre("0x80000018"));
    EXPECT_THAT(cfg->Predecessors("0x8000001c"), ElementsAre("0x80000014"));
    EXPECT_THAT(cfg->Predecessors("0x80000020"), IsEmpty());
    // Asking about an unknown label gives an empty list, not an error.
    EXPECT_THAT(cfg->Predecessors("nowhere"), IsEmpty());
    EXPECT_THAT(cfg->Successors("nowhere"), IsEmpty());
}

TEST(IrCfgTest, PredecessorsAreListedInFunctionOrder) {
    IrFunction function = Function({
        Block("E", {Branch("J", "A")}),
        Block("A", {Branch("B", "J")}),
        Block("B", {Jump("J")}),
        Block("J", {Return()}),
    });
    IrCfgPtr cfg = IrCfg::Build(function);
    // The order is that of the blocks in the function, E, A, B, and the query's lower case still
    // finds J.
    EXPECT_THAT(cfg->Predecessors("j"), ElementsAre("E", "A", "B"));
    EXPECT_THAT(cfg->Successors("A"), ElementsAre("B", "J"));
    ASSERT_TRUE(cfg->IndexOf("b"));
    EXPECT_EQ(*cfg->IndexOf("b"), 2u);
    EXPECT_EQ(cfg->FindBlock("x"), nullptr);
}

TEST(IrCfgTest, LabelsThatDifferOnlyInCaseAreRefused) {
    // Both labels would claim the same key, so lookups could not tell the blocks apart.
    IrFunction function = Function({Block("0x8000000a", {Return()}), Block("0x8000000A", {Return()})});
    try {
        IrCfg::Build(function);
        FAIL() << "expected a duplicate-label error";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidArgument);
    }
}

}  // namespace
}  // namespace recomp
