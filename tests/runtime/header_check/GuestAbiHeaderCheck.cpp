// Compiled alone, warnings as errors, by every compiler and language level the
// generated code may meet: the runtime header and the forms that generated function
// files and build shards write against it.
#include <cstdint>
#include "guest_abi/guest_abi.h"

ZRQ_TRANSLATED_TRAIT(80004000, func_80004000, 0x00000000u);

extern "C" ZRQ_PPC_NO_INLINE ZrqStateFreeResult2 func_80004000_sf(uint32_t native_r3, PPC_FPR native_f1)
{
    return { static_cast<uint64_t>(native_r3), native_f1.raw };
}

extern "C" ZRQ_PPC_ALWAYS_INLINE_BODY uint64_t func_80004000_sf_entry(uint32_t native_r3)
{
    return static_cast<uint64_t>(native_r3);
}

extern "C" void func_80004000(CpuContext* ZRQ_RESTRICT ctx)
{
    if (ZrqStateFreeAbiEnabled(0x80004000u) && KnownTranslatedCpuCall<0x80004000u>::kAvailable && !KnownTranslatedCpuCall<0x80004000u>::kMustRemainDynamicallyDispatchable && IsBaseTranslatedCpuTargetActive<0x80004000u>()) {
        const auto state_free_result_80004000_1F = func_80004000_sf(ctx->gpr[3], ctx->fpr[1]);
        ctx->gpr[3] = static_cast<uint32_t>(state_free_result_80004000_1F[0]);
        ctx->fpr[1].raw = static_cast<uint64_t>(state_free_result_80004000_1F[1]);
    } else {
        InvokeDirectCpu<0x80004008u>(ctx);
    }
    ctx->gpr[4] = MemoryInline::FlatRead32(guest_ram, (ctx->gpr[1] + -8));
    MemoryInline::FlatWrite8(guest_ram, ctx->gpr[3], static_cast<uint8_t>(ctx->gpr[4]));
    InvokeIndirectCpu(ctx->ctr, ctx);
    return;
}
