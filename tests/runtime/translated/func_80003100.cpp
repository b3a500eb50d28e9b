/*
 * Passes 6 to the guest function at 0x80003200, keeps the product 42 in r31, and makes a system
 * call with 0x80004000 in r4 and 14 in r5. If r3 then equals 14, a second system call receives the
 * 42.
 */
#include <cstdint>
#include "guest_abi/guest_abi.h"

extern "C" void func_80003100(CpuContext* ZRQ_RESTRICT ctx)
{
    goto loc_80003100;

loc_80003100:
{
    MemoryInline::FlatWrite32(guest_ram, (ctx->gpr[1] + -16), ctx->gpr[1]);
    ctx->gpr[1] = (ctx->gpr[1] + -16);
    ctx->gpr[0] = ctx->lr;
    // The new frame is 16 bytes, so offset 20 is the old r1 plus 4, the LR save word.
    MemoryInline::FlatWrite32(guest_ram, (ctx->gpr[1] + 20), ctx->gpr[0]);
    ctx->gpr[3] = 6;
    ctx->lr = 0x80003114u;
    InvokeDirectCpu<0x80003200u>(ctx);
    ctx->gpr[31] = ctx->gpr[3];
    ctx->gpr[0] = 4;
    ctx->gpr[3] = 1;
    ctx->gpr[4] = 0x80000000u;
    ctx->gpr[4] = (ctx->gpr[4] | 16384);
    ctx->gpr[5] = 14;
    OSSystemCall();
    SetCR(ctx, 0, static_cast<int32_t>(ctx->gpr[3]), static_cast<int32_t>(14));
    // 0x20000000 is the EQ bit of CR field 0: the branch is taken when r3 is not 14.
    if (((ctx->cr & 0x20000000u) == 0)) {
        goto loc_80003150;
    }
}

loc_80003138:
{
    ctx->gpr[0] = 1;
    ctx->gpr[3] = ctx->gpr[31];
    OSSystemCall();
    PPC_TrapWord(31, ctx->gpr[0], ctx->gpr[0]);
    return;
}

loc_80003150:
{
    UNDEFINED(0x80003150u, 0x00000000u, ".long 0x0 | UNIMPLEMENTED 0x80003150: .long 0x0 (0x00000000)");
    return;
}

}

// RECOMP_GUEST_ABI gpr_read=0x00000002 gpr_write=0x80000039 gpr_return=0x00000000 fpr_read=0x00000000 fpr_write=0x00000000 fpr_return=0x00000000 cr_read=0x00 cr_write=0x01 xer_read=0 xer_write=0 fence=1
// RECOMP_REGISTRATION base 0x80003100 func_80003100 preserves=true fpr_mask=0x00000000
