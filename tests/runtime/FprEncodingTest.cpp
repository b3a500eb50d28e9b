#include <cstring>

#include <gtest/gtest.h>

#include "guest_abi/guest_abi.h"

namespace {

// A paired register is only ever moved through its double view; the copy must keep the
// two singles bit for bit, also when the high word makes the double a signalling NaN.
TEST(FprEncoding, CopiesThroughTheDoubleViewKeepEveryBitPattern) {
    const uint64_t patterns[] = {
        0x3F8000004000000Full,  // 1.0f, 2.0f-ish: an ordinary pair
        0x7F800001FF800001ull,  // signalling NaN singles in both halves
        0x7FF0000000000001ull,  // the double view itself a signalling NaN
        0xFFF7FFFF00000001ull,  // another signalling double with a denormal ps1
        0x0000000180000000ull,  // denormal ps0, -0 ps1
    };
    CpuContext ctx{};
    for (uint64_t bits : patterns) {
        ctx.fpr[3].raw = bits;
        ctx.fpr[4].d = ctx.fpr[3].d;
        PPC_FPR local = ctx.fpr[4];
        volatile double through = local.d;
        PPC_FPR back{};
        back.d = through;
        EXPECT_EQ(back.raw, bits) << std::hex << bits;
    }
}

}  // namespace
