// The guest's neighbour() of fall_through.s replaced natively (the harness writes its
// address in place of NATIVE_CALLEE_ADDRESS). lead_in() runs into it without a call: that
// path must reach the replacement too, or the count checked at exit comes out short.
#include "fall_through.h"

#define NATIVE_CALLEE_CALLS FALL_THROUGH_NEIGHBOUR_CALLS
#include "counted_native_callee.h"

namespace {

void NativeNeighbour(CpuContext* ctx) {
    ++counted_native_callee::calls;
    ctx->gpr[3] = fall_through_neighbour(ctx->gpr[3]);
}

REGISTER_NATIVE_FUNCTION(NATIVE_CALLEE_ADDRESS, NativeNeighbour);

}  // namespace
