// Operand-text readers and the address builders shared by the arms.
#include "lift/PpcLiftOperands.h"

#include <gtest/gtest.h>

#include "LiftTestSupport.h"
#include "lift/PpcLiftAddressing.h"

namespace recomp::test {
namespace {

// Pins down how operand text becomes numbers, bases and masks, and where bad text raises an error
// instead of falling back to a default. Immediates, register numbers and displacements reject
// malformed input, while condition-field lookup returns 0. The last case covers the copy that
// protects a source register from being overwritten.
TEST(PpcLiftOperandsTest, ParseImmediateReadsDecimalAndHexPatterns) {
    // Hex is read as a 32-bit pattern, so 0xFFFFFFFF is -1, but 0xFFFF stays 65535 because no
    // 16-bit sign extension happens here.
    const std::pair<const char*, int32_t> values[] = {
        {" 0x7fff ", 32767},      {"-0x10", -16},          {"0XFFFF", 65535},    {"0xFFFFFFFF", -1},
        {"-0x80000000", INT32_MIN}, {"0x00000000001", 1},  {"2147483647", INT32_MAX}, {"-5", -5},
        {"+5", 5},                {"  12  ", 12},          {"0x 1F", 31},        {"-0", 0},
    };
    for (const auto& [text, value] : values) EXPECT_EQ(ParseImmediate(text), value) << text;
    for (const char* text : {"12abc", "0x", "", "-", "0xG", "--0x1", "1 2", "0x-1", "r3"})
        ExpectError([&] { ParseImmediate(text); }, ErrorKind::MalformedText);
    // The digits of -2147483648 alone exceed the range; hex may not exceed 32 bits.
    for (const char* text : {"4294967296", "-2147483648", "0x100000000", "99999999999"})
        ExpectError([&] { ParseImmediate(text); }, ErrorKind::ArithmeticOverflow);
}

TEST(PpcLiftOperandsTest, RegisterNumbersAndBaseZero) {
    EXPECT_EQ(ParseRegisterNumber("r31"), 31);
    EXPECT_EQ(ParseRegisterNumber("R7"), 7);
    EXPECT_EQ(ParseRegisterNumber("r40"), 40);
    ExpectError([] { ParseRegisterNumber("f1"); }, ErrorKind::MalformedText, "Invalid register: f1");
    ExpectError([] { ParseRegisterNumber(""); }, ErrorKind::MalformedText, "Invalid register: ");
    ExpectError([] { ParseRegisterNumber("rx"); }, ErrorKind::MalformedText, "Invalid register: rx");
    // Only the spellings "r0" and "0" become the constant zero; the match is case-sensitive, so
    // "R0" stays a register.
    EXPECT_EQ(BaseOrZero("r0"), IrValue::Imm(0));
    EXPECT_EQ(BaseOrZero("0"), IrValue::Imm(0));
    EXPECT_EQ(BaseOrZero("R0"), IrValue::Register("R0"));
    EXPECT_EQ(BaseOrZero("r10"), IrValue::Register("r10"));
}

TEST(PpcLiftOperandsTest, RotateMasks) {
    // Bit 0 is the most significant. When the start exceeds the end the mask wraps: 28 to 3 joins
    // bits 28-31 and 0-3 into 0xF000000F. Out-of-range bounds are not reduced modulo 32, so 40 to
    // -1 selects nothing.
    const std::tuple<int32_t, int32_t, uint32_t> cases[] = {
        {0, 31, 0xFFFFFFFFu}, {16, 31, 0x0000FFFFu}, {0, 15, 0xFFFF0000u}, {28, 3, 0xF000000Fu},
        {5, 4, 0xFFFFFFFFu},  {31, 31, 0x00000001u}, {0, 0, 0x80000000u},  {31, 0, 0x80000001u},
        {24, 31, 0x000000FFu}, {-5, 40, 0xFFFFFFFFu}, {40, 33, 0xFFFFFFFFu}, {40, -1, 0x00000000u},
    };
    for (const auto& [mb, me, mask] : cases) EXPECT_EQ(GetMask(mb, me), mask) << mb << ", " << me;
}

TEST(PpcLiftOperandsTest, CrFieldIndexNeverFails) {
    // Digits after "cr" are read up to the first other character, so cr2_5 gives 2. An index above
    // 7 gives 0.
    const std::pair<std::optional<std::string_view>, int32_t> cases[] = {
        {"cr8", 0}, {"CR2", 2},   {"cr2_5", 2}, {"cr-1", 0}, {"r3", 0}, {"", 0},
        {"   ", 0}, {std::nullopt, 0}, {"cr", 0}, {"cr7", 7}, {"cr 3", 3}, {"crx", 0},
    };
    for (const auto& [text, index] : cases) EXPECT_EQ(ParseCrFieldIndex(text), index) << text.value_or("<absent>");
}

TEST(PpcLiftOperandsTest, Displacements) {
    // With a base, the low 16 bits are sign-extended: 0x18000(r1) keeps 0x8000, which is -32768.
    // Without one, the full 32-bit value stays and the base is "0".
    const std::tuple<const char*, const char*, int32_t> cases[] = {
        {"0xFFF8(r1)", "r1", -8}, {"-0x8(r1)", "r1", -8},     {"0x10(r31)", "r31", 16}, {"0(r3)", "r3", 0},
        {"(r3)", "r3", 0},        {"r3", "r3", 0},            {"sp", "sp", 0},          {"rtoc", "rtoc", 0},
        {"0x8000", "0", 32768},   {"0x18000(r1)", "r1", -32768}, {"-0x80000000", "0", INT32_MIN},
    };
    for (const auto& [text, base, offset] : cases) {
        PpcDisplacement parsed = ParseDisplacement(text);
        EXPECT_EQ(parsed.base, base) << text;
        EXPECT_EQ(parsed.offset, offset) << text;
    }
    ExpectError([] { ParseDisplacement("8(r1"); }, ErrorKind::MalformedText, "Unexpected displacement syntax '8(r1'.");
    ExpectError([] { ParseDisplacement(")r1("); }, ErrorKind::MalformedText, "Unexpected displacement syntax ')r1('.");
    ExpectError([] { ParseDisplacement("x(r1)"); }, ErrorKind::MalformedText);
}

TEST(PpcLiftOperandsTest, PreserveIfAliasedCopiesOnlyAnAliasedSource) {
    PpcIrList out;
    // An arm that writes its destination before its last read of a source needs this copy. The
    // second call returns r4 and appends nothing, so the list holds one assign.
    EXPECT_EQ(PreserveIfAliased(out, "r3", "r3", "addc_left"), "r3_addc_left");
    EXPECT_EQ(PreserveIfAliased(out, "r3", "r4", "addc_left"), "r4");
    EXPECT_EQ(Notation(std::make_shared<const std::vector<IrInstructionPtr>>(out)),
              std::vector<std::string>{"assign(r3_addc_left, reg(r3))"});
}

}  // namespace
}  // namespace recomp::test
