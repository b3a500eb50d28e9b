/*
 * Checks table lookups used when code is generated: the switch key of an inline helper, the
 * forward declarations that a function's callees need, and the register sets gathered for a leaf
 * cache. The tests share no state except the current thunk table, which one of them swaps and puts
 * back.
 */
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/tables/GeneratorTables.h"

namespace recomp {
namespace {

using namespace test;

TEST(GeneratorTables, InlineHelperSwitchKeys) {
    EXPECT_EQ(GeneratorTables::InlineHelperSwitchKey("PPC_Fcmp"), "PPC_FCMP");
    EXPECT_EQ(GeneratorTables::InlineHelperSwitchKey("ppc_psqst"), "PPC_PSQST");
    EXPECT_FALSE(GeneratorTables::InlineHelperSwitchKey("PPC_PsAdd"));
}

TEST(GeneratorTables, OnlySymbolNamedCalleesGetForwardDeclarations) {
    IrFunction f = Function({Block("a", {Call("", "0x80001000"), Call("", "func_80002000"), Call("", "func_Helper"),
                                         Call("", "FUNC_helper"), Call("", "Func_xyz"), Call("", "func_Self"),
                                         Call("", "PPC_Fadds"), Call("", "")})});
    // Eight calls, but the empty target is not counted. func_Helper and FUNC_helper count
    // separately here, yet only the first gets a declaration below.
    EXPECT_EQ(GeneratorTables::CollectCallTargets(f).size(), 7u);
    EXPECT_EQ(GeneratorTables::CallTargetForwardDeclarations(f, "func_Self"),
              "extern \"C\" void func_Helper(CpuContext* ctx);\n"
              "extern \"C\" void Func_xyz(CpuContext* ctx);\n"
              "\n");
    EXPECT_EQ(GeneratorTables::CallTargetForwardDeclarations(Function({Block("a", {Call("", "0x80001000")})}), "x"), "");
}

TEST(GeneratorTables, LeafRegisterCacheRegistersFromNamesAndThunks) {
    GuestSaveRestoreThunks saved = GuestSaveRestoreThunks::Current();
    GuestSaveRestoreThunks::SetCurrent(TestThunkTable());
    LeafRegisterCacheRegisters cache;
    cache.AddRegister("R3_2", false);
    cache.AddRegister("f31_1", true);
    cache.AddRegister("tmp_1", true);
    cache.AddRegister("", true);
    // Thunk entries lie 4 bytes apart starting at register 14, so this one restores r29 to r31 and
    // the save below covers f30 and f31.
    auto restore = Call("", fmt::format("0x{:08X}", kRestGpr + (29 - 14) * 4));
    auto save = Call("", fmt::format("0x{:08X}", kSaveFpr + (30 - 14) * 4));
    cache.AddInlineGuestThunkWrites(*restore->As<IrCall>());
    cache.AddInlineGuestThunkReads(*save->As<IrCall>());
    cache.AddInlineGuestThunkReads(*restore->As<IrCall>());  // a restore reads nothing
    GuestSaveRestoreThunks::SetCurrent(saved);
    // A written register joins the used set too: the restore puts 29 to 31 in both GPR sets, while
    // the save adds 30 and 31 to the third set alone.
    EXPECT_EQ(cache, (LeafRegisterCacheRegisters{{3, 29, 30, 31}, {29, 30, 31}, {30, 31}, {31}}));
    EXPECT_TRUE(GeneratorTables::MatchesOperand(R("R3_4"), "r3"));
    EXPECT_FALSE(GeneratorTables::MatchesOperand(C(3), "r3"));
    // The second argument is a bit mask: 0x04 has bit 2 set and bit 3 clear.
    EXPECT_TRUE(GeneratorTables::HoistedGqrReloadedAfterCall(2, 0x04));
    EXPECT_FALSE(GeneratorTables::HoistedGqrReloadedAfterCall(3, 0x04));
}

}  // namespace
}  // namespace recomp
