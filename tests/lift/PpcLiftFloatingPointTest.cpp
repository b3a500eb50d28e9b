// Floating-point arithmetic, compare, conversion and FPSCR arms: real words (assembled
// with powerpc-linux-gnu-as -mgekko) decoded by our decoder, to the exact IR. Record forms
// give the IR of their plain forms: no status is modelled.
#include <gtest/gtest.h>

#include "LiftTestSupport.h"
#include "ir/IrInstructions.h"

namespace recomp::test {
namespace {

TEST(PpcLiftFloatingPointTest, ArithmeticCompareAndConversion) {
    // Most rows with a PPC_ helper pass the destination register as the last argument, so the
    // helper also receives the value it held before the instruction; a change that drops it loses
    // that value. The fsel row is the exception: it has no such argument, and its last two sources
    // are swapped, so the printed f3, f4 become reg(f4), reg(f3). One-source operations are
    // written as binary with an unused imm(0). fnabs takes two steps through its own destination,
    // fabs and then fneg, and the second must read f5, not f6.
    ExpectLifts({
        {0xFC22182A, "fadd f1, f2, f3", {"call(f1, \"PPC_Fadd\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xFC22182B, "fadd. f1, f2, f3", {"call(f1, \"PPC_Fadd\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xFC221828, "fsub f1, f2, f3", {"call(f1, \"PPC_Fsub\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xFC2200F2, "fmul f1, f2, f3", {"call(f1, \"PPC_Fmul\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xFC221825, "fdiv. f1, f2, f3", {"call(f1, \"PPC_Fdiv\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xEC22182A, "fadds f1, f2, f3", {"call(f1, \"PPC_Fadds\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xEC221829, "fsubs. f1, f2, f3", {"call(f1, \"PPC_Fsubs\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xEC2200F2, "fmuls f1, f2, f3", {"call(f1, \"PPC_Fmuls\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xEC221824, "fdivs f1, f2, f3", {"call(f1, \"PPC_Fdivs\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xFC2220FA, "fmadd f1, f2, f3, f4", {"call(f1, \"PPC_Fmadd\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0xFC2220F8, "fmsub f1, f2, f3, f4", {"call(f1, \"PPC_Fmsub\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0xFC2220FF, "fnmadd. f1, f2, f3, f4", {"call(f1, \"PPC_Fnmadd\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0xFC2220FC, "fnmsub f1, f2, f3, f4", {"call(f1, \"PPC_Fnmsub\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0xEC2220FA, "fmadds f1, f2, f3, f4", {"call(f1, \"PPC_Fmadds\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0xEC2220F8, "fmsubs f1, f2, f3, f4", {"call(f1, \"PPC_Fmsubs\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0xEC2220FE, "fnmadds f1, f2, f3, f4", {"call(f1, \"PPC_Fnmadds\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0xEC2220FD, "fnmsubs. f1, f2, f3, f4", {"call(f1, \"PPC_Fnmsubs\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0xFC2220EE, "fsel f1, f2, f3, f4", {"call(f1, \"PPC_Fsel\", [reg(f2), reg(f4), reg(f3)])"}},
        {0xEC201030, "fres f1, f2", {"call(f1, \"PPC_Fres\", [reg(f2), reg(f1)])"}},
        {0xFC201034, "frsqrte f1, f2", {"call(f1, \"PPC_Frsqrte\", [reg(f2), reg(f1)])"}},
        {0xFC201090, "fmr f1, f2", {"assign(f1, reg(f2))"}},
        {0xFC201091, "fmr. f1, f2", {"assign(f1, reg(f2))"}},
        {0xFC201050, "fneg f1, f2", {"binary(f1, reg(f2), imm(0), \"fneg\")"}},
        {0xFC201210, "fabs f1, f2", {"binary(f1, reg(f2), imm(0), \"fabs\")"}},
        {0xFCA03110, "fnabs f5, f6", {"binary(f5, reg(f6), imm(0), \"fabs\")", "binary(f5, reg(f5), imm(0), \"fneg\")"}},
        {0xFC201018, "frsp f1, f2", {"binary(f1, reg(f2), imm(0), \"frsp\")"}},
        {0xFC20101C, "fctiw f1, f2", {"binary(f1, reg(f2), imm(0), \"fctiw\")"}},
        {0xFC20101F, "fctiwz. f1, f2", {"binary(f1, reg(f2), imm(0), \"fctiwz\")"}},
        {0xFC811000, "fcmpu cr1, f1, f2", {"set_cr_field(1, reg(f1), reg(f2), false)"}},
        {0xFC811040, "fcmpo cr1, f1, f2", {"set_cr_field(1, reg(f1), reg(f2), false)"}},
        {0xFC032000, "fcmpu cr0, f3, f4", {"set_cr_field(0, reg(f3), reg(f4), false)"}},
    });
}

TEST(PpcLiftFloatingPointTest, FpscrMovesReadOnlyTheWord) {
    // Moves to the FPSCR have no destination in the IR, hence the empty first argument, while mffs
    // writes a register and mcrfs writes cr. Field masks, bit numbers and values are passed on as
    // immediates. A mask of 0 in mtfsf still makes the call, unlike mtcrf with CRM 0, which leaves
    // only a comment.
    ExpectLifts({
        {0xFC60048E, "mffs f3", {"call(f3, \"PPC_Mffs\", [])"}},
        {0xFC60048F, "mffs. f3", {"call(f3, \"PPC_Mffs\", [])"}},
        {0xFDFE0D8E, "mtfsf 255, f1", {"call(\"\", \"PPC_Mtfsf\", [imm(255), reg(f1)])"}},
        {0xFC000D8E, "mtfsf 0, f1", {"call(\"\", \"PPC_Mtfsf\", [imm(0), reg(f1)])"}},
        {0xFF80010C, "mtfsfi 7, 0", {"call(\"\", \"PPC_Mtfsfi\", [imm(7), imm(0)])"}},
        {0xFF80F10C, "mtfsfi 7, 15", {"call(\"\", \"PPC_Mtfsfi\", [imm(7), imm(15)])"}},
        {0xFFE0004C, "mtfsb1 31", {"call(\"\", \"PPC_Mtfsb1\", [imm(31)])"}},
        {0xFC00008C, "mtfsb0 0", {"call(\"\", \"PPC_Mtfsb0\", [imm(0)])"}},
        {0xFFE0004D, "mtfsb1. 31", {"call(\"\", \"PPC_Mtfsb1\", [imm(31)])"}},
        {0xFD0C0080, "mcrfs cr2, cr3", {"call(cr, \"PPC_Mcrfs\", [imm(2), imm(3)])"}},
    });
}

TEST(PpcLiftFloatingPointTest, PlaceholdersByTheirFiveBitExtendedOpcode) {
    // The number in an fp_ name is the ten-bit extended opcode, and the fallback keeps its low
    // five bits. 53 is 32 + 21, and 21 is fadd; 44 is 32 + 12, and 12 is frsp. The upper five bits
    // are the C field, which these operations do not use. The opc_59 name holds the primary opcode
    // alone, so its two rows are told apart by the word: the low five bits are 22 in one and 26 in
    // the other.
    ExpectLifts({
        // fsqrt f1, f2 / fsqrts f1, f2 / frsqrtes f1, f2 have no decoder rule.
        {0xFC20102C, "fp_22", {"call(f1, \"PPC_Fsqrt\", [reg(f2)])"}},
        {0xEC20102C, "opc_59", {"call(f1, \"PPC_Fsqrt\", [reg(f2)])"}},
        {0xEC201034, "opc_59", {"call(f1, \"PPC_Frsqrte\", [reg(f2), reg(f1)])"}},
        // fadd f1, f2, f3 and frsp f1, f2 with a C field; xo 104 shares the 5-bit opcode of fneg.
        {0xFC22186A, "fp_53", {"call(f1, \"PPC_Fadd\", [reg(f2), reg(f3), reg(f1)])"}},
        {0xFC201058, "fp_44", {"binary(f1, reg(f2), imm(0), \"frsp\")"}},
        {0xFC2000D0, "fp_104", {"binary(f1, reg(f0), imm(0), \"fcmp\")"}},
    });
    // Outside their tables the fallbacks fail, even when unsupported instructions are allowed.
    ExpectLiftError(0xEC000026, ErrorKind::NotImplemented, "UNIMPLEMENTED opc_59 XO 19 @ 0x80001000");
    // The kind is NotImplemented, whereas an instruction that no arm takes fails with
    // BrokenInvariant, and only when the flag is off. The number in the message is the five-bit
    // opcode, here 2 >> 1 = 1.
    ExpectLiftError(0xFC000002, ErrorKind::NotImplemented, "UNIMPLEMENTED fp_ fallback with XO 1 @ 0x80001000");
}

TEST(PpcLiftFloatingPointTest, OperandCountMismatchIsNotHandled) {
    // The word is a complete fadd f1, f2, f3, but the arm goes by the operand list, so two
    // operands are not filled in from the word.
    EXPECT_EQ(Notation(LiftBuilt("fadd", {F(1), F(2)}, 0xFC22182A, true)),
              std::vector<std::string>{"undefined(0x80001000, 0xFC22182A, \"fadd f1, f2\", "
                                       "\"UNIMPLEMENTED 0x80001000: fadd f1, f2 (0xFC22182A)\")"});
    // Here only the kind of the first instruction is checked, not its text.
    EXPECT_TRUE(LiftBuilt("mcrfs", {F(1)}, 0, true)->front()->Is<IrUndefined>());
}

}  // namespace
}  // namespace recomp::test
