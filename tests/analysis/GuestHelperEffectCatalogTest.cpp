/*
 * Checks which guest registers and flags a runtime helper call may read or write, as worked out
 * from its name and, for some helpers, its constant arguments. Each test builds a call, passes it
 * to the catalog and compares the resulting effect. In the masks bit n stands for GPR n or CR
 * field n. Where an argument that selects registers isn't constant, the effect widens to all
 * candidates or to the complete context.
 */
#include <gtest/gtest.h>

#include "IrTestBuilder.h"
#include "analysis/GuestHelperEffectCatalog.h"

namespace recomp {
namespace {

using test::C;
using test::R;

// The call gets an empty result name, so the effect comes from the target and the arguments alone.
GuestHelperEffect EffectOf(const std::string& target, std::vector<IrValue> arguments = {}) {
    auto call = test::Call("", target, std::move(arguments));
    return GuestHelperEffectCatalog::Analyze(*call->As<IrCall>());
}

TEST(GuestHelperEffectCatalog, FixedRowsIgnoreCase) {
    EXPECT_EQ(EffectOf("PPC_Fadds"), GuestHelperEffect{});
    EXPECT_EQ(EffectOf("ppc_fadds"), GuestHelperEffect{});
    EXPECT_EQ(EffectOf("PPC_FADDS"), GuestHelperEffect{});
    EXPECT_EQ(EffectOf("PPC_PsqL"), GuestHelperEffect{});

    GuestHelperEffect xer = EffectOf("PPC_Addco");
    EXPECT_TRUE(xer.ReadsXer && xer.WritesXer);
    GuestHelperEffect carry = EffectOf("PPC_GetCarry");
    EXPECT_TRUE(carry.ReadsXer);
    EXPECT_FALSE(carry.WritesXer);
    GuestHelperEffect stwcx = EffectOf("PPC_Stwcx");
    // The two masks differ on purpose: only cr0 is written, but the whole CR counts as read.
    EXPECT_EQ(stwcx.CrReadMask, 0xFF);
    EXPECT_EQ(stwcx.CrWriteMask, 0x01);
    // These string forms take their byte count from XER at run time, so no register range can be
    // fixed and all 32 GPRs count.
    EXPECT_EQ(EffectOf("PPC_Lswx").GprWriteMask, 0xFFFFFFFFu);
    EXPECT_EQ(EffectOf("PPC_Stswx").GprReadMask, 0xFFFFFFFFu);
}

TEST(GuestHelperEffectCatalog, KnownGqrSpecialisationsHaveNoEffect) {
    // The number after the underscore varies and must not affect the match, nor must letter case.
    EXPECT_EQ(EffectOf("PPC_PsqLKnownGuarded_3"), GuestHelperEffect{});
    EXPECT_EQ(EffectOf("ppc_psqstknown_5"), GuestHelperEffect{});
    EXPECT_EQ(EffectOf("PPC_PsqLKnown_0"), GuestHelperEffect{});
}

TEST(GuestHelperEffectCatalog, CompleteContextForUnknownsAndSystemCalls) {
    GuestHelperEffect syscall = EffectOf("OSSystemCall");
    // 15 is 1 + 2 + 4 + 8, so the low four boundary flags are all set, whereas an unknown helper
    // gets RequiresCompleteContext alone.
    EXPECT_EQ(static_cast<uint32_t>(syscall.BoundaryFlags), 15u);
    EXPECT_EQ(syscall.GprReadMask, 0xFFFFFFFFu);
    EXPECT_TRUE(syscall.WritesLr);
    GuestHelperEffect unknown = EffectOf("SomeRuntimeThing");
    EXPECT_EQ(unknown.BoundaryFlags, GuestCallBoundaryFlags::RequiresCompleteContext);
    EXPECT_EQ(unknown, GuestHelperEffect::CompleteContext());
    // A guest address is no helper name, so the catalog treats it like any unknown target.
    EXPECT_EQ(EffectOf("0x80003100"), GuestHelperEffect::CompleteContext());
}

TEST(GuestHelperEffectCatalog, StringImmediateRegisterRanges) {
    struct Case {
        std::vector<IrValue> Arguments;
        uint32_t Mask;
    };
    // Arguments are the first register, one that doesn't affect the mask, and the byte count. Each
    // register holds four bytes, rounded up: 8 bytes from r31 need two registers, r31 and r0.
    const Case cases[] = {
        {{C(5), C(99), C(0)}, 0x00001FE0u},     // 0 bytes is 32: r5..r12
        {{C(31), C(0), C(8)}, 0x80000001u},     // wraps from r31 to r0
        {{C(3), C(0), C(1)}, 0x00000008u},      // one byte still needs r3
        {{C(3), C(0), R("r5")}, 0xFFFFFFFFu},   // variable count
        {{C(3), C(0)}, 0xFFFFFFFFu},            // no count
        {{R("r4"), C(0), C(4)}, 0xFFFFFFFFu},   // variable first register
        {{C(0), C(0), C(-4)}, 0u},              // negative count touches nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EffectOf("PPC_Lswi", c.Arguments).GprWriteMask, c.Mask);
        GuestHelperEffect store = EffectOf("PPC_Stswi", c.Arguments);
        EXPECT_EQ(store.GprReadMask, c.Mask);
        EXPECT_EQ(store.GprWriteMask, 0u);
        // The count is an immediate here, so XER is not read, unlike in the indexed forms.
        EXPECT_FALSE(store.ReadsXer);
    }
}

TEST(GuestHelperEffectCatalog, ConditionFieldDecoders) {
    struct Case {
        const char* Helper;
        std::vector<IrValue> Arguments;
        uint8_t Writes;
    };
    // Field numbers wrap at 8 and bit numbers at 32: field 9 is field 1 (0x02), and bit 35 is bit
    // 3, in field 0 (0x01). Bit 13 lies in field 13 / 4 = 3 (0x08). A variable or absent field
    // gives 0xFF.
    const Case cases[] = {
        {"PPC_Mcrf", {C(9)}, 0x02},          {"PPC_Mcrf", {R("r3")}, 0xFF},
        {"PPC_Mcrfs", {}, 0xFF},             {"PPC_CrLogical", {C(0), C(35)}, 0x01},
        {"PPC_CrLogical", {C(0), C(31)}, 0x80}, {"PPC_CrSetBit", {C(13)}, 0x08},
        {"PPC_Fcmp", {C(6), R("f1"), R("f2")}, 0x40}, {"PPC_PsCmpu1", {C(1)}, 0x02},
    };
    for (const Case& c : cases) {
        GuestHelperEffect effect = EffectOf(c.Helper, c.Arguments);
        EXPECT_EQ(effect.CrWriteMask, c.Writes) << c.Helper;
        EXPECT_EQ(effect.CrReadMask, 0xFF) << c.Helper;
        // Even an undecidable field only widens the CR mask; it doesn't ask for the complete
        // context.
        EXPECT_EQ(effect.BoundaryFlags, kNoBoundaryFlags);
    }
    // mcrxr moves XER bits into a CR field and clears them, hence both XER flags.
    GuestHelperEffect mcrxr = EffectOf("PPC_Mcrxr", {C(2)});
    EXPECT_EQ(mcrxr.CrWriteMask, 0x04);
    EXPECT_TRUE(mcrxr.ReadsXer && mcrxr.WritesXer);
}

TEST(GuestHelperEffectCatalog, SpecialRegisters) {
    EXPECT_TRUE(EffectOf("PPC_ReadSpr", {C(8)}).ReadsLr);
    EXPECT_FALSE(EffectOf("PPC_ReadSpr", {C(8)}).WritesLr);
    EXPECT_TRUE(EffectOf("PPC_WriteSpr", {C(9), R("r3")}).WritesCtr);
    EXPECT_TRUE(EffectOf("PPC_ReadSpr", {C(1)}).ReadsXer);
    // A constant number outside the tracked registers has no effect, while a variable or absent
    // one could name any register and needs the complete context.
    EXPECT_EQ(EffectOf("PPC_ReadSpr", {C(287)}), GuestHelperEffect{});
    // The full 64-bit number decides: 8 plus 2^32 is not LR.
    EXPECT_EQ(EffectOf("PPC_ReadSpr", {C((int64_t{1} << 32) + 8)}), GuestHelperEffect{});
    EXPECT_EQ(EffectOf("PPC_ReadSpr", {R("r4")}), GuestHelperEffect::CompleteContext());
    EXPECT_EQ(EffectOf("PPC_WriteSpr"), GuestHelperEffect::CompleteContext());
}

}  // namespace
}  // namespace recomp
