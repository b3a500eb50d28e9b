/*
 * Builds IR functions by hand and checks the compact form that `GqrFunctionSummary::Create` turns
 * them into: numbered variables instead of names, block indices instead of labels, and the calls
 * and register writes gathered for the function as a whole. Variables 0 to 7 stand for gqr0 to
 * gqr7 and other names are numbered from 8 on, so the expected values depend on the order in which
 * the instructions mention names. Small helpers build the expected operands and instructions.
 */
#include "analysis/GqrFunctionSummary.h"

#include <gtest/gtest.h>

#include <vector>

#include "IrTestBuilder.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using namespace recomp::test;

using Op = GqrSummaryOperation;

GqrSummaryValue Var(int32_t variable) { return {GqrSummaryValue::kVariable, variable, 0}; }
GqrSummaryValue Const(uint32_t constant) { return {GqrSummaryValue::kConstant, 0, constant}; }

// Only the fields an assignment uses are set; the others keep their defaults.
GqrSummaryInstruction AssignOf(int32_t destination, GqrSummaryValue value) {
    GqrSummaryInstruction instruction;
    instruction.Operation = Op::Assign;
    instruction.Destination = destination;
    instruction.Left = value;
    return instruction;
}

GqrSummaryInstruction BinaryOf(int32_t destination, GqrSummaryValue left, GqrSummaryValue right, GqrBinaryOperation op) {
    GqrSummaryInstruction instruction;
    instruction.Operation = Op::Binary;
    instruction.Destination = destination;
    instruction.Left = left;
    instruction.Right = right;
    instruction.BinaryOperation = op;
    return instruction;
}

// A GQR version as a destination, such as gqr3_1, writes variable 3 itself. The same name as an
// operand gets a variable of its own, here 10, which VariableGqrIndices ties back to register 3.
TEST(GqrFunctionSummaryTest, NamesBecomeVariablesInTheOrderTheyAreMet) {
    IrFunction function = Function({
        Block("E", {
            Assign("r4_1", C(int64_t{0x100000005})),      // 8 = r4_1
            Assign("gqr3_1", R("r4_1")),                   // writes gqr3 itself
            Binary("r5_0", R("R4_1"), R("gqr3_1"), "or"),  // 9 = r5_0, 10 = gqr3_1 (a version: holds gqr3)
            Binary("r6_0", R("r5_0"), C(-1), "mul"),       // 11 = r6_0
            Assign("r7_0", R("GQR3")),                     // 12 = r7_0; exact "GQR3" is variable 3
            Load("r8_0", "r1_0", 8),                       // 13 = r8_0
            Call("", "memset_zero_32"),                    // nothing
            Call("r9_0", "PPC_PsqL", {R("r3_0"), C(0), C(2)}),  // 14 = r9_0
            Assign("cr0_1", IrValue("weird", std::nullopt, std::nullopt)),  // 15 = cr0_1, unknown value
            Store("r1_0", 0, R("r5_0")),                   // nothing
            Branch("L", "R"),
        }),
        Block("L", {Jump("J")}),
        Block("R", {Jump("J")}),
        Block("J", {Phi("x_0", {{"l", "r4_1"}, {"nowhere", "y_0"}}), Return()}),  // 16 = x_0, 17 = y_0
    });
    GqrFunctionSummary summary = GqrFunctionSummary::Create(function);
    ASSERT_EQ(summary.Blocks.size(), 4u);
    // 0x100000005 is cut to its low 32 bits, 5, and -1 becomes 0xFFFFFFFF. The mul keeps its
    // operands but has the operation Unknown. The load and the helper that returns a value kill
    // their destinations, since the result is not known; the store, the helper without a
    // destination and the branch leave no instruction.
    const std::vector<GqrSummaryInstruction> expected = {
        AssignOf(8, Const(5)),
        AssignOf(3, Var(8)),
        BinaryOf(9, Var(8), Var(10), GqrBinaryOperation::Or),
        BinaryOf(11, Var(9), Const(0xFFFFFFFFu), GqrBinaryOperation::Unknown),
        AssignOf(12, Var(3)),
        GqrSummaryInstruction::Kill(13),
        GqrSummaryInstruction::Kill(14),
        AssignOf(15, GqrSummaryValue{}),
    };
    EXPECT_EQ(*summary.Blocks[0].Instructions, expected);
    // Bit 3 stands for the write of gqr3_1. Calls to runtime helpers do not count as unknown
    // calls.
    EXPECT_EQ(summary.DirectGqrWriteMask, 0x08);
    EXPECT_FALSE(summary.HasUnknownCalls);
    // One slot for each of the 18 variables: the eight registers name themselves, slot 10 (gqr3_1)
    // points to 3, and -1 marks a name that is no GQR.
    EXPECT_EQ(summary.VariableGqrIndices,
              (std::vector<int8_t>{0, 1, 2, 3, 4, 5, 6, 7, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1}));

    const auto& join = *summary.Blocks[3].Instructions;
    ASSERT_EQ(join.size(), 1u);
    EXPECT_EQ(join[0].Operation, Op::Phi);
    EXPECT_EQ(join[0].Destination, 16);
    ASSERT_TRUE(join[0].PhiSources);
    // "l" matches block L, index 1, and r4_1 is variable 8. The label "nowhere" gives predecessor
    // -1, but y_0 still gets its number.
    EXPECT_EQ(*join[0].PhiSources, (std::vector<GqrPhiSource>{{1, 8}, {-1, 17}}));

    EXPECT_TRUE(summary.Blocks[1].Instructions->empty());
    EXPECT_TRUE(summary.Blocks[0].Predecessors->empty());
    EXPECT_EQ(*summary.Blocks[1].Predecessors, std::vector<int32_t>{0});
    EXPECT_EQ(*summary.Blocks[3].Predecessors, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(summary.EntryBlock, 0);
}

// 2147487744 is 0x80001000 in decimal, so that address is called in three spellings.
// DirectCallTargets holds it once, in ascending order with the other target, while the blocks keep
// one instruction for each call site. "0x" has no digits, so it becomes a call with an unknown
// target.
TEST(GqrFunctionSummaryTest, GuestCallsAndTheirTargets) {
    IrFunction function = Function({
        Block("A", {Call("", "0x80001000"), Jump("B")}),
        Block("B", {Call("r3_1", "func_80001000"), Call("", " 2147487744 "), Call("", "FUNC_80000010"),
                    Call("", "0x"), Return()}),
    }, "b");
    GqrFunctionSummary summary = GqrFunctionSummary::Create(function);
    EXPECT_EQ(summary.DirectCallTargets, (std::vector<uint32_t>{0x80000010u, 0x80001000u}));
    // The entry label "b" finds block B, index 1, without regard to case.
    EXPECT_EQ(summary.EntryBlock, 1);
    EXPECT_TRUE(summary.HasUnknownCalls);
    const std::vector<GqrSummaryInstruction> expected = {
        GqrSummaryInstruction::GuestCall(0x80001000u, true), GqrSummaryInstruction::GuestCall(0x80001000u, true),
        GqrSummaryInstruction::GuestCall(0x80000010u, true), GqrSummaryInstruction::GuestCall(0, false)};
    EXPECT_EQ(*summary.Blocks[1].Instructions, expected);

    // An indirect call sets HasUnknownCalls but adds no target, and its destination r3_1 leaves no
    // separate kill. The label "missing" names no block, and EntryBlock is then 0.
    GqrFunctionSummary indirect = GqrFunctionSummary::Create(Function({Block("E", {
        std::make_shared<IrIndirectCall>("r3_1", R("ctr_0"), nullptr), Return()})}, "missing"));
    EXPECT_TRUE(indirect.HasUnknownCalls);
    EXPECT_TRUE(indirect.DirectCallTargets.empty());
    EXPECT_EQ(*indirect.Blocks[0].Instructions, std::vector<GqrSummaryInstruction>{GqrSummaryInstruction::IndirectCall()});
    EXPECT_EQ(indirect.EntryBlock, 0);
}

TEST(GqrFunctionSummaryTest, TextForms) {
    GqrFunctionSummary summary = GqrFunctionSummary::Create(Function({Block("E", {Assign("gqr1_0", C(7)), Return()})}));
    // Only the eight registers exist as variables here, and mask 2 is the bit of gqr1.
    EXPECT_EQ(ToString(summary),
              "GqrFunctionSummary { Blocks = List (Count = 1), DirectCallTargets = List (Count = 0), "
              "VariableGqrIndices = Array (Count = 8), EntryBlock = 0, DirectGqrWriteMask = 2, HasUnknownCalls = False }");
    EXPECT_EQ(ToString(summary.Blocks[0]), "GqrSummaryBlock { Predecessors = Array (Count = 0), Instructions = Array (Count = 1) }");
    // Kind 2 is a constant and kind 0 an operand that was not set. A missing list of phi sources
    // prints as nothing, hence the two blanks before the closing brace.
    EXPECT_EQ(ToString((*summary.Blocks[0].Instructions)[0]),
              "GqrSummaryInstruction { Operation = Assign, Destination = 1, "
              "Left = GqrSummaryValue { Kind = 2, Variable = 0, Constant = 7 }, "
              "Right = GqrSummaryValue { Kind = 0, Variable = 0, Constant = 0 }, BinaryOperation = Unknown, "
              "CallTarget = 0, CallTargetKnown = False, PhiSources =  }");
    EXPECT_EQ(ToString(GqrPhiSource{-1, 9}), "GqrPhiSource { Predecessor = -1, Variable = 9 }");
}

// Jump targets and phi sources are matched without regard to case, so with both "a" and "A" a
// label would no longer name one block.
TEST(GqrFunctionSummaryTest, LabelsEqualIgnoringCaseAreRejected) {
    try {
        GqrFunctionSummary::Create(Function({Block("a", {Jump("A")}), Block("A", {Return()})}));
        FAIL() << "no error";
    } catch (const TranslatorError& error) {
        EXPECT_TRUE(error.Is(ErrorKind::InvalidArgument)) << error.what();
    }
}

}  // namespace
}  // namespace recomp
