// The guest's mix() of state_free_chain.c replaced natively. The registration names the
// address in the text the translator scans (the harness writes it in place of
// NATIVE_CALLEE_ADDRESS), so the build knows the native winner: its callers must reach
// it through the dispatcher, also those that would take the translation's state-free
// entry. A call that went past it would leave the count checked at exit short.
#include <cstdio>
#include <cstdlib>

#include "guest_abi/guest_abi.h"
#include "state_free_mix.h"

namespace {

unsigned calls = 0;

void NativeMix(CpuContext* ctx) {
    ++calls;
    ctx->gpr[3] = state_free_mix_rounds(ctx->gpr[3]);
}

void CheckCalls() {
    if (calls == STATE_FREE_MIX_CALLS) return;
    std::fprintf(stderr, "the native mix ran %u times, not %u\n", calls, STATE_FREE_MIX_CALLS);
    std::_Exit(99);
}

bool Register(uint32_t address, GuestFunctionEntry entry, const char* name) {
    ZrqRegisterNativeFunction(address, entry, name);
    std::atexit(&CheckCalls);
    return true;
}

#define REGISTER_NATIVE_FUNCTION(address, function) const bool registered = Register(address, &function, #function)

REGISTER_NATIVE_FUNCTION(NATIVE_CALLEE_ADDRESS, NativeMix);

}  // namespace
