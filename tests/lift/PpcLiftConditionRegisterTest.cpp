// Condition-register arms and their operand parsers: real words (assembled with
// powerpc-linux-gnu-as -mgekko) decoded by our decoder, to the exact IR.
#include <gtest/gtest.h>

#include "LiftTestSupport.h"
#include "lift/PpcLiftConditionRegister.h"

namespace recomp::test {
namespace {

TEST(PpcLiftConditionRegisterTest, LogicalOperationsAndMoves) {
    // PPC_CrLogical takes an operation number, then the destination bit and the two source bits,
    // counted 0 to 31 over the whole register. In mtcrf each of the eight CRM bits widens to four
    // mask bits, the highest one standing for cr0: 128 gives 0xF0000000, which is -268435456, and
    // the complement 268435455 keeps the other fields. CRM 255 still emits the step that keeps
    // nothing, while CRM 0 leaves only a comment. Moving cr0 to itself is not shortened either.
    ExpectLifts({
        {0x4CC63182, "crxor crb6, crb6, crb6", {"call(cr, \"PPC_CrLogical\", [imm(2), imm(6), imm(6), imm(6)])"}},
        {0x4CC97842, "crnor crb6, crb9, crb15", {"call(cr, \"PPC_CrLogical\", [imm(0), imm(6), imm(9), imm(15)])"}},
        {0x4C011202, "crand crb0, crb1, crb2", {"call(cr, \"PPC_CrLogical\", [imm(4), imm(0), imm(1), imm(2)])"}},
        {0x4C642902, "crandc crb3, crb4, crb5", {"call(cr, \"PPC_CrLogical\", [imm(1), imm(3), imm(4), imm(5)])"}},
        {0x4FFEEA42, "creqv crb31, crb30, crb29", {"call(cr, \"PPC_CrLogical\", [imm(5), imm(31), imm(30), imm(29)])"}},
        {0x4D0951C2, "crnand crb8, crb9, crb10", {"call(cr, \"PPC_CrLogical\", [imm(3), imm(8), imm(9), imm(10)])"}},
        {0x4C221B82, "cror crb1, crb2, crb3", {"call(cr, \"PPC_CrLogical\", [imm(7), imm(1), imm(2), imm(3)])"}},
        {0x4C853342, "crorc crb4, crb5, crb6", {"call(cr, \"PPC_CrLogical\", [imm(6), imm(4), imm(5), imm(6)])"}},
        {0x4D1C0000, "mcrf cr2, cr7", {"call(cr, \"PPC_Mcrf\", [imm(2), imm(7)])"}},
        {0x4C000000, "mcrf cr0, cr0", {"call(cr, \"PPC_Mcrf\", [imm(0), imm(0)])"}},
        {0x7D800400, "mcrxr cr3", {"call(cr, \"PPC_Mcrxr\", [imm(3)])"}},
        {0x7CA00026, "mfcr r5", {"assign(r5, reg(cr))"}},
        {0x7C6FF120, "mtcrf 255, r3", {"binary(r3_mtcrf_src, reg(r3), imm(-1), \"and\")", "binary(r3_mtcrf_preserve, reg(cr), imm(0), \"and\")", "binary(cr, reg(r3_mtcrf_preserve), reg(r3_mtcrf_src), \"or\")"}},
        {0x7C880120, "mtcrf 128, r4", {"binary(r4_mtcrf_src, reg(r4), imm(-268435456), \"and\")", "binary(r4_mtcrf_preserve, reg(cr), imm(268435455), \"and\")", "binary(cr, reg(r4_mtcrf_preserve), reg(r4_mtcrf_src), \"or\")"}},
        {0x7CC01120, "mtcrf 1, r6", {"binary(r6_mtcrf_src, reg(r6), imm(15), \"and\")", "binary(r6_mtcrf_preserve, reg(cr), imm(-16), \"and\")", "binary(cr, reg(r6_mtcrf_preserve), reg(r6_mtcrf_src), \"or\")"}},
        {0x7C600120, "mtcrf 0, r3", {"comment(\"mtcrf crm=0 (no-op)\")"}},
        {0xFD0C0080, "mcrfs cr2, cr3", {"call(cr, \"PPC_Mcrfs\", [imm(2), imm(3)])"}},
        {0xFC1C0080, "mcrfs cr0, cr7", {"call(cr, \"PPC_Mcrfs\", [imm(0), imm(7)])"}},
    });
}

TEST(PpcLiftConditionRegisterTest, OperandCountMismatchesTakeTheUnimplementedPath) {
    EXPECT_EQ(Notation(LiftBuilt("mfcr", {R(3), R(4)}, 0, true)),
              std::vector<std::string>{"undefined(0x80001000, 0x00000000, \"mfcr r3, r4\", "
                                       "\"UNIMPLEMENTED 0x80001000: mfcr r3, r4 (0x00000000)\")"});
    // An empty operand list leaves two spaces before the word in the message, while the
    // instruction text has no trailing space.
    EXPECT_EQ(Notation(LiftBuilt("mcrxr", {}, 0, true)),
              std::vector<std::string>{"undefined(0x80001000, 0x00000000, \"mcrxr\", "
                                       "\"UNIMPLEMENTED 0x80001000: mcrxr  (0x00000000)\")"});
    // A CRM that is not a number fails whatever the flag.
    ExpectError([] { LiftBuilt("mtcrf", {R(4), R(3)}, 0, true); }, ErrorKind::MalformedText, "'r4' is not an immediate.");
}

TEST(PpcLiftConditionRegisterTest, BitNamesFromEveryNotation) {
    // crnor written with bit names: through the name table.
    PpcIrList ir;
    // The result is appended to the caller's list. The names work out as field * 4 + bit, with lt,
    // gt, eq, so as 0 to 3: cr1eq is 6, cr2gt is 9 and cr3so is 15.
    LiftCrLogical(ir, "crnor", "cr1eq", "cr2gt", "cr3so");
    EXPECT_EQ(Notation(*ir.front()), "call(cr, \"PPC_CrLogical\", [imm(0), imm(6), imm(9), imm(15)])");
    struct Case {
        const char* text;
        int32_t bit;
    };
    // The limit applies to the finished bit number, not to the field: cr9eq is 9 * 4 + 2 = 38 and
    // becomes 31, where limiting the field to 7 first would give 30. A name without a bit suffix
    // is taken as the bit itself, so cr5 is 5 and not 20, while an unknown suffix counts as bit 0
    // of its field, so cr2zz is 8. Text without a number gives 0 and raises no error.
    const Case cases[] = {{"crb40", 31}, {"crb-2", 0}, {"cr6eq", 26}, {"CR1EQ", 6}, {"cr2gt", 9}, {"cr3so", 15},
                          {"cr9eq", 31}, {"cr5", 5},   {"17", 17},    {" 7 ", 7},   {"x", 0},     {"", 0},
                          {"cr2zz", 8},  {"crb", 0},   {"cr", 0}};
    for (const Case& c : cases) EXPECT_EQ(ParseCrBitIndex(c.text), c.bit) << c.text;
}

TEST(PpcLiftConditionRegisterTest, FieldNames) {
    struct Case {
        const char* text;
        int32_t field;
    };
    // Fields are held to 0..7, so cr12 gives 7 and cr-1 gives 0. Case and outer spaces are
    // ignored, and a name without digits quietly means field 0.
    const Case cases[] = {{"crf3", 3}, {"CRF3", 3}, {"cr12", 7}, {"cr-1", 0}, {"5", 5}, {"cr", 0}, {" cr2 ", 2},
                          {"", 0},     {"f", 0}};
    for (const Case& c : cases) EXPECT_EQ(ParseCrFieldName(c.text), c.field) << c.text;
}

}  // namespace
}  // namespace recomp::test
