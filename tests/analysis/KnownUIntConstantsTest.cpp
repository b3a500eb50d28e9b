/*
 * One hand-built function goes through the constant builder, and the resulting map from name to
 * 32-bit value is checked entry by entry. The expected values show a single forward walk over the
 * blocks in list order: a supported operation is recorded when its inputs are already known,
 * arithmetic wraps at 32 bits, and a name whose value is unknown is absent from the map.
 */
#include <gtest/gtest.h>

#include "IrTestBuilder.h"
#include "analysis/KnownUIntConstants.h"

namespace recomp {
namespace {

using namespace test;

// A missing name becomes nullopt, so one comparison can test for a value or for its absence.
std::optional<uint32_t> Known(const KnownUIntConstants& known, const char* name) {
    auto found = known.find(name);
    return found == known.end() ? std::nullopt : std::optional<uint32_t>(found->second);
}

TEST(KnownUIntConstants, OneForwardWalkOfWrappingArithmetic) {
    IrFunction function = Function({
        Block("0x80000000", {
                                Assign("m1", C(-1)),
                                Assign("big", C((1ll << 32) + 5)),
                                Binary("shl33", C(1), C(33), "shl"),
                                Binary("shr31", C(0x80000000ll), C(31), "shr"),
                                Binary("rot", C(0x80000001ll), C(1), "rotl"),
                                Binary("sub", C(1), C(2), "sub"),
                                Binary("add", R("m1"), C(2), "add"),
                                Binary("and", R("BIG"), C(4), "and"),
                                Binary("or", C(0xF0), C(0x0F), "or"),
                                Binary("xor", C(0xFF), C(0x0F), "xor"),
                                Binary("mul", C(3), C(4), "mul"),
                                Binary("sar", C(-8), C(1), "sar"),
                                Binary("late", R("later"), C(1), "add"),
                                Assign("copy", R("rot")),
                                Phi("phi", {{"0x80000000", "m1"}}),
                            }),
        Block("0x80000010", {Assign("later", C(7)), Binary("fromEarlier", R("m1"), R("later"), "add")}),
    });
    KnownUIntConstants known = KnownUIntConstantBuilder::BuildKnownUIntConstants(function);
    EXPECT_EQ(Known(known, "m1"), 0xFFFFFFFFu);
    // Constants are cut to their low 32 bits: 2^32 + 5 leaves 5.
    EXPECT_EQ(Known(known, "big"), 5u);
    // The shift count is taken modulo 32: 33 becomes 1, and 1 << 1 is 2.
    EXPECT_EQ(Known(known, "shl33"), 2u);
    EXPECT_EQ(Known(known, "shr31"), 1u);
    EXPECT_EQ(Known(known, "rot"), 3u);
    EXPECT_EQ(Known(known, "sub"), 0xFFFFFFFFu);
    EXPECT_EQ(Known(known, "add"), 1u);
    EXPECT_EQ(Known(known, "and"), 4u);  // names differing in case are one key
    EXPECT_EQ(Known(known, "or"), 0xFFu);
    EXPECT_EQ(Known(known, "xor"), 0xF0u);
    EXPECT_EQ(Known(known, "copy"), 3u);
    // A value from an earlier block carries over, and 0xFFFFFFFF + 7 wraps to 6.
    EXPECT_EQ(Known(known, "fromEarlier"), 6u);
    EXPECT_EQ(Known(known, "LATER"), 7u);
    // mul and sar stay unknown even with constant operands, late reads a name defined in a later
    // block, and the phi is not folded although its one source is known.
    for (const char* unknown : {"mul", "sar", "late", "phi"}) EXPECT_EQ(Known(known, unknown), std::nullopt) << unknown;
}

}  // namespace
}  // namespace recomp
