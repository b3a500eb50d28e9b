/*
 * The classifier gives value names a representation such as uint32 or double by merging what the
 * instructions imply into an environment. Names are stored by base, without version suffix or
 * regard to case, so the versions of a register share one entry. Registers start with defaults, a
 * seed can replace them, and repeated passes let a later definition reach an earlier read.
 */
#include "analysis/RepresentationClassifier.h"

#include <gtest/gtest.h>

#include "IrTestBuilder.h"

namespace recomp {
namespace {

using namespace recomp::test;
using VR = ValueRepresentation;

TEST(ValueRepresentationTest, InstancesMergeAndPrint) {
    EXPECT_EQ(ToString(VR::Double), "ValueRepresentation { Name = double, Size = 8, IsFloat = True }");
    EXPECT_EQ(ToString(VR::Void), "ValueRepresentation { Name = void, Size = 0, IsFloat = False }");
    struct Case {
        VR a, b, merged;
    };
    const Case cases[] = {
        {VR::Unknown, VR::Float, VR::Float}, {VR::Int64, VR::Unknown, VR::Int64}, {VR::Float, VR::UInt32, VR::Float},
        {VR::UInt32, VR::Float, VR::UInt32}, {VR::UInt32, VR::UInt64, VR::UInt64}, {VR::Double, VR::Int64, VR::Double},
        {VR::Void, VR::Int32, VR::Int32},
    };
    // The result depends on the order of the operands: the larger size wins, equal sizes keep the
    // first, and Unknown gives way to the other side. Float with UInt32 is therefore Float, but
    // UInt32 with Float is UInt32.
    for (const Case& c : cases) EXPECT_EQ(VR::Merge(c.a, c.b), c.merged) << c.a.Name << " + " << c.b.Name;
    EXPECT_NE(VR::Int32, VR::UInt32);
}

TEST(RepresentationEnvironmentTest, DefaultsAndSeeds) {
    RepresentationEnvironment environment;
    EXPECT_EQ(environment.Get("r31_4"), VR::UInt32);
    EXPECT_EQ(environment.Get("F12"), VR::Double);
    for (const char* name : {"gqr7", "hid2", "LR", "ctr", "cr", "xer", "srr0", "srr1", "msr"})
        EXPECT_EQ(environment.Get(name), VR::UInt32) << name;
    // r32 lies past the last general register, so it gets no default; the other names here have
    // none either.
    for (const char* name : {"cr0", "cr7", "fpscr", "tbl", "dar", "r32", "t_ea"})
        EXPECT_FALSE(environment.Has(name)) << name;
    // Get answers Unknown for a name without an entry, so Has is what tells whether an entry
    // exists.
    EXPECT_EQ(environment.Get("cr0"), VR::Unknown);

    // The version suffix of the seed is dropped, and its type replaces the r3 default outright,
    // where a merge at equal size would have kept UInt32. No entry is added, so the count stays
    // the same.
    RepresentationEnvironment seeded({{"r3_5", VR::Float}});
    EXPECT_EQ(seeded.Get("r3"), VR::Float);
    EXPECT_EQ(seeded.Get("r3_0"), VR::Float);
    EXPECT_EQ(seeded.Get("R3_9"), VR::Float);
    EXPECT_EQ(seeded.Count(), environment.Count());

    // Unify reports whether the environment changed; a blank name is ignored.
    EXPECT_FALSE(environment.Unify("  ", VR::UInt64));
    EXPECT_FALSE(environment.Unify("r3_2", VR::Int32)) << "equal sizes: the current entry wins";
    // Just the numeric suffix is cut, so t_ea_3 is stored as t_ea.
    EXPECT_TRUE(environment.Unify("t_ea_3", VR::Int32));
    EXPECT_EQ(environment.Get("t_ea"), VR::Int32);
}

RepresentationEnvironment Classify(std::initializer_list<IrInstructionPtr> instructions) {
    return RepresentationClassifier().Classify(Function({Block("E", instructions)}));
}

TEST(RepresentationClassifierTest, PropagationByInstructionKind) {
    struct Case {
        const char* what;
        RepresentationEnvironment environment;
        const char* name;
        VR expected;
    };
    // Loading 8 and then 4 bytes into t keeps UInt64, because both versions share one entry and
    // the larger size wins. In the last case u has no entry when t is first assigned; the next
    // pass sees u as UInt64 and hands it to t.
    const Case cases[] = {
        {"a constant into r3 keeps uint32", Classify({Assign("r3_0", C(7))}), "r3", VR::UInt32},
        {"a constant into a temporary is int32", Classify({Assign("t_0", C(7))}), "t", VR::Int32},
        {"an 8-byte load makes uint64", Classify({Load("t_0", "r1_0", 8, 8)}), "t", VR::UInt64},
        {"a later 4-byte load keeps uint64", Classify({Load("t_0", "r1_0", 8, 8), Load("t_1", "r1_0", 8, 4)}), "t",
         VR::UInt64},
        {"an odd load size stays unknown", Classify({Load("t_0", "r1_0", 8, 3)}), "t", VR::Unknown},
        {"a binary into cr2 is uint32", Classify({Binary("cr2_0", R("f1_0"), R("f2_0"), "sub")}), "cr2", VR::UInt32},
        {"a binary merges its operands", Classify({Binary("t_0", R("f1_0"), C(1))}), "t", VR::Double},
        {"a call into f1 keeps double", Classify({Call("f1_1", "0x80001000")}), "f1", VR::Double},
        {"a call into r3 keeps uint32", Classify({Call("r3_1", "0x80001000")}), "r3", VR::UInt32},
        {"a call into a temporary is uint32", Classify({Call("t_0", "PPC_Helper")}), "t", VR::UInt32},
        {"a call into an f-named temporary beyond f31 is uint32", Classify({Call("f32_0", "PPC_Helper")}), "f32",
         VR::UInt32},
        {"a phi over sources without entries stays absent", Classify({Phi("t_2", {{"A", "u_0"}, {"B", "v_1"}})}), "t",
         VR::Unknown},
        {"a phi merges its sources", Classify({Load("u_0", "r1_0", 0, 8), Phi("t_2", {{"A", "r3_1"}, {"B", "u_0"}})}),
         "t", VR::UInt64},
        {"a store through a temporary makes its base uint32", Classify({Store("t_ea_0", 0, R("f1_0"), 8)}), "t_ea",
         VR::UInt32},
        {"a store leaves the stored value alone", Classify({Store("r31_0", 0, R("u_0"), 8)}), "u", VR::Unknown},
        {"a jump-table selector is uint32", Classify({JumpTable("sel_0", {"E"})}), "sel", VR::UInt32},
        {"a later definition reaches an earlier read on the next pass",
         Classify({Assign("t_1", R("u_0")), Load("u_0", "r1_0", 0, 8)}), "t", VR::UInt64},
    };
    for (const Case& c : cases) EXPECT_EQ(c.environment.Get(c.name), c.expected) << c.what;
}

TEST(RepresentationClassifierTest, NamePredicatesAndEmptyFunctions) {
    // The version suffix is ignored, but the number before it must be in range: cr7 passes and cr8
    // does not.
    EXPECT_TRUE(RepresentationClassifier::IsCrField("CR7_3"));
    EXPECT_FALSE(RepresentationClassifier::IsCrField("cr8"));
    EXPECT_FALSE(RepresentationClassifier::IsCrField("crb1"));
    EXPECT_TRUE(RepresentationClassifier::IsFloatRegister("F31_2"));
    // The number may carry a plus sign; a negative one is refused as out of range.
    EXPECT_TRUE(RepresentationClassifier::IsFloatRegister("f+3"));
    EXPECT_FALSE(RepresentationClassifier::IsFloatRegister("f-1"));
    EXPECT_FALSE(RepresentationClassifier::IsFloatRegister("f"));
    EXPECT_FALSE(RepresentationClassifier::IsFloatRegister("fpscr"));
    RepresentationEnvironment empty = RepresentationClassifier().Classify(Function({Block("E", {})}));
    EXPECT_EQ(empty.Count(), RepresentationEnvironment().Count());
    // The constant does not displace the seeded Float: its integer type is no larger, so the
    // current entry wins.
    RepresentationEnvironment seeded =
        RepresentationClassifier().Classify(Function({Block("E", {Assign("r3_1", C(1))})}), RepresentationEnvironment::Seed{{"r3", VR::Float}});
    EXPECT_EQ(seeded.Get("r3_1"), VR::Float);
}

}  // namespace
}  // namespace recomp
