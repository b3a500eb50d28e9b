/*
 * Builds small IR functions by hand, runs the stack slot analyses and elision passes on them, and
 * compares the results with expected instructions. It starts with how a quantized stack access is
 * classified, goes on to quantized reloads that a scalar reload overwrites, then to leaf saves and
 * restores that become plain register copies, and ends with which leaves qualify for the register
 * cache. A rejected input must come back equal to the function passed in, so the negative elision
 * cases compare whole functions instead of printed lines.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "IrPassTestSupport.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/StackAddressFacts.h"
#include "codegen/leaf/LeafRegisterCacheEligibility.h"
#include "codegen/leaf/LeafStackFprSaveRestore.h"
#include "codegen/stack_slots/OverwrittenPsqStackLoads.h"
#include "codegen/stack_slots/StackSlotFacts.h"

namespace recomp {
namespace {

using namespace test;
using Lines = std::vector<std::string>;


TEST(StackSlotFacts, QuantizedStackAccesses) {
    // sp is r1_0 + 0x30, so it resolves to stack offset 0x30. ram holds a plain constant and gives
    // the classifier an address that is not on the stack.
    const IrFunction f = FunctionOf({BlockOf("0x80000000", {Binary("sp", R("r1_0"), C(0x30)), Assign("ram", C(0x80001000ll))})});
    const StackAddressFacts facts = StackAddressFacts::Build(f);
    struct Case {
        IrInstructionPtr Call;
        // Empty when the call must not be recognised at all, which differs from a recognised
        // access that is no full save or restore.
        std::optional<PsqStackAccess> Expected;
    };
    const std::vector<Case> cases = {
        {PsqStore("sp", "f31_0"), PsqStackAccess{true, true, 31, 0x30, 8}},
        {PsqLoad("f14_2", "sp"), PsqStackAccess{false, true, 14, 0x30, 8}},
        {PsqLoad("f13_2", "sp"), PsqStackAccess{false, false, -1, 0x30, 8}},
        {PsqLoad("f31_2", "r1_0", 1, 0), PsqStackAccess{false, false, -1, 0, 4}},
        {PsqLoad("f31_2", "sp", 0, 1), PsqStackAccess{false, false, -1, 0x30, 8}},
        {Call("f31_2", "PPC_PsqL", {R("sp"), R("w"), C(0)}), PsqStackAccess{false, false, -1, 0x30, 8}},
        {PsqStore("sp", "r5_1"), PsqStackAccess{true, false, -1, 0x30, 8}},
        {PsqLoad("f31_2", "ram"), std::nullopt},
        {PsqLoad("f31_2", "sp", 0, 0, "ppc_psql"), std::nullopt},
        {PsqLoad("f31_2", "sp", 0, 0, "PPC_PsqLKnown_00000000"), std::nullopt},
        {Call("", "PPC_PsqSt", {R("sp"), R("f31_0"), C(0)}), std::nullopt},
    };
    for (const Case& c : cases) {
        PsqStackAccess access;
        const bool ok = StackSlotFacts::TryGetPsqStackAccess(*c.Call->As<IrCall>(), facts, access);
        ASSERT_EQ(ok, c.Expected.has_value()) << c.Call->ToString();
        if (ok) {
            EXPECT_EQ(access, *c.Expected) << c.Call->ToString();
        }
    }
    int32_t n = 0;
    // Case and the version suffix are ignored: F20_3 gives 20.
    EXPECT_TRUE(StackSlotFacts::TryParseNonvolatileFpr("F20_3", n));
    EXPECT_EQ(n, 20);
    // f32 is past the last FPR. A failed parse must reset the output to -1 and not leave the 20
    // from the call before.
    EXPECT_FALSE(StackSlotFacts::TryParseNonvolatileFpr("f32", n));
    EXPECT_EQ(n, -1);
    EXPECT_FALSE(StackSlotFacts::TryParseNonvolatileFpr("", n));
}

// --- Overwritten quantized stack loads ---

struct EpilogueCase {
    const char* Name;
    // Placed between the two reloads. These instructions can block the removal, and when it
    // happens they must survive in order.
    std::vector<IrInstructionPtr> Between;
    IrInstructionPtr Quantized = PsqLoad("f31_5", "t");
    IrInstructionPtr Scalar = Load("f31_6", "r1_0", 0x30, 8);
    // Eight bytes above the scalar slot at 0x30, the distance the pass requires. Moving the scalar
    // slot to 0x34 leaves a gap of 4 and is refused.
    int64_t QuantizedOffset = 0x38;
    bool Removed = true;
};

// The quantized reload can go when an 8-byte scalar reload of the same nonvolatile register
// follows it. A call, a definition or a read of f31 in between stops that, even if it names
// another version such as f31_2. The last case keeps the distance of 8 (-4 and 4) but is refused
// because its quantized offset is below 8.
TEST(OverwrittenPsqStackLoads, QuantizedReloadOverwrittenByTheScalarReload) {
    const std::vector<EpilogueCase> cases = {
        {"adjacent", {}},
        {"comment and trace between", {Comment("x"), Trace()}},
        {"another load between", {Load("r5_1", "r1_0", 0x10)}},
        {"a read of another version of the register", {Assign("x", R("f31_2"))}, PsqLoad("f31_5", "t"),
         Load("f31_6", "r1_0", 0x30, 8), 0x38, false},
        {"a definition between", {Assign("f31_9", R("f1_0"))}, PsqLoad("f31_5", "t"), Load("f31_6", "r1_0", 0x30, 8), 0x38,
         false},
        {"a call between", {Call("f1_1", "PPC_Fmadd", {R("f2_0"), R("f3_0"), R("f4_0")})}, PsqLoad("f31_5", "t"),
         Load("f31_6", "r1_0", 0x30, 8), 0x38, false},
        {"scalar slot 4 below", {}, PsqLoad("f31_5", "t"), Load("f31_6", "r1_0", 0x34, 8), 0x38, false},
        {"scalar of another register", {}, PsqLoad("f31_5", "t"), Load("f30_6", "r1_0", 0x30, 8), 0x38, false},
        {"scalar of 4 bytes", {}, PsqLoad("f31_5", "t"), Load("f31_6", "r1_0", 0x30, 4), 0x38, false},
        {"I = 1", {}, PsqLoad("f31_5", "t", 0, 1), Load("f31_6", "r1_0", 0x30, 8), 0x38, false},
        {"W = 1", {}, PsqLoad("f31_5", "t", 1, 0), Load("f31_6", "r1_0", 0x30, 8), 0x38, false},
        {"volatile register", {}, PsqLoad("f13_5", "t"), Load("f13_6", "r1_0", 0x30, 8), 0x38, false},
        {"slot below 8", {}, PsqLoad("f31_5", "t"), Load("f31_6", "r1_0", -4, 8), 4, false},
    };
    for (const EpilogueCase& c : cases) {
        const IrFunction f = FunctionOf(
            {BlockOf("0x80000000", Concat({{Binary("t", R("r1_0"), C(c.QuantizedOffset)), c.Quantized}, c.Between, {c.Scalar, Return()}}))});
        const IrFunction out = OverwrittenPsqStackLoads::ElideOverwrittenPsqStackLoads(f);
        if (!c.Removed) {
            EXPECT_EQ(out, f) << c.Name;
            continue;
        }
        // The expected block starts at Between: the assignment to t goes too, because the removed
        // load was its sole reader.
        Lines expected;
        for (const IrInstructionPtr& i : c.Between) expected.push_back(Describe(*i));
        expected.push_back(Describe(*c.Scalar));
        expected.push_back("return");
        EXPECT_EQ(DescribeBlock(out, 0), expected) << c.Name;
        EXPECT_EQ(out.Name(), f.Name());
    }
}

// In the first function t has a second reader, the load into x, so its assignment must outlive the
// quantized reload.
TEST(OverwrittenPsqStackLoads, SharedAddressTemporaryStaysAndLastInstructionIsNeverExamined) {
    const IrFunction shared = FunctionOf({BlockOf(
        "0x80000000", {Binary("t", R("r1_0"), C(0x38)), PsqLoad("f31_5", "t"), Load("f31_6", "r1_0", 0x30, 8), Load("x", "t", 0), Return()})});
    EXPECT_EQ(DescribeBlock(OverwrittenPsqStackLoads::ElideOverwrittenPsqStackLoads(shared), 0),
              (Lines{"t = r1_0 add 56", "f31_6 = load/8 r1_0+48", "x = load/4 t+0", "return"}));

    // The quantized reload ends its block and the scalar reload opens the next. The pair is not
    // matched across the boundary, so nothing changes.
    const IrFunction split = FunctionOf({
        BlockOf("0x80000000", {Binary("t", R("r1_0"), C(0x38)), PsqLoad("f31_5", "t")}),
        BlockOf("0x80000010", {Load("f31_6", "r1_0", 0x30, 8), Return()}),
    });
    EXPECT_EQ(OverwrittenPsqStackLoads::ElideOverwrittenPsqStackLoads(split), split);
}

// --- Leaf stack FPR save/restore ---

// Entry block saves f31 at 0x28, the return block reloads it.
IrFunction ScalarSaveRestore(std::vector<IrInstructionPtr> entryExtra = {}, std::vector<IrInstructionPtr> exitExtra = {}) {
    // entryExtra lands after the save and before f31 is overwritten; exitExtra runs ahead of the
    // reload. With both empty this is the form the pass accepts, so an extra instruction isolates
    // one reason to refuse.
    return FunctionOf({
        BlockOf("0x80000000", Concat({{Store("r1_0", 0x28, R("f31_0"), 8)}, entryExtra,
                                      {Binary("f31_1", R("f1_0"), R("f2_0"), "fadd"), Jump("0x80000010")}})),
        BlockOf("0x80000010", Concat({exitExtra, {Load("f31_2", "r1_0", 0x28, 8), Return()}})),
    });
}

// The store becomes a copy at function entry and the reload an assignment from that copy, so f31
// no longer passes through memory. The copy's name is also entered in the representations as a
// double.
TEST(LeafStackFprSaveRestore, CanonicalSaveBecomesAnEntryCopy) {
    RepresentationEnvironment representations;
    const IrFunction out = LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore(ScalarSaveRestore(), representations);
    EXPECT_EQ(DescribeBlock(out, 0), (Lines{"leaf_stack_saved_f31_entry = f31_0", "f31_1 = f1_0 fadd f2_0", "jump"}));
    EXPECT_EQ(DescribeBlock(out, 1), (Lines{"f31 = leaf_stack_saved_f31_entry", "return"}));
    EXPECT_EQ(representations.Get("leaf_stack_saved_f31_entry"), ValueRepresentation::Double);
    EXPECT_EQ(out.EntryLabel(), "0x80000000");
}

// The scalar half sits at 0x28 and the quantized half at 0x30. The four accesses and the
// temporaries t1 and t2 vanish together, leaving one entry copy and one restore.
TEST(LeafStackFprSaveRestore, PairedSaveGoesWithItsAddressTemporaries) {
    auto paired = [](std::vector<IrInstructionPtr> beforeScalarReload) {
        return FunctionOf({
            BlockOf("0x80000000", {Store("r1_0", 0x28, R("f31_0"), 8), Binary("t1", R("r1_0"), C(0x30)), PsqStore("t1", "f31_0"),
                                   Jump("0x80000010")}),
            BlockOf("0x80000010", Concat({{Binary("t2", R("r1_0"), C(0x30)), PsqLoad("f31_3", "t2")}, beforeScalarReload,
                                          {Load("f31_4", "r1_0", 0x28, 8), Return()}})),
        });
    };
    RepresentationEnvironment representations;
    const IrFunction out = LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore(paired({}), representations);
    EXPECT_EQ(DescribeBlock(out, 0), (Lines{"leaf_stack_saved_f31_entry = f31_0", "jump"}));
    EXPECT_EQ(DescribeBlock(out, 1), (Lines{"f31 = leaf_stack_saved_f31_entry", "return"}));

    // x reads f31_3, the value of the quantized reload, before the scalar reload replaces it. That
    // use blocks the whole rewrite.
    const IrFunction read = paired({Assign("x", R("f31_3"))});
    EXPECT_EQ(LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore(read, representations), read);
}

TEST(LeafStackFprSaveRestore, SlotsLeftAlone) {
    struct Case {
        const char* Name;
        IrFunction Function;
    };
    // Conditions that keep a slot in memory. The load at 0x2C falls inside the saved bytes 0x28 to
    // 0x2F, so the store is still needed. With two returns, one path leaves without a restore. A
    // register written before its save no longer holds its entry value, which is what the copy
    // would capture.
    const std::vector<Case> cases = {
        {"quantized save without its reload",
         ScalarSaveRestore({Binary("t1", R("r1_0"), C(0x30)), PsqStore("t1", "f31_0")})},
        {"two scalar saves", ScalarSaveRestore({Store("r1_0", 0x28, R("f31_0"), 8)})},
        {"a read inside the protected bytes", ScalarSaveRestore({}, {Load("r5_1", "r1_0", 0x2C)})},
        {"a write to the register before its save",
         FunctionOf({BlockOf("0x80000000", {Assign("f31_9", R("f1_0")), Store("r1_0", 0x28, R("f31_0"), 8),
                                            Load("f31_2", "r1_0", 0x28, 8), Return()})})},
        {"two returns",
         FunctionOf({BlockOf("0x80000000", {Store("r1_0", 0x28, R("f31_0"), 8), Branch("0x80000010", "0x80000020")}),
                     BlockOf("0x80000010", {Load("f31_2", "r1_0", 0x28, 8), Return()}),
                     BlockOf("0x80000020", {Return()})})},
        {"a guest call", ScalarSaveRestore({Call("", "0x80001000")})},
        {"a volatile register",
         FunctionOf({BlockOf("0x80000000", {Store("r1_0", 0x28, R("f13_0"), 8), Load("f13_2", "r1_0", 0x28, 8), Return()})})},
        {"restore before save",
         FunctionOf({BlockOf("0x80000000", {Load("f31_2", "r1_0", 0x28, 8), Store("r1_0", 0x28, R("f31_0"), 8), Return()})})},
    };
    for (const Case& c : cases) {
        // A fresh environment for each case, so the check below cannot see a name from an earlier
        // one. A refused function must register nothing.
        RepresentationEnvironment representations;
        EXPECT_EQ(LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore(c.Function, representations), c.Function) << c.Name;
        EXPECT_FALSE(representations.Has("leaf_stack_saved_f31_entry")) << c.Name;
    }
}

// The saves come as f31, f30, yet the entry copies are emitted f30 first. The input already
// restores f30 before f31, so the restores show no reordering.
TEST(LeafStackFprSaveRestore, EntryCopiesInAscendingRegisterOrder) {
    const IrFunction f = FunctionOf({BlockOf(
        "0x80000000", {Store("r1_0", 0x28, R("f31_0"), 8), Store("r1_0", 0x20, R("f30_0"), 8), Load("f30_2", "r1_0", 0x20, 8),
                       Load("f31_2", "r1_0", 0x28, 8), Return()})});
    RepresentationEnvironment representations;
    EXPECT_EQ(DescribeBlock(LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore(f, representations), 0),
              (Lines{"leaf_stack_saved_f30_entry = f30_0", "leaf_stack_saved_f31_entry = f31_0",
                     "f30 = leaf_stack_saved_f30_entry", "f31 = leaf_stack_saved_f31_entry", "return"}));
}

// The PPC_Fmadd helper leaves the function eligible. Calls by guest address or function name,
// ppc_mcrxr, OSSystemCall, and indirect calls or jumps disqualify it, jump tables included.
TEST(LeafRegisterCacheEligibility, LeavesThatCallNoGuestCode) {
    const std::vector<std::pair<IrInstructionPtr, bool>> cases = {
        {Call("f1", "PPC_Fmadd", {R("f2"), R("f3"), R("f4")}), true},
        {Call("", "0x80001000"), false},
        {Call("", "func_Helper"), false},
        {Call("", "ppc_mcrxr", {C(0)}), false},
        {Call("", "OSSystemCall"), false},
        {IndirectCall("ctr"), false},
        {JumpTable("r3", {"0x80000000"}), false},
        {std::make_shared<IrIndirectJump>(R("lr")), false},
    };
    for (const auto& [instruction, eligible] : cases) {
        const IrFunction f = FunctionOf({BlockOf("0x80000000", {instruction, Return()})});
        EXPECT_EQ(LeafRegisterCacheEligibility::FunctionEligibleForLeafRegisterCache(f), eligible) << instruction->ToString();
    }
}

}  // namespace
}  // namespace recomp
