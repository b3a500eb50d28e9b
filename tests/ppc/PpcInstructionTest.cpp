/*
 * Pins down the text, equality and derived properties of decoded PowerPC instructions and their
 * operands, and the set of general registers an instruction word may write. Operands are built by
 * hand or taken from PpcDecoder's accessors, while whole instructions come from decoding real
 * words. The register tests bypass the decoder and pass raw words to PpcRegisterEffects. Expected
 * strings are exact, so a change in spacing, case or number format fails here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/TranslatorError.h"
#include "ppc/PpcDecoder.h"
#include "ppc/PpcInstruction.h"
#include "ppc/PpcRegisterEffects.h"

namespace recomp {
namespace {

TEST(PpcOperand, PrintsOperandTexts) {
    struct Case {
        PpcOperand operand;
        const char* text;
    };
    // INT32_MIN appears for both displacements and hex immediates because its magnitude,
    // 0x80000000, does not fit in int32_t: the sign must be split off without negating the signed
    // value. Zero is a case of its own, printed as 0(r3) in a displacement but as 0x0 in a hex
    // immediate.
    const Case cases[] = {
        {PpcDisplacementOperand{0, "r3", 3}, "0(r3)"},
        {PpcDisplacementOperand{-8, "r1", 1}, "-0x8(r1)"},
        {PpcDisplacementOperand{16, "r1", 1}, "0x10(r1)"},
        {PpcDisplacementOperand{INT32_MIN, "r1", 1}, "-0x80000000(r1)"},
        {PpcImmediateOperand{-16, false}, "-16"},
        {PpcImmediateOperand{-16, true}, "-0x10"},
        {PpcImmediateOperand{255, true}, "0xFF"},
        {PpcImmediateOperand{0, true}, "0x0"},
        {PpcImmediateOperand{INT32_MIN, true}, "-0x80000000"},
        {PpcBranchTargetOperand{0x1234}, "0x00001234"},
        {PpcRegisterOperand{"f31", 31}, "f31"},
        {PpcConditionRegisterOperand{"crb7", 7}, "crb7"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.operand.ToOperandString(), c.text);
}

// ToString shows every field with its name, unlike ToOperandString, which gives assembly syntax.
// Numbers stay decimal here, so the target 0x80000000 reads 2147483648, and booleans are spelled
// True.
TEST(PpcOperand, PrintsDiagnosticRecords) {
    EXPECT_EQ(ToString(PpcOperand(PpcRegisterOperand{"r3", 3})), "PpcRegisterOperand { Name = r3, Number = 3 }");
    EXPECT_EQ(ToString(PpcOperand(PpcDisplacementOperand{8, "r1", 1})),
              "PpcDisplacementOperand { Offset = 8, BaseRegister = r1, BaseRegisterNumber = 1 }");
    EXPECT_EQ(ToString(PpcOperand(PpcImmediateOperand{-1, true})), "PpcImmediateOperand { Value = -1, PreferHex = True }");
    EXPECT_EQ(ToString(PpcOperand(PpcBranchTargetOperand{0x80000000})),
              "PpcBranchTargetOperand { TargetAddress = 2147483648 }");
    EXPECT_EQ(ToString(PpcOperand(PpcConditionRegisterOperand{"cr1", 4})),
              "PpcConditionRegisterOperand { Name = cr1, BitIndex = 4 }");
}

TEST(PpcOperand, ComparesKindThenFields) {
    std::string name = "r3";  // a different buffer from the decoder's name table
    EXPECT_EQ(PpcOperand(PpcRegisterOperand{name, 3}), PpcOperand(PpcDecoder::Reg(3)));
    EXPECT_NE(PpcOperand(PpcRegisterOperand{"r3", 3}), PpcOperand(PpcRegisterOperand{"r3", 4}));
    // Both sides hold the name cr1 and the number 4, so only the operand kind can tell them apart.
    EXPECT_NE(PpcOperand(PpcRegisterOperand{"cr1", 4}), PpcOperand(PpcConditionRegisterOperand{"cr1", 4}));
    EXPECT_NE(PpcOperand(PpcImmediateOperand{1, false}), PpcOperand(PpcImmediateOperand{1, true}));
    // Beyond the tables the accessors still name by the same rule.
    EXPECT_EQ(PpcOperand(PpcDecoder::Reg(40)), PpcOperand(PpcRegisterOperand{"r40", 40}));
    // A condition register field is identified by its first bit, four bits to a field: field 9
    // gives 9 * 4 = 36.
    EXPECT_EQ(PpcOperand(PpcDecoder::CrField(9)), PpcOperand(PpcConditionRegisterOperand{"cr9", 36}));
    EXPECT_EQ(PpcDecoder::FReg(31).Name, "f31");
    EXPECT_EQ(PpcDecoder::CrBit(31).Name, "crb31");
}

TEST(PpcOperand, NamesAreOneIdPerText) {
    // A text names the decoder's own operand exactly when it is that operand's spelling;
    // near-misses are names of their own, which keep their text.
    for (uint32_t n = 0; n < 32; ++n) {
        for (PpcOperandName fixed : {PpcDecoder::Reg(n).Name, PpcDecoder::FReg(n).Name, PpcDecoder::CrBit(n).Name,
                                     PpcDecoder::CrField(n % 8).Name}) {
            const std::string text(fixed.View());
            EXPECT_EQ(PpcOperandName(text), fixed) << text;
            // For r31 the near-misses are R31, r310 and r301: wrong case, a digit too many and a
            // zero inside the number. For r3 the second one is r30, a real register's name, which
            // must still differ from r3.
            for (const std::string& other : {"R" + text.substr(1), text + "0", text.substr(0, text.size() - 1) + "0" +
                                                                                     text.substr(text.size() - 1)}) {
                EXPECT_NE(PpcOperandName(other), fixed) << other;
                EXPECT_EQ(PpcOperandName(other).View(), other);
                // Two names built separately from the same text must be equal even when the
                // decoder has no such operand.
                EXPECT_EQ(PpcOperandName(other), PpcOperandName(other));
            }
        }
    }
    // These lie just outside the decoder's spellings: no text, a prefix without a number, a number
    // past the last register, or a sign. Each must come back unchanged.
    for (const char* text : {"", "r", "r32", "f99", "cr8", "crb", "crb32", "cr", "xer", "r-1"})
        EXPECT_EQ(PpcOperandName(text).View(), text);
    EXPECT_EQ(PpcOperandName("").View(), PpcOperandName().View());
}

TEST(PpcInstruction, PrintsAndDerivesProperties) {
    PpcInstruction blr = PpcDecoder::Decode(0x80000000, 0x4E800020);
    EXPECT_EQ(blr.ToString(), "0x80000000: blr");
    EXPECT_EQ(blr.OperandText(), "");
    EXPECT_EQ(PpcDecoder::Decode(0x80000000, 0x38630010).ToString(), "0x80000000: addi r3, r3, 16");
    EXPECT_EQ(blr.EndAddress(), 0x80000004u);

    // The last word of the address space would end at 0xFFFFFFFC + 4 = 2^32, so EndAddress must
    // throw and not wrap to 0. The catch is written out so that the error kind can be checked as
    // well.
    try {
        PpcDecoder::Decode(0xFFFFFFFC, 0x60000000).EndAddress();
        FAIL() << "no overflow";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::ArithmeticOverflow);
    }
    // One word lower, the end still fits in 32 bits, so this is the highest address that gives a
    // result.
    EXPECT_EQ(PpcDecoder::Decode(0xFFFFFFF8, 0x60000000).EndAddress(), 0xFFFFFFFCu);
}

TEST(PpcInstruction, UnconditionalBranchNeedsTargetsAndNoFlag) {
    EXPECT_TRUE(PpcDecoder::Decode(0x80000000, 0x48000010).IsUnconditionalBranch());   // b
    EXPECT_FALSE(PpcDecoder::Decode(0x80000000, 0x48000011).IsUnconditionalBranch());  // bl
    EXPECT_FALSE(PpcDecoder::Decode(0x80000000, 0x41820010).IsUnconditionalBranch());  // beq
    EXPECT_FALSE(PpcDecoder::Decode(0x80000000, 0x60000000).IsUnconditionalBranch());  // nop

    // A bare bctr has no known targets and so does not count as an unconditional branch. Attaching
    // a jump table supplies them, which also stops it from being an indirect exit, while the
    // mnemonic stays the same.
    PpcInstruction bctr = PpcDecoder::Decode(0x80000000, 0x4E800420);
    EXPECT_FALSE(bctr.IsUnconditionalBranch());
    auto cases = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{0x80000010, 0x80000020});
    PpcInstruction dispatch = bctr.WithJumpTable(cases);
    EXPECT_TRUE(dispatch.IsUnconditionalBranch());
    EXPECT_FALSE(dispatch.IsIndirectExit());
    EXPECT_EQ(dispatch.Mnemonic(), "bctr");
    EXPECT_EQ(dispatch.BranchTargets().data(), cases->data());  // shared, not copied
}

bool Writes(uint32_t word, int gpr) { return PpcRegisterEffects::MayWriteGpr(word, gpr); }

// Registers must be 0 to 31, since a shift by anything else is undefined. Mask({29, 30, 31}) gives
// 0xE0000000.
uint32_t Mask(std::initializer_list<int> registers) {
    uint32_t mask = 0;
    for (int r : registers) mask |= 1u << r;
    return mask;
}

TEST(PpcRegisterEffects, FollowsTheInstructionForm) {
    struct Case {
        uint32_t word;
        const char* what;
        uint32_t mask;
    };
    // The masks say what may be written, so they can be wider than the real effect: cmplw r3, r4
    // writes no general register, yet its D field 0 and A field 3 are both counted. String loads
    // fill four bytes per register: 9 bytes from r29 need three registers, and 32 bytes from r30
    // need eight, wrapping from r31 to r0. lswx takes its length from XER at run time, so any
    // register may be hit.
    const Case cases[] = {
        {0xBBA10000, "lmw r29, 0(r1)", Mask({29, 30, 31})},
        {0x9421FFE0, "stwu r1, -0x20(r1)", Mask({1})},
        {0x80010014, "lwz r0, 0x14(r1)", Mask({0})},
        {0x84610004, "lwzu r3, 4(r1)", Mask({1, 3})},
        {0x7C642A14, "add r3, r4, r5", Mask({3, 4})},
        {0x7C832378, "mr r3, r4, r4", Mask({3, 4})},
        // Primary 31 counts its D and A fields for every extended form.
        {0x7C64292E, "stwx r3, r4, r5", Mask({3, 4})},
        {0x7C64296E, "stwux r3, r4, r5", Mask({3, 4})},
        {0x7C032040, "cmplw r3, r4", Mask({0, 3})},
        {0x7C6903A6, "mtctr r3", Mask({3, 9})},
        {0x1023280C, "psq_lx f1, r3, r5, 0, 0", 0},
        {0xFC22182A, "fadd f1, f2, f3", 0},
        // Words the old rule got wrong: update forms of the quantized accesses, the
        // placeholders that stand for real integer instructions, and string loads.
        {0x102208CC, "psq_lux f1, r2, r1, 0, 1", Mask({2})},
        {0x1023284E, "psq_stux f1, r3, r5, 0, 0", Mask({3})},
        {0x7C6428EE, "lbzux r3, r4, r5 (xo_119)", Mask({3, 4})},
        {0x7C642914, "adde r3, r4, r5 (xo_138)", Mask({3, 4})},
        {0x7C642D15, "addeo. r3, r4, r5 (xo_650)", Mask({3, 4})},
        {0x7C640190, "subfze r3, r4 (xo_200)", Mask({3, 4})},
        {0x7FA44CAA, "lswi r29, r4, 9", Mask({4, 29, 30, 31})},
        {0x7FC404AA, "lswi r30, r4, 0 (32 bytes)", Mask({30, 31, 0, 1, 2, 3, 4, 5})},
        {0x7C64242A, "lswx r3, r4, r4", ~0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PpcRegisterEffects::GprWriteMask(c.word), c.mask);
        // The single-register query must agree with the mask for all 32 registers, set bits and
        // clear bits alike.
        for (int r = 0; r < 32; ++r) EXPECT_EQ(Writes(c.word, r), ((c.mask >> r) & 1) != 0) << "r" << r;
    }
    // lmw r29 writes r31, so 32 is the number right after a written register. Numbers outside 0 to
    // 31 must answer false and not reach a shift.
    EXPECT_FALSE(Writes(0xBBA10000, -1));
    EXPECT_FALSE(Writes(0xBBA10000, 32));
}

}  // namespace
}  // namespace recomp
