/*
 * Facts built from a function record which registers equal the stack pointer r1 plus a known
 * constant, and lookups by name, address or operand turn them into offsets. An unknown register
 * gives false and a zero offset, while a sum outside 32 bits raises ArithmeticOverflow, either
 * during Build or during a lookup.
 */
#include "analysis/StackAddressFacts.h"

#include <gtest/gtest.h>

#include "IrTestBuilder.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using namespace recomp::test;

std::optional<int32_t> Resolve(const StackAddressFacts& facts, std::string_view name) {
    // Starting at -1 proves that a failed lookup writes 0 itself.
    int32_t offset = -1;
    bool found = facts.TryResolveRegister(name, offset);
    if (!found) {
        EXPECT_EQ(offset, 0) << name;
        return std::nullopt;
    }
    return offset;
}

TEST(StackAddressFactsTest, OffsetsFromTheStackPointer) {
    // r3_2 is 16, so r4_1 is 16-8=8 and r5_0 is 16-4=12. r11_0 stays unknown because late_0 gets
    // its fact only later, in block C. The second write to r1_ea, in other letter case, replaces
    // 64 with 128.
    StackAddressFacts facts = StackAddressFacts::Build(Function({
        Block("E", {Binary("r3_2", R("r1_3"), C(16)), Binary("r4_1", R("r3_2"), C(-8)),
                    Binary("r5_0", R("r3_2"), C(4), "sub"), Assign("r6_0", R("r3_2")), Binary("r7_0", C(16), R("r1")),
                    Binary("r8_0", R("r1"), C(2), "mul"), Binary("r9_0", R("r1"), C(int64_t{1} << 31)),
                    Assign("r10_0", R("r12_0")), Binary("r1_ea", R("r1_4"), C(64)), Jump("B")}),
        Block("B", {Assign("r11_0", R("late_0")), Binary("R1_EA", R("r1"), C(128))}),
        Block("C", {Binary("late_0", R("r1"), C(4))}),
    }));
    struct Case {
        const char* name;
        std::optional<int32_t> offset;
    };
    const Case cases[] = {
        {"r1", 0},          {"R1", 0},           {"r1_7", 0},   {"r3_2", 16},     {"r4_1", 8},
        {"R4_1", 8},        {"r5_0", 12},        {"r6_0", 16},  {"r7_0", {}},     {"r8_0", {}},
        {"r9_0", {}},       {"r10_0", {}},       {"r11_0", {}}, {"late_0", 4},    {"r1_ea", 128},
        {"", {}},           {"  ", {}},          {"r1_", {}},   {"r1_x", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Resolve(facts, c.name), c.offset) << c.name;

    int32_t offset = 0;
    EXPECT_TRUE(facts.TryResolve(IrAddress("r1_2", 8), offset));
    EXPECT_EQ(offset, 8);
    EXPECT_TRUE(facts.TryResolve(IrAddress("r3_2", -20), offset));
    EXPECT_EQ(offset, -4);
    EXPECT_FALSE(facts.TryResolve(IrAddress("r12_0", 8), offset));
    EXPECT_EQ(offset, 0);
    EXPECT_TRUE(facts.TryResolve(R("r4_1"), offset));
    EXPECT_EQ(offset, 8);
    EXPECT_FALSE(facts.TryResolve(C(0), offset));
    EXPECT_EQ(StackAddressFacts::GetRegisterBaseName("r1_12"), "r1");
    // The name is kept whole, so it is not mistaken for a version of r1.
    EXPECT_EQ(StackAddressFacts::GetRegisterBaseName("r1_ea_2"), "r1_ea_2");
}

TEST(StackAddressFactsTest, OverflowIsAnError) {
    StackAddressFacts facts = StackAddressFacts::Build(Function({Block("E", {Binary("r3_0", R("r1"), C(0x7FFFFFF0))})}));
    int32_t offset = 0;
    try {
        // The fact itself fits; adding 0x20 gives 0x80000010, above the int32 maximum.
        facts.TryResolve(IrAddress("r3_0", 0x20), offset);
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::ArithmeticOverflow);
    }
    try {
        // -2147483647 minus 2 falls below the int32 minimum, so Build throws. By contrast, r9_0
        // above, whose constant alone is too large, merely gets no fact.
        StackAddressFacts::Build(Function({Block("E", {Binary("r3_0", R("r1"), C(-0x7FFFFFFF)), Binary("r4_0", R("r3_0"), C(2), "sub")})}));
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::ArithmeticOverflow);
    }
}

}  // namespace
}  // namespace recomp
