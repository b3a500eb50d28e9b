// The guest's mix() of state_free_chain.c replaced natively. The registration names the
// address in the text the translator scans (the harness writes it in place of
// NATIVE_CALLEE_ADDRESS), so the build knows the native winner: its callers must reach
// it through the dispatcher, also those that would take the translation's state-free
// entry. A call that went past it would leave the count checked at exit short.
#include "state_free_mix.h"

#define NATIVE_CALLEE_CALLS STATE_FREE_MIX_CALLS
#include "counted_native_callee.h"

namespace {

void NativeMix(CpuContext* ctx) {
    ++counted_native_callee::calls;
    ctx->gpr[3] = state_free_mix_rounds(ctx->gpr[3]);
}

REGISTER_NATIVE_FUNCTION(NATIVE_CALLEE_ADDRESS, NativeMix);

}  // namespace
