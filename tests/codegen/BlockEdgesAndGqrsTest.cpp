// Block-edge jumps and conversions, and the hoisted GQR locals: collection, prologue and
// the reload rules after each kind of instruction.

#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/emit/BlockEdges.h"
#include "codegen/gqr/HoistedGqrs.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using namespace test;

TEST(BlockEdges, GotosFallThroughToTheNextBlockOnly) {
    IrFunction function = Function({Block("0x80000000", {}), Block("0x80000010", {}), Block("0x80000020", {})});
    // Follows the order of the blocks in the function, so 0x80000020, the last one, has no
    // successor.
    NextBlockLabelMap next = BlockEdges::BuildNextBlockLabelMap(function);
    CxxLabelMap labels{{"0x80000000", "loc_80000000"}, {"0x80000010", "loc_80000010"}, {"0x80000020", "loc_80000020"}};
    auto jump = [&](std::string_view from, std::string_view to) {
        std::string out;
        BlockEdges::EmitGotoUnlessFallthrough(out, "    ", from, to, next, labels, "func_80000000");
        return out;
    };
    // The target is the next block although its prefix is spelled 0X, so the goto is left out.
    EXPECT_EQ(jump("0x80000000", "0X80000010"), "");
    EXPECT_EQ(jump("0x80000000", "0x80000020"), "    goto loc_80000020;\n");
    // Nothing follows the last block, so its jump has to be written out.
    EXPECT_EQ(jump("0x80000020", "0x80000000"), "    goto loc_80000000;\n");
    // A target without a label must throw, as the text would otherwise hold a goto to a label that
    // the function does not define. A blank target is treated in the same way.
    EXPECT_THROW(jump("0x80000020", "0x80000040"), TranslatorError);
    EXPECT_THROW(jump("0x80000020", " "), TranslatorError);
}

TEST(BlockEdges, LocalFallthroughLinkValue) {
    // The link value comes from the assignment just before the call. Index 0 has none before it;
    // index 2 follows 0x180000010, which is cut to its low 32 bits, 0x80000010; index 4 follows a
    // register copy, and the older constant is not used in its place; index 6 follows the 8.
    const std::vector<IrInstructionPtr> block = {Call("", "0x80001000"), Assign("lr_4", C(0x180000010ll)),
                                                 Call("", "0x80001000"), Assign("LR", R("r3")), Call("", "0x80001000"),
                                                 Assign("lr", C(8)),
                                                 std::make_shared<IrIndirectCall>("", R("ctr"), nullptr)};
    EXPECT_EQ(BlockEdges::TryGetLocalFallthroughLr(block, 0), std::nullopt);
    EXPECT_EQ(BlockEdges::TryGetLocalFallthroughLr(block, 2), 0x80000010u);
    EXPECT_EQ(BlockEdges::TryGetLocalFallthroughLr(block, 4), std::nullopt);
    EXPECT_EQ(BlockEdges::TryGetLocalFallthroughLr(block, 6), 8u);  // an indirect call returns here too
}

TEST(HoistedGqrs, CollectionAndPrologue) {
    // The last operand picks the GQR. Kept are 5 (either spelling of the name), 0 from the store
    // and 6 from the guarded form. Dropped are 7, whose value is already in the name; 1, whose
    // address sp8 is r1 + 8 and so on the stack; 2 and 3, where the operand before it is 2 or not
    // constant; and 8 and -1, which are out of range.
    IrFunction function = Function({Block("0x80000000",
                                          {Binary("sp8", R("r1"), C(8), "add"),
                                           Call("f1", "PPC_PsqL", {R("r4"), C(0), C(5)}),
                                           Call("f2", "ppc_psql", {R("r5"), C(1), C(5)}),
                                           Call("", "PPC_PsqSt", {R("r6"), R("f1"), C(0), C(0)}),
                                           Call("f3", "PPC_PsqLKnownGuarded_00040004", {R("r4"), C(0), C(6)}),
                                           Call("f3", "PPC_PsqLKnown_00040004", {R("r4"), C(0), C(7)}),
                                           Call("f4", "PPC_PsqL", {R("sp8"), C(0), C(1)}),
                                           Call("f4", "PPC_PsqL", {R("r4"), C(2), C(2)}),
                                           Call("f4", "PPC_PsqL", {R("r4"), C(0), C(8)}),
                                           Call("f4", "PPC_PsqL", {R("r4"), R("r9"), C(3)}),
                                           Call("f4", "PPC_PsqL", {R("r4"), C(0), C(-1)})})});
    StackAddressFacts stack = StackAddressFacts::Build(function);
    EXPECT_EQ(HoistedGqrs::CollectHoistableGqrIndices(function, stack, true), (std::set<int32_t>{0, 5, 6}));
    EXPECT_TRUE(HoistedGqrs::CollectHoistableGqrIndices(function, stack, false).empty());
    std::string out;
    HoistedGqrs::EmitHoistedGqrPrologue(out, {0, 5});
    EXPECT_EQ(out, "    [[maybe_unused]] uint32_t zrq_gqr0 = ctx->gqr[0];\n"
                   "    [[maybe_unused]] uint32_t zrq_gqr5 = ctx->gqr[5];\n\n");
    out.clear();
    HoistedGqrs::EmitHoistedGqrPrologue(out, {});
    EXPECT_EQ(out, "");
    EXPECT_FALSE(HoistedGqrs::IsGqrHoisted(0));
    // A slot left unset, as above, and a slot pointing to an empty set must give the same answer.
    // The slot keeps a pointer, so the set has to outlive the scope.
    std::set<int32_t> none;
    EmissionSlots slots;
    slots.HoistedGqrs = &none;
    EmissionContextScope scope(slots);
    EXPECT_FALSE(HoistedGqrs::IsGqrHoisted(0));
}

TEST(HoistedGqrs, ReloadsAfterInstructionsThatMayChangeThem) {
    const std::set<int32_t> hoisted{0, 1, 2};
    // Bit n of a mask stands for GQR n: 0x05 means that the callee may change 0 and 2, and 0x00
    // that it changes none. A callee without an entry, such as 0x80300000, counts as changing all
    // of them.
    const GqrWriteMasks masks{{0x80100000u, 0x05}, {0x80200000u, 0x00}};
    struct Case {
        IrInstructionPtr Instruction;
        const char* Expected;
    };
    // Rows keep a pointer into this string, so it must stay alive and unchanged until the loop has
    // finished.
    const std::string all = "  zrq_gqr0 = ctx->gqr[0];\n  zrq_gqr1 = ctx->gqr[1];\n  zrq_gqr2 = ctx->gqr[2];\n";
    // Version suffixes and case are ignored, so gqr2_1 reloads GQR 2, while gqr7 is not hoisted
    // and needs nothing. PPC_WriteSpr reloads everything for SPR 913, which is GQR 1, and for a
    // number that is missing or not constant; SPR 1 is known to be another register.
    const Case cases[] = {
        {Assign("gqr2_1", R("r3")), "  zrq_gqr2 = ctx->gqr[2];\n"},
        {Assign("gqr7", R("r3")), ""},
        {Phi("GQR1_3", {{"0x80000000", "gqr1_1"}}), "  zrq_gqr1 = ctx->gqr[1];\n"},
        {Call("", "PPC_WriteSpr", {C(913), R("r3")}), all.c_str()},
        {Call("", "PPC_WriteSpr", {C(1), R("r3")}), ""},
        {Call("", "PPC_WriteSpr", {R("r4"), R("r3")}), all.c_str()},
        {Call("", "PPC_WriteSpr"), all.c_str()},
        {Call("", "0x80100000"), "  zrq_gqr0 = ctx->gqr[0];\n  zrq_gqr2 = ctx->gqr[2];\n"},
        {Call("", "func_80200000"), ""},
        {Call("", " 2148532224 "), "  zrq_gqr0 = ctx->gqr[0];\n  zrq_gqr2 = ctx->gqr[2];\n"},  // 0x80100000
        {Call("", "0x80300000"), all.c_str()},
        {Call("", "OSSystemCall"), all.c_str()},  // may run guest code
        {Call("f1", "PPC_PsqL", {R("r4"), C(0), C(1)}), ""},
        {std::make_shared<IrIndirectCall>("", R("ctr"), nullptr), all.c_str()},
        {Store("r4", 0, R("r3"), 4), ""},
    };
    for (const Case& c : cases) {
        std::string out;
        HoistedGqrs::EmitHoistedGqrReloads(out, "  ", *c.Instruction, hoisted, &masks);
        EXPECT_EQ(out, c.Expected) << c.Instruction->ToString();
    }
    std::string out;
    // Without any masks the call that reloaded 0 and 2 above has to reload all three.
    HoistedGqrs::EmitHoistedGqrReloads(out, "  ", *Call("", "0x80100000"), hoisted, nullptr);
    EXPECT_EQ(out, all);
    out.clear();
    // With nothing hoisted there is no local to refresh, even after a direct write to a GQR.
    HoistedGqrs::EmitHoistedGqrReloads(out, "  ", *Assign("gqr2", C(0)), {}, &masks);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace recomp
