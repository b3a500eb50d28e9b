/*
 * Checks the guards that let a function assume known GQR values from its entry on. Guards are
 * collected from resolved accesses and from helper call names, then a second check decides whether
 * the function is worth splitting and can be split. If so, a rewrite of the generated text turns
 * the body into a template with a fast and a general instance, and a dispatcher picks one by
 * comparing the registers once.
 */
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/gqr/GqrEntryGuards.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {
namespace {

using namespace test;

// The final true marks the access as guarded; an otherwise similar load built with false in the
// first test yields no guard.
IrInstructionPtr GuardedLoad(uint32_t gqr, uint32_t value) {
    return std::make_shared<IrResolvedPsqLoad>("f1_1", "range", R("r3"), 0, 0u, gqr, value, true);
}
// The GQR number is the fourth operand of a store call, but the third of a load call.
IrInstructionPtr GuardedStoreCall(const std::string& target, IrValue gqr) {
    return Call("", target, {R("f1"), R("r3"), C(0), std::move(gqr)});
}

TEST(GqrEntryGuards, GuardsComeFromGuardedAccessesAndHelperNames) {
    EXPECT_EQ(GqrEntryGuardName(2, 0x40004u), "gqr_entry_2_00040004");
    EXPECT_EQ(ToString(GqrEntryGuard{2, 0x40004u}), "GqrEntryGuard { Index = 2, Value = 262148 }");
    // The result is sorted by index, then value, and holds no duplicates. Helper names match in
    // any case, and spaces around the hex suffix are ignored, so " 0000000F " gives 0xF. Calls
    // drop out when the suffix is not hex, the GQR operand is a register or is 8, or the operands
    // are too few.
    IrFunction f = Function({Block("a", {
                                            GuardedLoad(5, 7),
                                            GuardedLoad(2, 0x50005u),
                                            GuardedLoad(2, 0x50005u),
                                            std::make_shared<IrResolvedPsqLoad>("f2", "range", R("r3"), 0, 0u, 1u, 9u, false),
                                            Call("f1", "ppc_psqlknownguarded_00040004", {R("r3"), C(0), C(2)}),
                                            GuardedStoreCall("PPC_PsqStKnownGuarded_ 0000000F ", C(3)),
                                            GuardedStoreCall("PPC_PsqStKnownGuarded_XYZ", C(4)),
                                            GuardedStoreCall("PPC_PsqStKnownGuarded_1", R("r5")),
                                            GuardedStoreCall("PPC_PsqStKnownGuarded_1", C(8)),
                                            Call("", "PPC_PsqLKnownGuarded_1", {R("r3")}),
                                        })});
    EXPECT_EQ(GqrEntryGuards::CollectGqrEntryGuards(f),
              (std::vector<GqrEntryGuard>{{2, 0x40004u}, {2, 0x50005u}, {3, 0xFu}, {5, 7}}));
}

TEST(GqrEntryGuards, VersioningNeedsThreeAccessesOneValuePerGqrAndNoWrite) {
    auto versioned = [](std::vector<IrInstructionPtr> instructions) {
        IrFunction f = Function({IrBasicBlock("a", std::make_shared<const std::vector<IrInstructionPtr>>(instructions))});
        return GqrEntryGuards::CanVersionGuardedGqrFunction(f, GqrEntryGuards::CollectGqrEntryGuards(f));
    };
    EXPECT_FALSE(versioned({GuardedLoad(2, 1), GuardedLoad(2, 1)}));
    EXPECT_TRUE(versioned({GuardedLoad(2, 1), GuardedLoad(2, 1), GuardedLoad(2, 1)}));
    // The three accesses are counted together, so they may use different registers and mix loads
    // with store calls.
    EXPECT_TRUE(versioned({GuardedLoad(2, 1), GuardedLoad(3, 1), GuardedStoreCall("PPC_PsqStKnownGuarded_1", C(3))}));
    // Register 2 can't hold 1 and 2 at once, so a single entry test could not cover both guards.
    EXPECT_FALSE(versioned({GuardedLoad(2, 1), GuardedLoad(2, 2), GuardedLoad(2, 1)}));
    // A write in the body would make the value tested at entry stale. Writing gqr4 in the next
    // case does no harm, since no guard depends on it.
    EXPECT_FALSE(versioned({GuardedLoad(3, 1), GuardedLoad(3, 1), Assign("gqr3_1", C(0)), GuardedLoad(3, 1)}));
    EXPECT_TRUE(versioned({GuardedLoad(3, 1), GuardedLoad(3, 1), Assign("gqr4_1", C(0)), GuardedLoad(3, 1)}));
    // GQR 9 is out of range, so this call does not count and only two accesses remain.
    EXPECT_FALSE(versioned({GuardedLoad(2, 1), GuardedLoad(2, 1), GuardedStoreCall("PPC_PsqStKnownGuarded_1", C(9))}));
    EXPECT_FALSE(versioned({}));
}

TEST(GqrEntryGuards, VersioningMovesTheBodyIntoATemplateBehindADispatcher) {
    const std::vector<GqrEntryGuard> guards{{2, 0x40004u}, {5, 7u}};
    // Line endings are mixed on purpose. One guard name is used as a branch condition and the
    // other as a plain value, since the two are rewritten differently.
    const std::string code =
        "#include <cstdint>\r\n"
        "extern \"C\" void func_80001000(CpuContext* ZRQ_RESTRICT ctx)\r\n"
        "{\n"
        "    const bool gqr_entry_2_00040004 = ctx->gqr[2u] == 0x00040004u;\n"
        "    const bool gqr_entry_5_00000007 = ctx->gqr[5u] == 0x00000007u;\n"
        "loc_80001000:\n"
        "{\n"
        "    if (gqr_entry_2_00040004) {\n"
        "        x = gqr_entry_5_00000007;\n"
        "    } else {\n"
        "    }\n"
        "}\n"
        "}\n"
        "// RECOMP_REGISTRATION base 0x80001000\n";
    // Both guard locals vanish and their names become the one template parameter, which makes the
    // branch an if constexpr. The dispatcher joins the conditions with &&, so one mismatch selects
    // the general instance. Text after the function stays behind the dispatcher.
    EXPECT_EQ(GqrEntryGuards::ApplyGuardedGqrFunctionVersioning(code, "func_80001000", guards),
              "#include <cstdint>\n"
              "template <bool gqr_entry_profile>\n"
              "ZRQ_PPC_NO_INLINE static void func_80001000_gqr_impl(CpuContext* ZRQ_RESTRICT ctx)\n"
              "{\n"
              "loc_80001000:\n"
              "{\n"
              "    if constexpr (gqr_entry_profile) {\n"
              "        x = gqr_entry_profile;\n"
              "    } else {\n"
              "    }\n"
              "}\n"
              "}\n"
              "\n"
              "extern \"C\" void func_80001000(CpuContext* ZRQ_RESTRICT ctx)\n"
              "{\n"
              "    if (ctx->gqr[2u] == 0x00040004u && ctx->gqr[5u] == 0x00000007u)\n"
              "        func_80001000_gqr_impl<true>(ctx);\n"
              "    else\n"
              "        func_80001000_gqr_impl<false>(ctx);\n"
              "}\n"
              "// RECOMP_REGISTRATION base 0x80001000\n"
              "\n");
    // With no such function in the text, just the line endings are normalised and a final newline
    // is added.
    EXPECT_EQ(GqrEntryGuards::ApplyGuardedGqrFunctionVersioning("a\r\nb", "func_80001000", guards), "a\nb\n");
}

}  // namespace
}  // namespace recomp
