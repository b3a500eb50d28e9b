/*
 * Checks the exact C++ text that CxxExpressions produces for IR operators, operand values,
 * register assignments, addresses and destinations. Expected strings are compared character by
 * character, so a change of parentheses or casts fails here even if the meaning stays the same.
 * The operator table serves two purposes: its rows give the expected texts, and the operators it
 * covers are then held against the IR's own operator list.
 */
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/expr/CxxExpressions.h"
#include "core/TranslatorError.h"
#include "ir/IrBinaryOps.h"

namespace recomp {
namespace {

using test::C;
using test::R;

// The operand texts are passed apart from the IR operands, so L and R show where each side lands
// in the result. The right IR value still matters for sext, which takes its width from it.
std::string Binary(const char* op, IrValue right = R("r5"), const char* left = "L", const char* rightText = "R") {
    return CxxExpressions::BinaryExpressionWithOperands(IrBinary("d", R("r4"), std::move(right), op), left, rightText);
}

struct OperatorCase {
    const char* Op;
    const char* Expected;
};

// Every operator word of the IR, over the operand texts L and R.
const OperatorCase kOperators[] = {
    {"add", "(L + R)"},
    {"sub", "(L - R)"},
    {"mul", "(L * R)"},
    {"div", "PPC_Divw(static_cast<int32_t>(L), static_cast<int32_t>(R))"},
    {"divu", "PPC_Divwu(static_cast<uint32_t>(L), static_cast<uint32_t>(R))"},
    {"mulhw",
     "(static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(L)) * "
     "static_cast<int64_t>(static_cast<int32_t>(R))) >> 32))"},
    {"mulhwu", "(static_cast<uint32_t>((static_cast<uint64_t>(L) * static_cast<uint64_t>(R)) >> 32))"},
    {"and", "(L & R)"},
    {"or", "(L | R)"},
    {"xor", "(L ^ R)"},
    {"nand", "~(L & R)"},
    {"nor", "~(L | R)"},
    {"eqv", "~(L ^ R)"},
    {"andc", "(L & ~R)"},
    {"orc", "(L | ~R)"},
    {"not", "~(L)"},
    {"shl", "(L << R)"},
    {"shr", "(L >> R)"},
    {"sar", "(static_cast<int32_t>(L) >> R)"},
    {"rotl", "PpcRotl32Inline(static_cast<uint32_t>(L), static_cast<uint32_t>(R))"},
    {"ppc_slw", "PPC_Slw(static_cast<uint32_t>(L), static_cast<uint32_t>(R))"},
    {"ppc_srw", "PPC_Srw(static_cast<uint32_t>(L), static_cast<uint32_t>(R))"},
    {"ppc_sraw", "PPC_Sraw(static_cast<uint32_t>(L), static_cast<uint32_t>(R))"},
    {"sext", "(static_cast<int32_t>(static_cast<int8_t>(L)))"},
    {"sext16", "(static_cast<int32_t>(static_cast<int16_t>(L)))"},
    {"sub_u", "(CompareUnsigned(static_cast<uint32_t>(L), static_cast<uint32_t>(R)))"},
    {"le_s", "(static_cast<int32_t>(L) <= static_cast<int32_t>(R) ? 1u : 0u)"},
    {"fcmp", "(L - R)"},
    {"fdiv", "(L / R)"},
    {"fneg", "(-(L))"},
    {"fabs", "std::fabs(L)"},
    {"fsqrt", "std::sqrt(L)"},
    {"frsp", "static_cast<double>(PpcForceSingleValueInline(L))"},
    {"frsp_noni", "static_cast<double>(static_cast<float>(L))"},
    {"fctiw", "PPC_Fctiw(L)"},
    {"fctiwz", "PPC_Fctiwz(L)"},
    {"fpr_low_word", "PPC_FprLowWordInline(L)"},
    {"fpr_from_words", "PpcDoubleFromWordsInline(L, R)"},
};

TEST(CxxExpressions, EveryOperatorOfTheIr) {
    std::set<std::string_view> covered;
    for (const OperatorCase& c : kOperators) {
        EXPECT_EQ(Binary(c.Op), c.Expected) << c.Op;
        covered.insert(c.Op);
    }
    // Catches an operator added to kIrBinaryOps without a row in the table. The views in the set
    // stay valid because they point at string literals.
    for (std::string_view op : kIrBinaryOps) EXPECT_TRUE(covered.contains(op)) << op << " has no case";
}

TEST(CxxExpressions, SignExtensionTakesItsWidthFromTheRightConstant) {
    EXPECT_EQ(Binary("sext", C(8)), "(static_cast<int32_t>(static_cast<int8_t>(L)))");
    EXPECT_EQ(Binary("sext", C(16)), "(static_cast<int32_t>(static_cast<int16_t>(L)))");
    EXPECT_EQ(Binary("sext", C(32)), "(static_cast<int32_t>(L))");
    // A right operand that is no constant gives no width, so 8 bits are assumed. The plain sext
    // row in kOperators relies on this, since its default right operand is the register r5.
    EXPECT_EQ(Binary("sext", R("w")), "(static_cast<int32_t>(static_cast<int8_t>(L)))");
}

// Operator words are matched exactly: a capital letter or an empty word is rejected, not mapped to
// a near match.
TEST(CxxExpressions, UnknownOperatorIsAnArgumentError) {
    for (const char* op : {"Add", "", "fmadd"}) {
        try {
            Binary(op);
            // Reached only when nothing was thrown; without it a silently accepted operator would
            // pass the test.
            ADD_FAILURE() << op;
        } catch (const TranslatorError& e) {
            EXPECT_TRUE(e.Is(ErrorKind::ArgumentOutOfRange));
            EXPECT_EQ(e.Subject(), "Op");
            EXPECT_NE(std::string(e.what()).find(std::string("'") + op + "'"), std::string::npos) << e.what();
        }
    }
}

TEST(CxxExpressions, OperandTexts) {
    struct Case {
        IrValue Value;
        const char* Expected;
    };
    // INT64_MIN is written as a subtraction because 9223372036854775808 fits no signed 64-bit
    // literal, and the minus sign would apply only after it. A missing value, a missing name or an
    // unknown kind becomes 0. Register versions are dropped, so r3_7 reads gpr[3]. CR field 2 is
    // shifted by 28 - 4 * 2 = 20, as field 0 sits in the top four bits.
    const Case cases[] = {
        {C(-1), "-1"},
        {C(0), "0"},
        {C(-2147483648ll), "-2147483648"},
        {C(1ll << 40), "1099511627776"},
        {C(INT64_MIN), "(-9223372036854775807 - 1)"},
        {IrValue("const", std::nullopt, std::nullopt), "0"},
        {IrValue("register", std::nullopt, std::nullopt), "0"},
        {IrValue("other", "r3", 5), "0"},
        {R("r3_7"), "ctx->gpr[3]"},
        {R("cr2_1"), "((ctx->cr >> 20) & 0xF)"},
        {R("addr_lwz_80001234_loc"), "addr_lwz_80001234_loc"},
        {R("R3"), "R3"},
    };
    for (const Case& c : cases) EXPECT_EQ(CxxExpressions::ToExpression(c.Value), c.Expected) << c.Expected;
}

TEST(CxxExpressions, AssignmentsOfGuestAddressesToUnsignedRegisters) {
    struct Case {
        const char* Destination;
        int64_t Constant;
        const char* Expected;
    };
    // The unsigned form needs both a matching destination and a negative constant whose low word
    // lies from 0x80000000 up to, but not including, 0x94000000. For example, -1879048192 +
    // 4294967296 = 2415919104, which is 0x90000000. The positive 2147483648 has the same low word
    // as -2147483648 but stays decimal. CTR matches in capitals, while R4 does not.
    const Case cases[] = {
        {"r4_2", -2147483648ll, "0x80000000u"},
        {"tmp", -2147483648ll, "-2147483648"},
        {"r4", -1, "-1"},
        {"r4", 2147483648ll, "2147483648"},
        {"lr", -2147483648ll, "0x80000000u"},
        {"CTR_1", -1879048192ll, "0x90000000u"},
        {"lr", -1811939328ll, "-1811939328"},   // 0x94000000: the range is half open
        {"lr", -1811939329ll, "0x93FFFFFFu"},
        {"f1", -2147483648ll, "-2147483648"},
        {"R4", -2147483648ll, "-2147483648"},
        {"xer", -2147483648ll, "-2147483648"},
        // Only the low word counts: a 64-bit constant below -2^32.
        {"r4", -4294967296ll - 2147483648ll, "0x80000000u"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CxxExpressions::ToRegisterAssignmentExpression(c.Destination, C(c.Constant)), c.Expected)
            << c.Destination << " " << c.Constant;
    // A source that is no constant gets the ordinary operand text, whatever the destination.
    EXPECT_EQ(CxxExpressions::ToRegisterAssignmentExpression("r4", R("r5_1")), "ctx->gpr[5]");
}

TEST(CxxExpressions, AddressesAndDestinations) {
    EXPECT_EQ(CxxExpressions::Address(IrAddress("r1_3", -8)), "(ctx->gpr[1] + -8)");
    EXPECT_EQ(CxxExpressions::Address(IrAddress("r1_3", 0)), "ctx->gpr[1]");
    EXPECT_EQ(CxxExpressions::Address(IrAddress("ea_1", 4)), "(ea_1 + 4)");
    EXPECT_EQ(CxxExpressions::ToDestination("r3_2"), "ctx->gpr[3]");
    // A CR field keeps its IR name as a destination: the shift-and-mask text used for reading one
    // is not something C++ can assign to.
    EXPECT_EQ(CxxExpressions::ToDestination("cr0_3"), "cr0_3");
    EXPECT_EQ(CxxExpressions::ToDestination("t_9"), "t_9");
    EXPECT_EQ(CxxExpressions::Bits(1), 8);
    EXPECT_EQ(CxxExpressions::Bits(2), 16);
    EXPECT_EQ(CxxExpressions::Bits(3), 32);
    EXPECT_EQ(CxxExpressions::Bits(4), 32);
    EXPECT_EQ(CxxExpressions::Bits(8), 64);
    EXPECT_TRUE(CxxExpressions::IsUnsigned32BitGuestRegister("r31_1"));
    EXPECT_FALSE(CxxExpressions::IsUnsigned32BitGuestRegister("gqr1"));
}

}  // namespace
}  // namespace recomp
