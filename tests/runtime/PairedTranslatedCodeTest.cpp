#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PairedBits.h"
#include "guest_abi/guest_abi.h"

// A guest routine that scales a quantized vector, written as the code generator writes
// paired-single and quantized instructions: hoisted and guarded GQR forms, a resolved range,
// a resident FPR local, whole registers as paired operands (ps0 a double, ps1 a single), an
// ordinary compare call whose field constant arrives as a register value and a stfs of ps0.
// Every value below is worked out by hand.

namespace {

using namespace PairedBits;

constexpr uint32_t kBase = 0x80000000u;
constexpr uint32_t kVector = 0x80000100u;
constexpr uint32_t kS16Scale8 = 0x08070807u;  // load and store: s16, scale 8
constexpr uint32_t kU8Scale0 = 0x00040004u;   // load and store: u8, scale 0

//   psq_l    f1, 0(r3), 0, 2      f1 = (0x0180, 0xFF00) * 2^-8 = (1.5, -1.0)
//   psq_l    f2, 4(r3), 1, 2      f2 = (0x0200 * 2^-8, 1.0) = (2.0, 1.0)
//   ps_mul   f3, f1, f1           f3 = (2.25, 1.0)
//   ps_sum0  f4, f3, f3, f3       f4 = (2.25 + 1.0, f3.ps1) = (3.25, 1.0)
//   ps_madd  f5, f1, f2, f1       f5 = (1.5 * 2 + 1.5, -1 * 1 + -1) = (4.5, -2.0)
//   ps_cmpo0 cr1, f4, f2          3.25 > 2.0: GT in field 1
//   ps_add   f7, f5, f6           f6 = (0.5, 0.5), as lfs leaves it: f7 = (5.0, -1.5)
//   psq_st   f7, 8(r3), 0, 3      GQR3 known (u8) when the entry guard holds: 5, 0 (saturated)
//   psq_st   f5, 16(r3), 0, 2     through a resolved range: 4.5 * 256 = 0x0480, -512 = 0xFE00
//   stfs     f4, 24(r3)           ps0 of f4: 3.25 = 0x40500000
extern "C" void func_80047F10(CpuContext* ZRQ_RESTRICT ctx) {
    uint32_t r3_psq_tmp = 0;
    uint32_t r3_psq_tmp_1 = 0;
    uint8_t* guest_range_0 = nullptr;
    const bool gqr_entry_3_00040004 = ctx->gqr[3] == 0x00040004u;
    PPC_FPR f5 = ctx->fpr[5];
    [[maybe_unused]] uint32_t zrq_gqr2 = ctx->gqr[2];

    // psq_load w=0 quant=2 (using PPC_PsqL)
    PpcSetPairedFprInline(ctx->fpr[1], PPC_PsqLGqrInline<0u, 2u>(ctx, guest_ram, zrq_gqr2, ctx->gpr[3]));
    // psq_load w=1 quant=2 (using PPC_PsqL)
    r3_psq_tmp = ctx->gpr[3] + 4;
    PpcSetPairedFprInline(ctx->fpr[2], PPC_PsqLGqrInline<1u, 2u>(ctx, guest_ram, zrq_gqr2, r3_psq_tmp));
    PpcSetPairedFprInline(ctx->fpr[3], PPC_PsMulInline(ctx, ctx->fpr[1], ctx->fpr[1], ctx->fpr[3]));
    PpcSetPairedFprInline(ctx->fpr[4], PPC_PsSum0Inline(ctx, ctx->fpr[3], ctx->fpr[3], ctx->fpr[3], ctx->fpr[4]));
    PpcSetPairedFprInline(f5, PPC_PsMaddInline(ctx, ctx->fpr[1], ctx->fpr[2], ctx->fpr[1], f5));
    PPC_PsCmpo0(PPC_PsFromScalarInline(1.0), ctx->fpr[4], ctx->fpr[2]);
    PpcSetPairedFprInline(ctx->fpr[7], PPC_PsAddInline(ctx, f5, ctx->fpr[6], ctx->fpr[7]));
    // psq_store w=0 quant=3 (using PPC_PsqSt)
    r3_psq_tmp_1 = ctx->gpr[3] + 8;
    if (gqr_entry_3_00040004) PPC_PsqStKnownInline<0u, 3u, 0x00040004u>(ctx, r3_psq_tmp_1, PPC_PsForStoreInline(ctx->fpr[7]));
    else PPC_PsqStInline<0u, 3u>(ctx, r3_psq_tmp_1, PPC_PsForStoreInline(ctx->fpr[7]));
    guest_range_0 = MemoryInline::ResolveRangeHost(guest_ram, (ctx->gpr[3] + 16), 0, 8u, false, true);
    PPC_PsqStResolvedInline<0u, 2u>(ctx, guest_range_0, 0u, (ctx->gpr[3] + 16), PPC_PsForStoreInline(f5));
    MemoryInline::FlatWriteFloat32(guest_ram, (ctx->gpr[3] + 24), ctx->fpr[4].d);
    ctx->fpr[5] = f5;
}

class PairedTranslatedCode : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Memory::Initialize(kBase, 0x1000));
        SetCurrentCpuContext(&ctx);
        ctx.gpr[3] = kVector;
        ctx.gqr[2] = kS16Scale8;
        ctx.fpr[6].d = 0.5;
        ctx.fpr[6].ps1 = Bits(0.5f);
        const uint8_t vector[] = {0x01, 0x80, 0xFF, 0x00, 0x02, 0x00};
        std::memcpy(Memory::GetPointer(kVector, sizeof vector), vector, sizeof vector);
    }
    void TearDown() override { SetCurrentCpuContext(nullptr); }

    std::vector<uint8_t> Bytes(uint32_t address, size_t size) {
        const uint8_t* p = Memory::GetPointer(address, size);
        return std::vector<uint8_t>(p, p + size);
    }

    CpuContext ctx{};
};

TEST_F(PairedTranslatedCode, GivesTheHandComputedRegistersAndMemory) {
    ctx.gqr[3] = kU8Scale0;  // the entry guard holds: the known-GQR store runs
    func_80047F10(&ctx);
    const auto halves = [this](int n) { return std::make_pair(ctx.fpr[n].d, ctx.fpr[n].ps1); };
    EXPECT_EQ(halves(1), std::make_pair(1.5, Bits(-1.0f)));
    EXPECT_EQ(halves(2), std::make_pair(2.0, Bits(1.0f)));
    EXPECT_EQ(halves(3), std::make_pair(2.25, Bits(1.0f)));
    EXPECT_EQ(halves(4), std::make_pair(3.25, Bits(1.0f)));
    EXPECT_EQ(halves(5), std::make_pair(4.5, Bits(-2.0f)));
    EXPECT_EQ(halves(7), std::make_pair(5.0, Bits(-1.5f)));
    EXPECT_EQ(ctx.cr, 0x04000000u);  // GT in field 1
    EXPECT_EQ(Bytes(kVector + 8, 2), (std::vector<uint8_t>{0x05, 0x00}));
    EXPECT_EQ(Bytes(kVector + 16, 4), (std::vector<uint8_t>{0x04, 0x80, 0xFE, 0x00}));
    EXPECT_EQ(Bytes(kVector + 24, 4), (std::vector<uint8_t>{0x40, 0x50, 0x00, 0x00}));
}

TEST_F(PairedTranslatedCode, AFailedEntryGuardStoresThroughTheCurrentGqr) {
    ctx.gqr[3] = kS16Scale8;  // not the value the store was specialised for: (5.0, -1.5) as s16 * 2^8
    func_80047F10(&ctx);
    EXPECT_EQ(Bytes(kVector + 8, 4), (std::vector<uint8_t>{0x05, 0x00, 0xFE, 0x80}));
}

}  // namespace
