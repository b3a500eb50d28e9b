// Integer arithmetic, logical, rotate, shift and compare arms: real words (assembled with
// powerpc-linux-gnu-as -mgekko, the assembler text in each row's comment form) decoded by
// our decoder, to the exact IR.
#include <gtest/gtest.h>

#include "LiftTestSupport.h"
#include "ir/IrInstructions.h"

namespace recomp::test {
namespace {

// Record forms end with this signed compare of the result with 0 into cr0. It has to follow the
// write of r3, or it would test the old value. Rows with another destination spell out their own
// compare.
const std::string kCr0R3 = "set_cr_field(0, reg(r3), imm(0), false)";

TEST(PpcLiftIntegerTest, RegisterArithmetic) {
    // The subtract forms turn the operands round: subf r3, r4, r5 is r5 - r4, and neg is 0 - r4.
    // Addition would hide such a swap, so these rows are the ones that guard the order. Signed and
    // unsigned variants differ only in the operator name: mulhw against mulhwu, div against divu.
    // The low word of a product is the same for both, so there is a single mul.
    ExpectLifts({
        {0x7C642A14, "add r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"add\")"}},
        {0x7C642A15, "add. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"add\")", kCr0R3}},
        {0x7C642850, "subf r3, r4, r5", {"binary(r3, reg(r5), reg(r4), \"sub\")"}},
        {0x7C642851, "subf. r3, r4, r5", {"binary(r3, reg(r5), reg(r4), \"sub\")", kCr0R3}},
        {0x7C6400D0, "neg r3, r4", {"binary(r3, imm(0), reg(r4), \"sub\")"}},
        {0x7C6400D1, "neg. r3, r4", {"binary(r3, imm(0), reg(r4), \"sub\")", kCr0R3}},
        {0x7C6429D6, "mullw r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"mul\")"}},
        {0x7C6429D7, "mullw. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"mul\")", kCr0R3}},
        {0x7C642896, "mulhw r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"mulhw\")"}},
        {0x7C642897, "mulhw. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"mulhw\")", kCr0R3}},
        {0x7C642816, "mulhwu r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"mulhwu\")"}},
        {0x7C642817, "mulhwu. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"mulhwu\")", kCr0R3}},
        {0x7C642BD6, "divw r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"div\")"}},
        {0x7C642BD7, "divw. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"div\")", kCr0R3}},
        {0x7C642B96, "divwu r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"divu\")"}},
        {0x7C642B97, "divwu. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"divu\")", kCr0R3}},
    });
}

TEST(PpcLiftIntegerTest, ImmediateAndSimplifiedForms) {
    // The shifted forms carry the finished constant, not the printed one: 4660 is 0x1234, and
    // shifted left by 16 it is 0x12340000, or 305397760. For lis, -32768 shifted the same way is
    // 0x80000000, which prints as -2147483648 because immediates are signed 32-bit numbers. li and
    // lis become plain assignments, with no addition to zero.
    ExpectLifts({
        {0x3864FFF8, "addi r3, r4, -8", {"binary(r3, reg(r4), imm(-8), \"add\")"}},
        {0x3C641234, "addis r3, r4, 4660", {"binary(r3, reg(r4), imm(305397760), \"add\")"}},
        {0x3860FFFF, "li r3, -1", {"assign(r3, imm(-1))"}},
        {0x3C608000, "lis r3, -32768", {"assign(r3, imm(-2147483648))"}},
        {0x1C64FFFD, "mulli r3, r4, -3", {"binary(r3, reg(r4), imm(-3), \"mul\")"}},
    });
    // The decoder prints addi/addis with rA = 0 as li/lis; the arms still honour r0 as 0.
    EXPECT_EQ(Notation(LiftBuilt("addi", {R(3), R(0), Imm(8)})),
              std::vector<std::string>{"binary(r3, imm(0), imm(8), \"add\")"});
    // The immediate is given as the unsigned 0x8000, yet the result equals that of lis with
    // -32768: only the low 16 bits matter once they are shifted up.
    EXPECT_EQ(Notation(LiftBuilt("addis", {R(3), R(0), Imm(0x8000, true)})),
              std::vector<std::string>{"binary(r3, imm(0), imm(-2147483648), \"add\")"});
    // 0xFFFF is sign-extended from 16 bits, so it means -1 and not 65535.
    EXPECT_EQ(Notation(LiftBuilt("li", {R(3), Imm(0xFFFF)})), std::vector<std::string>{"assign(r3, imm(-1))"});
}

// These instructions give a result and a carry, and the IR computes the carry in a later step from
// the same sources. When the destination is also a source, its old value must be copied first. In
// addc r3, r3, r4 with r3 = 0xFFFFFFFF and r4 = 1 the sum is 0 with a carry; had the carry step
// read r3 after the write, it would see 0 and 1 and find none. Without an alias no copy is made,
// as the addc. r3, r4, r5 row shows.
TEST(PpcLiftIntegerTest, CarryFormsPreserveAliasedSources) {
    // Forms that add the incoming carry read it into a temporary before PPC_UpdateCarryAdd
    // replaces it, and they hand the same temporary to that call. The name comes from the
    // destination, so rows that write r4 or r5 use r4_ca or r5_ca.
    const std::string carryR3 = "call(r3_ca, \"PPC_GetCarry\", [])";
    // PPC_UpdateCarrySub takes the minuend first, so subfc r3, r4, r5 passes r5, then r4. The
    // extended subtracts are written as additions, ~rA + rB + carry, and therefore use the add
    // helper. In subfe the complement already sits in r3_not before r3 is written, so an aliased
    // rA needs no copy, but an aliased rB does. subfme and subfze copy an aliased source even so.
    // Copies are named after the register, the operation and the operand's role; adde. r3, r3, r3
    // needs two of them, and both come before the carry is read.
    ExpectLifts({
        {0x7C632014,
         "addc r3, r3, r4",
         {"assign(r3_addc_left, reg(r3))", "binary(r3, reg(r3_addc_left), reg(r4), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r3_addc_left), reg(r4), imm(0)])"}},
        {0x7C641814,
         "addc r3, r4, r3",
         {"assign(r3_addc_right, reg(r3))", "binary(r3, reg(r4), reg(r3_addc_right), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r4), reg(r3_addc_right), imm(0)])"}},
        {0x7C642815,
         "addc. r3, r4, r5",
         {"binary(r3, reg(r4), reg(r5), \"add\")", "call(xer, \"PPC_UpdateCarryAdd\", [reg(r4), reg(r5), imm(0)])",
          kCr0R3}},
        // adde has no decoder rule: the placeholder is lifted from the word's fields.
        {0x7C642914,
         "xo_138",
         {carryR3, "binary(r3, reg(r4), reg(r5), \"add\")", "binary(r3, reg(r3), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r4), reg(r5), reg(r3_ca)])"}},
        {0x7C631915,  // adde. r3, r3, r3
         "xo_138",
         {"assign(r3_adde_left, reg(r3))", "assign(r3_adde_right, reg(r3))", carryR3,
          "binary(r3, reg(r3_adde_left), reg(r3_adde_right), \"add\")", "binary(r3, reg(r3), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r3_adde_left), reg(r3_adde_right), reg(r3_ca)])", kCr0R3}},
        {0x3064FFFF,
         "addic r3, r4, -1",
         {"binary(r3, reg(r4), imm(-1), \"add\")", "call(xer, \"PPC_UpdateCarryAdd\", [reg(r4), imm(-1), imm(0)])"}},
        {0x34630001,
         "addic. r3, r3, 1",
         {"assign(r3_addic_src, reg(r3))", "binary(r3, reg(r3_addic_src), imm(1), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r3_addic_src), imm(1), imm(0)])", kCr0R3}},
        {0x7C6301D4,
         "addme r3, r3",
         {"assign(r3_addme_src, reg(r3))", carryR3, "binary(r3, reg(r3_addme_src), imm(-1), \"add\")",
          "binary(r3, reg(r3), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r3_addme_src), imm(-1), reg(r3_ca)])"}},
        {0x7C6401D5,
         "addme. r3, r4",
         {carryR3, "binary(r3, reg(r4), imm(-1), \"add\")", "binary(r3, reg(r3), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r4), imm(-1), reg(r3_ca)])", kCr0R3}},
        {0x7C640194,
         "addze r3, r4",
         {carryR3, "binary(r3, reg(r4), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r4), imm(0), reg(r3_ca)])"}},
        {0x7C840195,
         "addze. r4, r4",
         {"assign(r4_addze_src, reg(r4))", "call(r4_ca, \"PPC_GetCarry\", [])",
          "binary(r4, reg(r4_addze_src), reg(r4_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r4_addze_src), imm(0), reg(r4_ca)])",
          "set_cr_field(0, reg(r4), imm(0), false)"}},
        {0x7C641810,
         "subfc r3, r4, r3",
         {"assign(r3_subfc_min, reg(r3))", "binary(r3, reg(r3_subfc_min), reg(r4), \"sub\")",
          "call(xer, \"PPC_UpdateCarrySub\", [reg(r3_subfc_min), reg(r4)])"}},
        {0x7C632010,
         "subfc r3, r3, r4",
         {"assign(r3_subfc_sub, reg(r3))", "binary(r3, reg(r4), reg(r3_subfc_sub), \"sub\")",
          "call(xer, \"PPC_UpdateCarrySub\", [reg(r4), reg(r3_subfc_sub)])"}},
        {0x7C642811,
         "subfc. r3, r4, r5",
         {"binary(r3, reg(r5), reg(r4), \"sub\")", "call(xer, \"PPC_UpdateCarrySub\", [reg(r5), reg(r4)])", kCr0R3}},
        {0x7C641910,
         "subfe r3, r4, r3",
         {"assign(r3_subfe_rb, reg(r3))", "binary(r3_not, reg(r4), imm(0), \"not\")", carryR3,
          "binary(r3, reg(r3_not), reg(r3_subfe_rb), \"add\")", "binary(r3, reg(r3), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r3_not), reg(r3_subfe_rb), reg(r3_ca)])"}},
        {0x7C632110,
         "subfe r3, r3, r4",
         {"binary(r3_not, reg(r3), imm(0), \"not\")", carryR3, "binary(r3, reg(r3_not), reg(r4), \"add\")",
          "binary(r3, reg(r3), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r3_not), reg(r4), reg(r3_ca)])"}},
        {0x7C642911,
         "subfe. r3, r4, r5",
         {"binary(r3_not, reg(r4), imm(0), \"not\")", carryR3, "binary(r3, reg(r3_not), reg(r5), \"add\")",
          "binary(r3, reg(r3), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r3_not), reg(r5), reg(r3_ca)])", kCr0R3}},
        {0x20630000,
         "subfic r3, r3, 0",
         {"assign(r3_subfic_ra, reg(r3))", "binary(r3, imm(0), reg(r3_subfic_ra), \"sub\")",
          "call(xer, \"PPC_UpdateCarrySub\", [imm(0), reg(r3_subfic_ra)])"}},
        {0x2064FFFF,
         "subfic r3, r4, -1",
         {"binary(r3, imm(-1), reg(r4), \"sub\")", "call(xer, \"PPC_UpdateCarrySub\", [imm(-1), reg(r4)])"}},
        {0x7C6301D0,
         "subfme r3, r3",
         {"assign(r3_subfme_src, reg(r3))", "binary(r3_not, reg(r3_subfme_src), imm(0), \"not\")", carryR3,
          "binary(r3, reg(r3_not), imm(-1), \"add\")", "binary(r3, reg(r3), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r3_not), imm(-1), reg(r3_ca)])"}},
        {0x7C6401D1,
         "subfme. r3, r4",
         {"binary(r3_not, reg(r4), imm(0), \"not\")", carryR3, "binary(r3, reg(r3_not), imm(-1), \"add\")",
          "binary(r3, reg(r3), reg(r3_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r3_not), imm(-1), reg(r3_ca)])", kCr0R3}},
        // subfze has no decoder rule either.
        {0x7CA60191,  // subfze. r5, r6
         "xo_200",
         {"binary(r5_not, reg(r6), imm(0), \"not\")", "call(r5_ca, \"PPC_GetCarry\", [])",
          "binary(r5, reg(r5_not), reg(r5_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r5_not), reg(r5_ca), imm(0)])",
          "set_cr_field(0, reg(r5), imm(0), false)"}},
        {0x7CA50190,  // subfze r5, r5
         "xo_200",
         {"assign(r5_subfze_src, reg(r5))", "binary(r5_not, reg(r5_subfze_src), imm(0), \"not\")",
          "call(r5_ca, \"PPC_GetCarry\", [])", "binary(r5, reg(r5_not), reg(r5_ca), \"add\")",
          "call(xer, \"PPC_UpdateCarryAdd\", [reg(r5_not), reg(r5_ca), imm(0)])"}},
    });
}

TEST(PpcLiftIntegerTest, AliasCopyComparesNamesIgnoringCase) {
    // A source text R3 against the destination r3 still makes the copy, named after the source.
    PpcOperand upperR3 = PpcRegisterOperand{"R3", 3};
    // The copy reads the register as the operand spells it, R3, while the result goes to r3. The
    // right source r4 has no alias and is used directly in both later steps.
    EXPECT_EQ(Notation(LiftBuilt("addc", {R(3), upperR3, R(4)})),
              (std::vector<std::string>{"assign(R3_addc_left, reg(R3))",
                                        "binary(r3, reg(R3_addc_left), reg(r4), \"add\")",
                                        "call(xer, \"PPC_UpdateCarryAdd\", [reg(R3_addc_left), reg(r4), imm(0)])"}));
}

// Each overflow form is one call that yields the result, with no separate carry or XER step in the
// IR. No later step needs the old sources, so there are no copies, and the incoming carry of forms
// such as subfeo is not among the arguments. The compare for record forms still follows.
TEST(PpcLiftIntegerTest, OverflowFormsCallOneHelper) {
    // Sources stay in the printed order, so subfo r3, r4, r5 passes r4, then r5, although plain
    // subf lifts to r5 - r4; the helper has to do the reversal. The overflow bit adds 512 to the
    // extended opcode, which is why adde, 138, appears here as xo_650 and subfze, 200, as xo_712.
    ExpectLifts({
        {0x7C642E14, "addo r3, r4, r5", {"call(r3, \"PPC_Addo\", [reg(r4), reg(r5)])"}},
        {0x7C642E15, "addo. r3, r4, r5", {"call(r3, \"PPC_Addo\", [reg(r4), reg(r5)])", kCr0R3}},
        {0x7C642C14, "addco r3, r4, r5", {"call(r3, \"PPC_Addco\", [reg(r4), reg(r5)])"}},
        {0x7C642C50, "subfo r3, r4, r5", {"call(r3, \"PPC_Subfo\", [reg(r4), reg(r5)])"}},
        {0x7C642C11, "subfco. r3, r4, r5", {"call(r3, \"PPC_Subfco\", [reg(r4), reg(r5)])", kCr0R3}},
        {0x7C642D10, "subfeo r3, r4, r5", {"call(r3, \"PPC_Subfeo\", [reg(r4), reg(r5)])"}},
        {0x7C642DD6, "mullwo r3, r4, r5", {"call(r3, \"PPC_Mullwo\", [reg(r4), reg(r5)])"}},
        {0x7C642FD7, "divwo. r3, r4, r5", {"call(r3, \"PPC_Divwo\", [reg(r4), reg(r5)])", kCr0R3}},
        {0x7C642F96, "divwuo r3, r4, r5", {"call(r3, \"PPC_Divwuo\", [reg(r4), reg(r5)])"}},
        {0x7C6405D4, "addmeo r3, r4", {"call(r3, \"PPC_Addmeo\", [reg(r4)])"}},
        {0x7C640595, "addzeo. r3, r4", {"call(r3, \"PPC_Addzeo\", [reg(r4)])", kCr0R3}},
        {0x7C6405D0, "subfmeo r3, r4", {"call(r3, \"PPC_Subfmeo\", [reg(r4)])"}},
        {0x7C6404D0, "nego r3, r4", {"call(r3, \"PPC_Nego\", [reg(r4)])"}},
        {0x7C6404D1, "nego. r3, r4", {"call(r3, \"PPC_Nego\", [reg(r4)])", kCr0R3}},
        // addeo and subfzeo have no decoder rule: their placeholders are lifted from the word.
        {0x7C642D14, "xo_650", {"call(r3, \"PPC_Addeo\", [reg(r4), reg(r5)])"}},  // addeo r3, r4, r5
        {0x7C642D15, "xo_650", {"call(r3, \"PPC_Addeo\", [reg(r4), reg(r5)])", kCr0R3}},  // addeo.
        {0x7CA60590, "xo_712", {"call(r5, \"PPC_Subfzeo\", [reg(r6)])"}},  // subfzeo r5, r6
        {0x7C640591, "xo_712", {"call(r3, \"PPC_Subfzeo\", [reg(r4)])", kCr0R3}},  // subfzeo. r3, r4
    });
}

TEST(PpcLiftIntegerTest, LogicalForms) {
    // In these words the destination is the second register field, so 0x7C832838 holds 4 and then
    // 3 but means r3 = r4 & r5. Logical immediates are zero-extended: ori with 65535 keeps 65535,
    // where addi would sign-extend it. The shifted forms use the upper half, so oris with 65535 is
    // 0xFFFF0000, or -65536. An or of a register with itself becomes a copy, but the record form
    // keeps the or and its compare. ori r0, r0, 0 is a nop, while ori r0, r0, 1 is not. The
    // immediate of sext is the source width in bits.
    ExpectLifts({
        {0x7C832838, "and r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"and\")"}},
        {0x7C832839, "and. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"and\")", kCr0R3}},
        {0x7C832878, "andc r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"andc\")"}},
        {0x7C832879, "andc. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"andc\")", kCr0R3}},
        {0x7C832A78, "xor r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"xor\")"}},
        {0x7C832A79, "xor. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"xor\")", kCr0R3}},
        {0x7C832B78, "or r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"or\")"}},
        {0x7C832378, "mr r3, r4, r4", {"assign(r3, reg(r4))"}},
        {0x7C832379, "or. r3, r4, r4", {"binary(r3, reg(r4), reg(r4), \"or\")", kCr0R3}},
        {0x7C832B38, "orc r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"orc\")"}},
        {0x7C832B39, "orc. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"orc\")", kCr0R3}},
        {0x7C8320F8, "nor r3, r4, r4", {"binary(r3, reg(r4), reg(r4), \"nor\")"}},
        {0x7C8328F9, "nor. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"nor\")", kCr0R3}},
        {0x7C832A38, "eqv r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"eqv\")"}},
        {0x7C832A39, "eqv. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"eqv\")", kCr0R3}},
        {0x7C832BB8, "nand r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"nand\")"}},
        {0x7C832BB9, "nand. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"nand\")", kCr0R3}},
        {0x7083FFFF, "andi. r3, r4, 65535", {"binary(r3, reg(r4), imm(65535), \"and\")", kCr0R3}},
        {0x74838000, "andis. r3, r4, 32768", {"binary(r3, reg(r4), imm(-2147483648), \"and\")", kCr0R3}},
        {0x6083FFFF, "ori r3, r4, 65535", {"binary(r3, reg(r4), imm(65535), \"or\")"}},
        {0x6483FFFF, "oris r3, r4, 65535", {"binary(r3, reg(r4), imm(-65536), \"or\")"}},
        {0x6883FFFF, "xori r3, r4, 65535", {"binary(r3, reg(r4), imm(65535), \"xor\")"}},
        {0x6C838000, "xoris r3, r4, 32768", {"binary(r3, reg(r4), imm(-2147483648), \"xor\")"}},
        {0x60000000, "nop r0, r0, 0", {"comment(\"nop\")"}},
        {0x60000001, "ori r0, r0, 1", {"binary(r0, reg(r0), imm(1), \"or\")"}},
        {0x00000000, "opc_0", {"comment(\"nop\")"}},
        {0x7C830774, "extsb r3, r4", {"binary(r3, reg(r4), imm(8), \"sext\")"}},
        {0x7C830775, "extsb. r3, r4", {"binary(r3, reg(r4), imm(8), \"sext\")", kCr0R3}},
        {0x7C830734, "extsh r3, r4", {"binary(r3, reg(r4), imm(16), \"sext\")"}},
        {0x7C830735, "extsh. r3, r4", {"binary(r3, reg(r4), imm(16), \"sext\")", kCr0R3}},
        {0x7C830034, "cntlzw r3, r4", {"call(r3, \"PPC_Cntlzw\", [reg(r4)])"}},
        {0x7C830035, "cntlzw. r3, r4", {"call(r3, \"PPC_Cntlzw\", [reg(r4)])", kCr0R3}},
    });
    // xori masks a negative immediate operand to 16 bits.
    EXPECT_EQ(Notation(LiftBuilt("xori", {R(3), R(4), Imm(-1)})),
              std::vector<std::string>{"binary(r3, reg(r4), imm(65535), \"xor\")"});
}

// Mask bits are counted from the most significant one, as PowerPC does, so 16 to 31 is 0x0000FFFF
// and 0 to 23 is 0xFFFFFF00, or -256. A start after the end wraps round: 28 to 3 is 0xF000000F, or
// -268435441.
TEST(PpcLiftIntegerTest, RotatesAndShifts) {
    // A constant rotation by 0 emits no rotl; rlwnm keeps both steps even with a full mask, since
    // its amount is a register. rlwimi merges: for bits 0 to 15 it takes r4 & 0xFFFF0000 and r3 &
    // 0x0000FFFF, then ors them. The kept part of r3 must be read before r3 is written. Arithmetic
    // right shifts update the carry before they shift, the reverse of addc, so sraw r3, r3, r5
    // needs no copy of r3. Register amounts use the ppc_ operators, because PowerPC allows amounts
    // of 32 to 63 there; srawi uses sar.
    ExpectLifts({
        {0x5483043E, "rlwinm r3, r4, 0, 16, 31", {"binary(r3, reg(r4), imm(65535), \"and\")"}},
        {0x5483402E,
         "rlwinm r3, r4, 8, 0, 23",
         {"binary(r3_rot, reg(r4), imm(8), \"rotl\")", "binary(r3, reg(r3_rot), imm(-256), \"and\")"}},
        {0x54631706,
         "rlwinm r3, r3, 2, 28, 3",
         {"binary(r3_rot, reg(r3), imm(2), \"rotl\")", "binary(r3, reg(r3_rot), imm(-268435441), \"and\")"}},
        {0x5483402F,
         "rlwinm. r3, r4, 8, 0, 23",
         {"binary(r3_rot, reg(r4), imm(8), \"rotl\")", "binary(r3, reg(r3_rot), imm(-256), \"and\")", kCr0R3}},
        {0x5C83283E,
         "rlwnm r3, r4, r5, 0, 31",
         {"binary(r3_rot, reg(r4), reg(r5), \"rotl\")", "binary(r3, reg(r3_rot), imm(-1), \"and\")"}},
        {0x5C832C3F,
         "rlwnm. r3, r4, r5, 16, 31",
         {"binary(r3_rot, reg(r4), reg(r5), \"rotl\")", "binary(r3, reg(r3_rot), imm(65535), \"and\")", kCr0R3}},
        {0x5083001E,
         "rlwimi r3, r4, 0, 0, 15",
         {"binary(r3_mrot, reg(r4), imm(-65536), \"and\")", "binary(r3_mdest, reg(r3), imm(65535), \"and\")",
          "binary(r3, reg(r3_mdest), reg(r3_mrot), \"or\")"}},
        {0x5063400F,
         "rlwimi. r3, r3, 8, 0, 7",
         {"binary(r3_rot, reg(r3), imm(8), \"rotl\")", "binary(r3_mrot, reg(r3_rot), imm(-16777216), \"and\")",
          "binary(r3_mdest, reg(r3), imm(16777215), \"and\")", "binary(r3, reg(r3_mdest), reg(r3_mrot), \"or\")",
          kCr0R3}},
        {0x7C832830, "slw r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"ppc_slw\")"}},
        {0x7C832831, "slw. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"ppc_slw\")", kCr0R3}},
        {0x7C832C30, "srw r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"ppc_srw\")"}},
        {0x7C832C31, "srw. r3, r4, r5", {"binary(r3, reg(r4), reg(r5), \"ppc_srw\")", kCr0R3}},
        {0x7C632E30,
         "sraw r3, r3, r5",
         {"call(xer, \"PPC_UpdateCarryShiftRight\", [reg(r3), reg(r5)])",
          "binary(r3, reg(r3), reg(r5), \"ppc_sraw\")"}},
        {0x7C832E31,
         "sraw. r3, r4, r5",
         {"call(xer, \"PPC_UpdateCarryShiftRight\", [reg(r4), reg(r5)])", "binary(r3, reg(r4), reg(r5), \"ppc_sraw\")",
          kCr0R3}},
        {0x7C83FE70,
         "srawi r3, r4, 31",
         {"call(xer, \"PPC_UpdateCarryShiftRight\", [reg(r4), imm(31)])", "binary(r3, reg(r4), imm(31), \"sar\")"}},
        {0x7C630E71,
         "srawi. r3, r3, 1",
         {"call(xer, \"PPC_UpdateCarryShiftRight\", [reg(r3), imm(1)])", "binary(r3, reg(r3), imm(1), \"sar\")",
          kCr0R3}},
    });
    // srawi masks its amount to 0..31.
    EXPECT_EQ(Notation(LiftBuilt("srawi", {R(3), R(4), Imm(33)})),
              (std::vector<std::string>{"call(xer, \"PPC_UpdateCarryShiftRight\", [reg(r4), imm(1)])",
                                        "binary(r3, reg(r4), imm(1), \"sar\")"}));
}

TEST(PpcLiftIntegerTest, Compares) {
    // The last argument is true for an unsigned compare, and the immediate follows it: 0xFFFF is
    // -1 for cmpwi and 65535 for cmplwi. Where the text names no field, the result goes to cr0.
    // The register cmpw prints its field even for cr0, and its arm relies on that operand being
    // there.
    ExpectLifts({
        {0x7C032000, "cmpw cr0, r3, r4", {"set_cr_field(0, reg(r3), reg(r4), false)"}},
        {0x7F832000, "cmpw cr7, r3, r4", {"set_cr_field(7, reg(r3), reg(r4), false)"}},
        {0x7C032040, "cmplw r3, r4", {"set_cr_field(0, reg(r3), reg(r4), true)"}},
        {0x7F832040, "cmplw cr7, r3, r4", {"set_cr_field(7, reg(r3), reg(r4), true)"}},
        {0x2C83FFFF, "cmpwi cr1, r3, -1", {"set_cr_field(1, reg(r3), imm(-1), false)"}},
        {0x2C030064, "cmpwi r3, 100", {"set_cr_field(0, reg(r3), imm(100), false)"}},
        {0x2803FFFF, "cmplwi r3, 65535", {"set_cr_field(0, reg(r3), imm(65535), true)"}},
        {0x2A830001, "cmplwi cr5, r3, 1", {"set_cr_field(5, reg(r3), imm(1), true)"}},
    });
    // The operand holds 4 beside the name cr1, while the IR must name field 1. Passing the 4
    // through unchanged would set cr4.
    PpcOperand cr1 = PpcConditionRegisterOperand{"cr1", 4};
    // The unsigned spelling 0xFFFF must still be sign-extended to -1, or a signed compare with -1
    // would become one with 65535.
    EXPECT_EQ(Notation(LiftBuilt("cmpwi", {cr1, R(3), Imm(0xFFFF, true)})),
              std::vector<std::string>{"set_cr_field(1, reg(r3), imm(-1), false)"});
    // The opposite case: -1 is cut to its low 16 bits, 65535, before the unsigned compare. With
    // two operands the field is 0.
    EXPECT_EQ(Notation(LiftBuilt("cmplwi", {R(3), Imm(-1)})),
              std::vector<std::string>{"set_cr_field(0, reg(r3), imm(65535), true)"});
}

TEST(PpcLiftIntegerTest, OperandCountAndPlaceholderMismatchesTakeTheUnimplementedPath) {
    // add with two operands, cmpw without its field, invalid_cmp (a placeholder no arm takes).
    EXPECT_EQ(Notation(LiftBuilt("add", {R(3), R(4)}, 0x7C642A14, true)),
              std::vector<std::string>{
                  "undefined(0x80001000, 0x7C642A14, \"add r3, r4\", \"UNIMPLEMENTED 0x80001000: add r3, r4 "
                  "(0x7C642A14)\")"});
    // cmpwi and cmplw accept a list without a field, but cmpw does not: two registers are not
    // taken to mean cr0. The result is one undefined instruction, whose kind the next line checks.
    EXPECT_EQ(Notation(LiftBuilt("cmpw", {R(3), R(4)}, 0, true)).size(), 1u);
    EXPECT_TRUE((*LiftBuilt("cmpw", {R(3), R(4)}, 0, true))[0]->Is<IrUndefined>());
    // Pairs of a word and its exact error text. This word is a cmp with its L bit set, which asks
    // for a 64-bit compare; cmpw has that bit clear.
    const std::pair<uint32_t, const char*> unimplemented[] = {
        {0x7C200000, "UNIMPLEMENTED 0x80001000: invalid_cmp cr0, r0, r0 (0x7C200000)"},
    };
    // The flag is off here, so the ordinary unimplemented path raises an error with the same text
    // it would otherwise store in an undefined instruction.
    for (const auto& [word, message] : unimplemented) ExpectLiftError(word, ErrorKind::BrokenInvariant, message, false);
}

TEST(PpcLiftIntegerTest, OperandKindErrorsFailEvenWhenUnsupportedIsAllowed) {
    // Operand numbers in these messages start at 0, so operand 1 is the immediate in the place of
    // rA. The count of three is right, so the arm is entered and the failure comes from reading
    // the operand; the flag covers only instructions that no arm takes.
    ExpectError([] { LiftBuilt("addi", {R(3), Imm(1), Imm(8)}, 0, true); }, ErrorKind::MalformedText,
                "Operand 1 is not a register");
    // The reverse mismatch: a register where li needs its immediate. The contents of r4 are
    // unknown when lifting, so no constant could be formed from it.
    ExpectError([] { LiftBuilt("li", {R(3), R(4)}, 0, true); }, ErrorKind::MalformedText,
                "Operand 1 is not an immediate");
    // "mr" tests no operand count: a short one reads past the end.
    ExpectError([] { LiftBuilt("mr", {R(3)}, 0, true); }, ErrorKind::ArgumentOutOfRange);
}

}  // namespace
}  // namespace recomp::test
