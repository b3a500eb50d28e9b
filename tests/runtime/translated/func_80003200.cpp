#include <cstdint>
#include "guest_abi/guest_abi.h"

extern "C" void func_80003200(CpuContext* ZRQ_RESTRICT ctx)
{
    goto loc_80003200;

loc_80003200:
{
    ctx->gpr[3] = (ctx->gpr[3] * 7);
    return;
}

}

// RECOMP_GUEST_ABI gpr_read=0x00000008 gpr_write=0x00000008 gpr_return=0x00000008 fpr_read=0x00000000 fpr_write=0x00000000 fpr_return=0x00000000 cr_read=0x00 cr_write=0x00 xer_read=0 xer_write=0 fence=0
// RECOMP_REGISTRATION base 0x80003200 func_80003200 preserves=true fpr_mask=0x00000000
