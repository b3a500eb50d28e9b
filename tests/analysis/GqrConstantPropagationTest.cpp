/*
 * Builds small IR functions by hand and checks which paired-single helper calls
 * `GqrConstantPropagation::Specialize` renames once it knows the value of the quantization
 * register they use. The usual check compares the call targets that Specialized returns, in
 * instruction order; the join, loop and phi tests also look at the per-block entry states from
 * Analyze. A known value shows up as eight hex digits at the end of the helper's name, while a
 * plain name means the register's value could not be used at that access.
 */
#include "analysis/GqrConstantPropagation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GqrTestSupport.h"
#include "IrTestBuilder.h"
#include "core/TranslatorError.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {
namespace {

using namespace recomp::test;

// The pass reads the register number from the third argument of a load but from the fourth of a
// store, where the value to store comes before it.
IrInstructionPtr PsqL(std::string destination, IrValue index) {
    return Call(std::move(destination), "PPC_PsqL", {R("r3_0"), C(0), std::move(index)});
}
IrInstructionPtr PsqSt(IrValue index) { return Call("", "PPC_PsqSt", {R("r4_0"), R("f1_0"), C(0), std::move(index)}); }

// The last argument of Specialize stays false here so that helper calls are renamed; with true
// they keep their plain names, as the first test shows. `guarded` selects the KnownGuarded form of
// the name.
std::vector<std::string> Specialized(const IrFunction& function, const GqrEntryConstants* entry = nullptr,
                                     const GqrWriteMasks* masks = nullptr, bool guarded = false) {
    return PsqTargets(GqrConstantPropagation::Specialize(function, entry, masks, guarded, false));
}

// 0x02040000 or 0x0507 gives 0x02040507, which has to travel through r5_1 into gqr2 and from there
// to both accesses with index 2. The last load uses gqr3, which nothing writes, so it keeps its
// name.
TEST(GqrConstantPropagationTest, ConstantMovedIntoARegisterSpecialisesItsAccesses) {
    IrFunction function = Function({Block("E", {
        Assign("r5_0", C(0x02040000)), Binary("r5_1", R("r5_0"), C(0x0507), "or"), Assign("gqr2_0", R("r5_1")),
        PsqL("f0_1", C(2)), PsqSt(C(2)), PsqL("f2_1", C(3)), Return(),
    })});
    EXPECT_EQ(Specialized(function),
              (std::vector<std::string>{"PPC_PsqLKnown_02040507", "PPC_PsqStKnown_02040507", "PPC_PsqL"}));
    EXPECT_EQ(Specialized(function, nullptr, nullptr, true),
              (std::vector<std::string>{"PPC_PsqLKnownGuarded_02040507", "PPC_PsqStKnownGuarded_02040507", "PPC_PsqL"}));

    // With the last flag set the helper calls stay as they are, although gqr2 is just as well
    // known.
    IrFunction kept = GqrConstantPropagation::Specialize(function, nullptr, nullptr, false, true);
    EXPECT_EQ(PsqTargets(kept), (std::vector<std::string>{"PPC_PsqL", "PPC_PsqSt", "PPC_PsqL"}));

    // Same name, entry and labels; what is not rewritten is the input's own object, and a
    // rewritten call keeps destination and arguments.
    IrFunction result = GqrConstantPropagation::Specialize(function, nullptr, nullptr, false, false);
    EXPECT_EQ(result.Name(), function.Name());
    EXPECT_EQ(result.EntryLabel(), function.EntryLabel());
    ASSERT_EQ(result.Blocks()->size(), 1u);
    const auto& before = *function.Blocks()->front().Instructions();
    const auto& after = *result.Blocks()->front().Instructions();
    ASSERT_EQ(after.size(), before.size());
    // Slots 3 and 4 are the rewritten load and store, so they are left out; slot 5 is the gqr3
    // load that stayed unknown.
    for (size_t i : {0u, 1u, 2u, 5u, 6u}) EXPECT_EQ(after[i], before[i]) << i;
    const auto* call = after[3]->As<IrCall>();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->Destination(), "f0_1");
    EXPECT_EQ(call->Arguments(), before[3]->As<IrCall>()->Arguments());
}

// Bit n of a mask says that the callee may write gqr n: 0x04 costs gqr2 its value, while 0xFB,
// every bit but bit 2, keeps it. A guest call with an unreadable target or without a mask also
// loses gqr2. Runtime helpers and loads do not touch it, so the value survives them.
TEST(GqrConstantPropagationTest, CallsBetweenTheWriteAndTheAccess) {
    // 2147483712 is 0x80000040. It matches the decimal target below, which has blanks and a plus
    // sign around its digits and must still be read as that address.
    const GqrWriteMasks masks = {{0x80001000u, 0x04}, {0x80002000u, 0xFB}, {2147483712u, 0x00}};
    struct Case {
        const char* name;
        IrInstructionPtr between;
        bool withMasks;
        bool known;
    };
    const Case cases[] = {
        {"callee may write gqr2", Call("", "0x80001000"), true, false},
        {"callee leaves gqr2", Call("", "func_80002000"), true, true},
        {"callee without a mask", Call("", "0x80003000"), true, false},
        {"no masks at all", Call("", "func_80002000"), false, false},
        {"decimal callee address", Call("r3_1", " +2147483712 "), true, true},
        {"unreadable guest target", Call("", "0xZZ"), true, false},
        {"indirect call", std::make_shared<IrIndirectCall>("", R("ctr_0"), nullptr), true, false},
        {"runtime helper", Call("r3_1", "memset_zero_32"), true, true},
        {"load of another name", Load("r6_0", "r1_0", 8), true, true},
    };
    for (const Case& c : cases) {
        IrFunction function = Function({Block("E", {Assign("gqr2_0", C(0x00070007)), c.between, PsqL("f0_1", C(2)), Return()})});
        EXPECT_EQ(Specialized(function, nullptr, c.withMasks ? &masks : nullptr).front(),
                  c.known ? "PPC_PsqLKnown_00070007" : "PPC_PsqL")
            << c.name;
    }
}

// Mask 0x01 lets the callee write gqr0 only, so gqr1 keeps its 2. The call also drops r5_0, which
// no mask covers, so gqr3, set from it afterwards, is unknown even though r5_0 was 3 before.
TEST(GqrConstantPropagationTest, GuestCallKeepsOnlyTheRegistersTheCalleeCannotWrite) {
    const GqrWriteMasks masks = {{0x80002000u, 0x01}};
    IrFunction function = Function({Block("E", {
        Assign("gqr0_0", C(1)), Assign("gqr1_0", C(2)), Assign("r5_0", C(3)), Call("", "0x80002000"),
        Assign("gqr3_0", R("r5_0")), PsqL("f0_1", C(0)), PsqL("f0_2", C(1)), PsqL("f0_3", C(3)), Return(),
    })});
    EXPECT_EQ(Specialized(function, nullptr, &masks),
              (std::vector<std::string>{"PPC_PsqL", "PPC_PsqLKnown_00000002", "PPC_PsqL"}));
}

// A value held under an SSA name of a register is the value of that one version; after
// a later write the register holds something else, so a call must not bring the old
// version's value back as the register's current value.
TEST(GqrConstantPropagationTest, GuestCallDoesNotRestoreAnOlderVersionOfARegister) {
    // The empty mask means the callee writes no register, so a known gqr2 would survive the call.
    // It is not known: gqr2_3 folds to 5, but gqr2_4 then takes the unknown r9_0, and the first
    // load must not see the 5. gqr1, whose current value is 1, does cross the second call.
    const GqrWriteMasks masks = {{0x80002000u, 0x00}};
    IrFunction function = Function({Block("E", {
        Binary("gqr2_3", C(5), C(0), "add"), Assign("gqr2_4", R("r9_0")), Call("", "0x80002000"),
        PsqL("f0_1", C(2)), Assign("gqr1_0", C(1)), Call("", "0x80002000"), PsqL("f0_2", C(1)), Return(),
    })});
    EXPECT_EQ(Specialized(function, nullptr, &masks), (std::vector<std::string>{"PPC_PsqL", "PPC_PsqLKnown_00000001"}));
}

// A sets both gqr1 and gqr3, B only gqr3. At J gqr1 is therefore never known, and gqr3 is known
// only when `second` is 5, the value A gives it.
TEST(GqrConstantPropagationTest, JoinKeepsOnlyWhatEveryPredecessorAgreesOn) {
    for (int64_t second : {5, 6}) {
        IrFunction function = Function({
            Block("E", {Branch("A", "B")}),
            Block("A", {Assign("gqr3_0", C(5)), Assign("gqr1_0", C(9)), Jump("J")}),
            Block("B", {Assign("gqr3_1", C(second)), Jump("J")}),
            Block("J", {PsqL("f0_1", C(3)), PsqL("f0_2", C(1)), Return()}),
        });
        GqrConstantFlow flow = GqrConstantPropagation::Analyze(function);
        ASSERT_TRUE(flow.In);
        // Blocks are looked up without regard to case, so "j" finds J. Inside a state a register
        // stands under its bare name, such as gqr3, whichever version was written last.
        const GqrState& join = *flow.In->at("j");
        EXPECT_EQ(join.count("gqr1"), 0u);
        EXPECT_EQ(join.count("gqr3"), second == 5 ? 1u : 0u);
        EXPECT_EQ(Specialized(function),
                  (std::vector<std::string>{second == 5 ? "PPC_PsqLKnown_00000005" : "PPC_PsqL", "PPC_PsqL"}));
    }
}

// L is entered from E with 1 and from B with `onBackEdge`. B can itself be reached only through L,
// so what holds at L has to be checked again once B's result is there: a 2 removes gqr1 from L, a
// 1 leaves it known.
TEST(GqrConstantPropagationTest, LoopBackEdgeThatChangesTheRegisterMakesItUnknownAtTheHeader) {
    for (int64_t onBackEdge : {1, 2}) {
        IrFunction function = Function({
            Block("E", {Assign("gqr1_0", C(1)), Jump("L")}),
            Block("L", {PsqL("f0_1", C(1)), Branch("B", "X")}),
            Block("B", {Assign("gqr1_1", C(onBackEdge)), Jump("L")}),
            Block("X", {Return()}),
        });
        GqrConstantFlow flow = GqrConstantPropagation::Analyze(function);
        EXPECT_EQ(flow.In->at("L")->count("gqr1"), onBackEdge == 1 ? 1u : 0u);
        EXPECT_EQ(Specialized(function).front(), onBackEdge == 1 ? "PPC_PsqLKnown_00000001" : "PPC_PsqL");
    }
}

// E returns without going to U, so the 4 it writes must not appear there. U still has an entry in
// the map, an empty one, so looking it up by label succeeds.
TEST(GqrConstantPropagationTest, BlockNoPathReachesStaysEmpty) {
    IrFunction function = Function({
        Block("E", {Assign("gqr2_0", C(4)), Return()}),
        Block("U", {PsqL("f0_1", C(2)), Return()}),
    });
    GqrConstantFlow flow = GqrConstantPropagation::Analyze(function);
    ASSERT_EQ(flow.In->size(), 2u);
    EXPECT_TRUE(flow.In->at("U")->empty());
    // In is the state before a block's first instruction, so E's own write of gqr2 does not show
    // in it.
    EXPECT_TRUE(flow.In->at("E")->empty());
    EXPECT_EQ(Specialized(function).front(), "PPC_PsqL");
    EXPECT_EQ(ToString(flow), "GqrConstantFlow { In = Map (Count = 2) }");

    // An entry label that names no block leaves every block unreached.
    IrFunction headless = Function({Block("A", {Assign("gqr2_0", C(4)), PsqL("f0_1", C(2)), Return()})}, "missing");
    EXPECT_TRUE(GqrConstantPropagation::Analyze(headless).In->at("A")->empty());
    // Within a block its own assignments still count.
    EXPECT_EQ(Specialized(headless).front(), "PPC_PsqLKnown_00000004");
}

TEST(GqrConstantPropagationTest, PhiNeedsEveryPredecessorOutStateToAgree) {
    // The back edge's value depends on the phi itself: in the pass that first meets the
    // phi its back-edge predecessor is unvisited, so it never becomes known.
    auto loop = [](IrInstructionPtr backEdgeValue) {
        return Function({
            Block("E", {Assign("a_0", C(5)), Jump("L")}),
            Block("L", {Phi("x_0", {{"E", "a_0"}, {"B", "a_1"}}), Branch("B", "X")}),
            Block("B", {backEdgeValue, Jump("L")}),
            Block("X", {Assign("gqr4_0", R("x_0")), PsqL("f0_1", C(4)), Return()}),
        });
    };
    // Here a_1 is a copy of x_0, so the phi would be 5 on each trip round the loop. The analysis
    // still leaves it unknown, which is the cautious answer, and these checks hold it to that.
    IrFunction dependent = loop(Assign("a_1", R("x_0")));
    EXPECT_EQ(GqrConstantPropagation::Analyze(dependent).In->at("X")->count("x_0"), 0u);
    EXPECT_EQ(Specialized(dependent).front(), "PPC_PsqL");

    IrFunction constant = loop(Assign("a_1", C(5)));
    EXPECT_EQ(GqrConstantPropagation::Analyze(constant).In->at("X")->at("x_0"), 5u);
    EXPECT_EQ(Specialized(constant).front(), "PPC_PsqLKnown_00000005");

    // E brings 5 and B brings 6, so the phi has no single value.
    IrFunction disagreeing = loop(Assign("a_1", C(6)));
    EXPECT_EQ(Specialized(disagreeing).front(), "PPC_PsqL");

    // A phi whose source label names no block and a phi without sources stay unknown; a
    // source label matches its block without regard to case.
    IrFunction odd = Function({
        Block("E", {Assign("a_0", C(5)), Jump("P")}),
        Block("P", {Phi("y_0", {{"nowhere", "a_0"}}), Phi("z_0", {}), Phi("w_0", {{"e", "a_0"}}), Jump("X")}),
        Block("X", {Assign("gqr1_0", R("y_0")), Assign("gqr2_0", R("z_0")), Assign("gqr3_0", R("w_0")),
                    PsqL("f0_1", C(1)), PsqL("f0_2", C(2)), PsqL("f0_3", C(3)), Return()}),
    });
    EXPECT_EQ(Specialized(odd), (std::vector<std::string>{"PPC_PsqL", "PPC_PsqL", "PPC_PsqLKnown_00000005"}));
}

TEST(GqrConstantPropagationTest, EntryConstantsHoldUntilARegisterIsWritten) {
    // The upper-case key has to count as gqr4: entry constants are matched to registers without
    // regard to case.
    const GqrEntryConstants entry = {{"GQR4", 0x00060006u}, {"gqr5", 0x00010001u}};
    IrFunction function = Function({
        Block("E", {PsqSt(C(4)), Assign("gqr5_0", R("r7_0")), PsqSt(C(5)), Branch("E", "X")}),
        Block("X", {PsqSt(C(4)), Return()}),
    });
    // The entry block is also its own predecessor: its back edge agrees on gqr4 only.
    EXPECT_EQ(Specialized(function, &entry),
              (std::vector<std::string>{"PPC_PsqStKnown_00060006", "PPC_PsqSt", "PPC_PsqStKnown_00060006"}));
    // Without entry constants nothing gives gqr4 or gqr5 a known value, so all three stores stay
    // plain.
    EXPECT_EQ(Specialized(function), (std::vector<std::string>{"PPC_PsqSt", "PPC_PsqSt", "PPC_PsqSt"}));
}

// gqr0 and gqr7 are known throughout, so a plain name here comes from the index and not from a
// missing value. Cut to three bits, 15 would be 7, and a wrap would show up as the suffix
// 00000007. The index in r9_0 is known to be 7 and is accepted like a literal one.
TEST(GqrConstantPropagationTest, HelperCallsWhoseIndexIsUnusable) {
    IrFunction function = Function({Block("E", {
        Assign("gqr0_0", C(3)), Assign("gqr7_0", C(7)), Assign("r9_0", C(7)),
        PsqL("f0_1", C(8)),                              // index out of range
        PsqL("f0_2", C(8 + 7)),                          // no wrap to gqr7
        Call("f0_3", "PPC_PsqL", {R("r3_0"), C(0)}),      // too few arguments
        Call("", "PPC_PsqSt", {R("r3_0"), R("f0_3"), C(0)}),
        PsqL("f0_4", R("r9_0")),                         // index from a known register
        PsqL("f0_5", R("r10_0")),                        // index unknown
        Call("f0_6", "ppc_psql", {R("r3_0"), C(0), C(0)}),  // helper names ignore case
        Return(),
    })});
    EXPECT_EQ(Specialized(function),
              (std::vector<std::string>{"PPC_PsqL", "PPC_PsqL", "PPC_PsqL", "PPC_PsqSt", "PPC_PsqLKnown_00000007",
                                        "PPC_PsqL"}));
    // The list above has six names for seven calls, because PsqTargets leaves out the lower-case
    // one. It is read directly from slot 9, after three assignments and six calls. The suffix is
    // added to the name as it was spelled, with the 3 from gqr0.
    IrFunction result = GqrConstantPropagation::Specialize(function, nullptr, nullptr, false, false);
    EXPECT_EQ(result.Blocks()->front().Instructions()->at(9)->As<IrCall>()->Target(), "ppc_psqlKnown_00000003");
}

// Resolved accesses carry the register value in an optional field instead of in a helper name. The
// field is filled in even with the last flag of Specialize set, which leaves plain helper calls
// unrenamed.
TEST(GqrConstantPropagationTest, ResolvedAccessesCarryTheValue) {
    auto load = [](std::optional<uint32_t> known, bool guard, uint32_t index) {
        return std::make_shared<IrResolvedPsqLoad>("f0_1", "guest_range_0", R("r3_0"), 0, 0, index, known, guard);
    };
    // The 8 and the 1 are the range offset and W, which must survive the rewrite; 6 is the
    // register index.
    auto store = std::make_shared<IrResolvedPsqStore>("guest_range_0", R("r3_0"), 8, R("f0_1"), 1, 6, std::nullopt, false);
    // This load already carries 0x1234, which differs from the 0x00050005 in gqr6. The pass must
    // not replace it and has to hand back the same object.
    IrInstructionPtr carried = load(0x1234u, false, 6);
    IrFunction function = Function({Block("E", {
        Assign("gqr6_0", C(0x00050005)), load(std::nullopt, false, 6), carried, store, load(std::nullopt, false, 2),
        Return(),
    })});
    IrFunction result = GqrConstantPropagation::Specialize(function, nullptr, nullptr, true, true);
    const auto& out = *result.Blocks()->front().Instructions();
    const auto* first = out[1]->As<IrResolvedPsqLoad>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->KnownGqr(), 0x00050005u);
    EXPECT_TRUE(first->GuardKnownGqr());
    EXPECT_EQ(first->Destination(), "f0_1");
    EXPECT_EQ(out[2], carried);
    const auto* resolvedStore = out[3]->As<IrResolvedPsqStore>();
    ASSERT_NE(resolvedStore, nullptr);
    EXPECT_EQ(resolvedStore->KnownGqr(), 0x00050005u);
    EXPECT_EQ(resolvedStore->RangeOffset(), 8);
    EXPECT_EQ(resolvedStore->W(), 1u);
    // This load uses gqr2, which is unknown here, so there is nothing to fill in and the input's
    // object is reused.
    EXPECT_EQ(out[4], function.Blocks()->front().Instructions()->at(4));
}

// Operands are cut to 32 bits and results wrap, so 0xFFFFFFFF plus 2 is 1. Shift counts use their
// low five bits: shl by 33 shifts by 1 and gives 2, and shr_u by 32 shifts by 0 and changes
// nothing. For rotl, 0x80000001 by 4 gives 0x10 from the low bit and 0x08 from the wrapped top
// bit, together 0x18. Neither mul nor sar is folded, so their loads stay plain.
TEST(GqrConstantPropagationTest, OperatorsFoldOnThirtyTwoBits) {
    struct Case {
        const char* op;
        int64_t left;
        int64_t right;
        const char* target;
    };
    const Case cases[] = {
        {"add", 0xFFFFFFFF, 2, "PPC_PsqLKnown_00000001"},
        {"ADD_U", 0x10, 0x20, "PPC_PsqLKnown_00000030"},
        {"sub", 1, 2, "PPC_PsqLKnown_FFFFFFFF"},
        {"sub_u", 0x30, 0x10, "PPC_PsqLKnown_00000020"},
        {"and", 0xF0F0, 0xFF00, "PPC_PsqLKnown_0000F000"},
        {"or", 0x00040000, 0x0004, "PPC_PsqLKnown_00040004"},
        {"xor", 0xFF, 0x0F, "PPC_PsqLKnown_000000F0"},
        {"shl", 1, 33, "PPC_PsqLKnown_00000002"},
        {"shr", 0x80000000, 31, "PPC_PsqLKnown_00000001"},
        {"shr_u", 0x80000000, 32, "PPC_PsqLKnown_80000000"},
        {"rotl", 0x80000001, 4, "PPC_PsqLKnown_00000018"},
        {"add", int64_t{0x100000005}, 0, "PPC_PsqLKnown_00000005"},
        {"add", -1, 0, "PPC_PsqLKnown_FFFFFFFF"},
        {"mul", 2, 3, "PPC_PsqL"},
        {"sar", -8, 1, "PPC_PsqL"},
    };
    for (const Case& c : cases) {
        // R5_0 and GQR0_1 are in upper case while r5_0 is defined in lower case, so a folded row
        // also needs names to match without regard to case.
        IrFunction function = Function({Block("E", {
            Binary("r5_0", C(c.left), C(c.right), c.op), Assign("GQR0_1", R("R5_0")), PsqL("f0_1", C(0)), Return(),
        })});
        EXPECT_EQ(Specialized(function).front(), c.target) << c.op;
    }
}

}  // namespace
}  // namespace recomp
