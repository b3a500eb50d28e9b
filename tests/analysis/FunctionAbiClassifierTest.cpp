/*
 * Tests how a function's return representation is inferred from the registers written before its
 * exits. Each table case is a small function in plain register form; Infer converts it to SSA,
 * classifies its values and asks for the result. The later tests call the classifier directly, to
 * check the search from several exits, the merging of their results and the record that carries
 * the answer.
 */
#include "analysis/FunctionAbiClassifier.h"

#include <gtest/gtest.h>

#include "IrTestBuilder.h"
#include "analysis/RepresentationClassifier.h"
#include "analysis/SsaTransformer.h"

namespace recomp {
namespace {

using namespace recomp::test;
using VR = ValueRepresentation;

// Converts to SSA and classifies as the driver does.
VR Infer(const IrFunction& function) {
    // Conversion comes first and both later steps get the same converted function, because the
    // representations are looked up by the names that SSA gives the registers.
    SsaResult ssa = SsaTransformer().Convert(function);
    return FunctionAbiClassifier::InferReturnRepresentation(ssa.Function, RepresentationClassifier().Classify(ssa.Function));
}

TEST(FunctionAbiClassifierTest, ReturnRepresentations) {
    struct Case {
        const char* what;
        IrFunction function;
        VR expected;
    };
    // Several cases come in pairs that differ in one detail. An f1 load counts when its block
    // jumps to the exit but not when it falls through, and a store after the load makes the search
    // pass over it. In the phi case, no phi is written in the source: SSA conversion creates them
    // where A and B meet. Where one exit has r3 as UInt32 and the other f1 as Double, the merge
    // gives Int32.
    const Case cases[] = {
        {"a constant into r3", Function({Block("E", {Assign("r3", C(1)), Return()})}), VR::UInt32},
        {"f1 loaded, then the frame popped and registers restored",
         Function({Block("E", {Load("f1", "r31", 8, 8), Binary("r1", R("r1"), C(32)), Load("r31", "r1", -4),
                               Load("r0", "R1", 4), Assign("lr", R("r0")), Comment("epilogue"), Return()})}),
         VR::Double},
        {"f1 followed by a store: not taken, an earlier r3 is",
         Function({Block("E", {Assign("r3", C(0)), Load("f1", "r4", 0, 8), Store("r1", 8, R("r3")), Return()})}),
         VR::UInt32},
        {"f1 followed by a store and nothing earlier: the predecessors are searched",
         Function({Block("E", {Load("r4", "r5", 0), Jump("X")}), Block("X", {Load("f1", "r4", 0, 8), Store("r1", 8, R("r4")), Return()})}),
         VR::UInt32},
        {"f1 in a block that falls through to the exit is never taken",
         Function({Block("E", {Load("f1", "r4", 0, 8)}), Block("X", {Return()})}), VR::Void},
        {"f1 in a block that jumps to the exit",
         Function({Block("E", {Load("f1", "r4", 0, 8), Jump("X")}), Block("X", {Return()})}), VR::Double},
        {"both predecessors write r3: once",
         Function({Block("E", {Branch("A", "B")}), Block("A", {Assign("r3", C(1)), Jump("X")}),
                   Block("B", {Load("r3", "r4", 0)}), Block("X", {Comment("exit"), Return()})}),
         VR::UInt32},
        {"r3 before one exit and f1 before the other",
         Function({Block("E", {Branch("A", "B")}), Block("A", {Assign("r3", C(1)), Return()}),
                   Block("B", {Load("f1", "r4", 0, 8), Return()})}),
         VR::Int32},
        {"a phi at the exit is a definition too: the r3 phi is met first",
         Function({Block("E", {Branch("A", "B")}), Block("A", {Assign("r3", C(1)), Jump("X")}),
                   Block("B", {Load("f1", "r4", 0, 8), Jump("X")}), Block("X", {Return()})}),
         VR::UInt32},
        {"an 8-byte load into r4", Function({Block("E", {Load("r4", "r5", 0, 8), Return()})}), VR::UInt64},
        {"an explicit constant return skips the search",
         Function({Block("E", {Load("f1", "r4", 0, 8), Return(C(0))})}), VR::Int32},
        {"an explicit register return takes its representation",
         Function({Block("E", {Load("t", "r4", 0, 8), Return(R("t"))})}), VR::UInt64},
        {"only conditional returns", Function({Block("E", {Assign("r3", C(1)), Branch("return", "E")})}), VR::Void},
        {"never returns", Function({Block("E", {Assign("r3", C(1)), Jump("E")})}), VR::Void},
        {"nothing written near the exit", Function({Block("E", {Assign("r5", C(1)), Return()})}), VR::Void},
        {"a loop on the way back is walked once",
         Function({Block("E", {Jump("H")}), Block("H", {Branch("L", "X")}), Block("L", {Jump("H")}),
                   Block("X", {Return()})}),
         VR::Void},
    };
    // The description is printed on failure, as the loop alone would not show which case broke.
    for (const Case& c : cases) EXPECT_EQ(Infer(c.function), c.expected) << c.what;
}

TEST(FunctionAbiClassifierTest, EachExitSearchesWithItsOwnVisitedSet) {
    // Both exits reach A only through the shared block S; A is searched for each exit.
    IrFunction function = Function({
        Block("E", {Load("f1", "r4", 0, 8), Jump("S")}),
        Block("S", {Branch("X1", "X2")}),
        Block("X1", {Return()}),
        Block("X2", {Return()}),
    });
    SsaResult ssa = SsaTransformer().Convert(function);
    // The environment is default-constructed instead of coming from the classifier, so Double must
    // be found without its result.
    EXPECT_EQ(FunctionAbiClassifier::InferReturnRepresentation(ssa.Function, RepresentationEnvironment()), VR::Double);
    // Float with Double gives Double, UInt32 with UInt64 gives UInt32, a floating-point kind with
    // an integer one gives Int32, and an empty list gives Void.
    EXPECT_EQ(FunctionAbiClassifier::MergeReturnRepresentations({VR::Double, VR::Float, VR::Double}), VR::Double);
    EXPECT_EQ(FunctionAbiClassifier::MergeReturnRepresentations({VR::UInt32, VR::UInt64}), VR::UInt32);
    EXPECT_EQ(FunctionAbiClassifier::MergeReturnRepresentations({VR::Float, VR::UInt64}), VR::Int32);
    EXPECT_EQ(FunctionAbiClassifier::MergeReturnRepresentations({}), VR::Void);
}

TEST(FunctionAbiClassifierTest, ClassificationRecord) {
    FunctionAbiClassification a{"func_80001000", VR::Double};
    EXPECT_EQ(a, (FunctionAbiClassification{"func_80001000", VR::Double}));
    EXPECT_NE(a, (FunctionAbiClassification{"func_80001000", VR::Float}));
    // The expected text nests the representation as a record of its own and writes the flag as
    // "True" with a capital, so the spelling is checked to the character.
    EXPECT_EQ(ToString(a), "FunctionAbiClassification { Name = func_80001000, ReturnRepresentation = "
                           "ValueRepresentation { Name = double, Size = 8, IsFloat = True } }");
}

}  // namespace
}  // namespace recomp
