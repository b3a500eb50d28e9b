/*
 * Pins the decoder down from two sides. A table of example words is decoded at one fixed address,
 * and each result is reduced to plain strings and a target list that are compared with the
 * expected ones. The second test builds a word from each row of the decoder's own table and looks
 * it up again. It takes the expected names from that same table, so it proves that the lookup
 * finds the right row, while the examples prove the spelling and the operands.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "ppc/PpcDecoder.h"

namespace recomp {
namespace {

// Relative targets in the examples depend on this address: 0x4204FFF8 has displacement -8 and so
// goes to 0x80003FF8. The absolute 0x4BFFFFFF gives 0xFFFFFFFC wherever it sits.
constexpr uint32_t kAt = 0x80004000;

// Flags: I = IsIndirectExit, L = IsLinkBranch, C = IsConditional.
struct DecodeCase {
    uint32_t word;
    // Compared as a whole, so number style counts too: load and store offsets print in signed hex,
    // as in -0x10(r1), and li immediates in decimal.
    const char* text;
    // A row that leaves out targets and flags still tests them: it requires that the instruction
    // has neither.
    std::vector<uint32_t> targets = {};
    const char* flags = "";
};

// The space is added only when operands follow, so blr compares equal to "blr" with nothing
// trailing.
std::string TextOf(const PpcInstruction& instruction) {
    std::string text(instruction.Mnemonic());
    if (!instruction.Operands().empty()) text += " " + instruction.OperandText();
    return text;
}

// The letters come in the fixed order I, L, C, and the table has to spell them that way: beqlr is
// "IC", and "CI" would fail.
std::string FlagsOf(const PpcInstruction& instruction) {
    std::string flags;
    if (instruction.IsIndirectExit()) flags += 'I';
    if (instruction.IsLinkBranch()) flags += 'L';
    if (instruction.IsConditional()) flags += 'C';
    return flags;
}

// The word-to-text examples of the integer, branch, condition-register, system,
// floating-point and paired-single rules, decoded at 0x80004000.
const DecodeCase kCases[] = {
    {0x60000000, "nop r0, r0, 0"},
    {0x60000001, "ori r0, r0, 1"},
    {0x60630000, "ori r3, r3, 0"},
    {0x38600001, "li r3, 1"},
    {0x38010000, "addi r0, r1, 0"},
    {0x3C008000, "lis r0, -32768"},
    {0x3C608000, "lis r3, -32768"},
    {0x7C0802A6, "mflr r0"},
    {0x7C6903A6, "mtctr r3"},
    {0x7C7A02A6, "mfspr r3, 26"},
    {0x7C90FBA6, "mtspr 1008, r4"},
    {0x7C6C42E6, "mftb r3"},
    {0x7C6D42E6, "mftbu r3"},
    {0x7C6E42E6, "mftb r3, 270"},
    {0x4182000C, "beq 0x8000400C", {0x8000400C}, "C"},
    {0x419E000C, "beq cr7, 0x8000400C", {0x8000400C}, "C"},
    {0x4204FFF8, "bdnz cr1, 0x80003FF8", {0x80003FF8}, "C"},
    {0x48000011, "bl 0x80004010", {0x80004010}, "L"},
    {0x4BFFFFFF, "bl 0xFFFFFFFC", {0xFFFFFFFC}, "L"},
    {0x42820020, "bc 20, 2, 0x80004020", {0x80004020}, "C"},
    {0x40A20020, "bne 0x80004020", {0x80004020}, "C"},
    {0x4E800020, "blr", {}, "I"},
    {0x4D820020, "beqlr", {}, "IC"},
    {0x4DBC0021, "bclrl cr7", {}, "LC"},
    {0x4CA00020, "bclr", {}, "IC"},
    {0x4E800420, "bctr", {}, "I"},
    {0x4E800421, "bctrl", {}, "L"},
    {0x4D800420, "bcctr", {}, "C"},
    {0x4C000064, "rfi", {}, "I"},
    {0x4C000000, "mcrf cr0, cr0"},
    {0x4C000002, "unk19"},
    {0x7C000000, "cmpw cr0, r0, r0", {}, "C"},
    {0x7C200000, "invalid_cmp cr0, r0, r0", {}, "C"},
    {0x7C202840, "cmplw r0, r5", {}, "C"},
    {0x7DA02840, "cmplw cr3, r0, r5", {}, "C"},
    {0x2C200000, "cmpwi r0, 0", {}, "C"},
    {0x7C832378, "mr r3, r4, r4"},
    {0x7C831B78, "or r3, r4, r3"},
    {0x7C832379, "or. r3, r4, r4"},
    {0x7C8320F8, "nor r3, r4, r4"},
    {0x7C642A14, "add r3, r4, r5"},
    {0x7C642E14, "addo r3, r4, r5"},
    {0x7C642E15, "addo. r3, r4, r5"},
    {0x7C642C16, "mulhwu r3, r4, r5"},
    {0x7C000438, "and r0, r0, r0"},
    {0x7C600400, "mcrxr cr0"},
    {0x7C6004A6, "mfsr r3, 0"},
    {0x7C6000A6, "mfmsr r3"},
    {0x7C00012C, "xo_150"},
    {0x7C00012D, "stwcx. r0, r0, r0", {}, "C"},
    {0x7C642914, "xo_138"},
    {0x7C642915, "xo_138"},
    {0x7C642D14, "xo_650"},
    {0x7C640190, "xo_200"},
    {0x7C6428EE, "xo_119"},
    {0x00000000, "opc_0"},
    {0xE8000000, "opc_58"},
    {0x80010014, "lwz r0, 0x14(r1)"},
    {0x9421FFF0, "stwu r1, -0x10(r1)"},
    {0x80600010, "lwz r3, 0x10(r0)"},
    {0x2BFFFFFF, "cmplwi cr7, r31, 65535", {}, "C"},
    {0x2FFFFFFF, "cmpwi cr7, r31, -1", {}, "C"},
    {0x7C6C42A6, "mfspr r3, 268"},
    {0x7C9D43A6, "mtspr 285, r4"},
    // Floating point and paired singles.
    {0xFC22182A, "fadd f1, f2, f3"},
    {0xFC22182B, "fadd. f1, f2, f3"},
    {0xFC22186A, "fp_53"},
    {0xEC22182A, "fadds f1, f2, f3"},
    {0xEC2300F2, "fmuls f1, f3, f3"},
    {0xEC22193A, "fmadds f1, f2, f4, f3"},
    {0xFC23002C, "fp_22"},
    {0xEC23002C, "opc_59"},
    {0xFC000800, "fcmpu cr0, f0, f1", {}, "C"},
    {0xFF840840, "fcmpo cr7, f4, f1", {}, "C"},
    {0xFDDC0080, "mcrfs cr3, cr7", {}, "C"},
    {0xFC60048E, "mffs f3"},
    {0xFDFE558E, "mtfsf 255, f10"},
    {0xFF80F10C, "mtfsfi 7, 15"},
    {0xFFE0004C, "mtfsb1 31"},
    {0xFC6C008D, "mtfsb0. 3"},
    {0xFC200030, "fres f1, f0"},
    {0xEC200030, "fres f1, f0"},
    {0x10222828, "ps_sub f1, f2, f5"},
    {0x10211C20, "ps_merge00 f1, f1, f3"},
    {0x10220090, "ps_mr f1, f0"},
    {0x11800040, "ps_cmpo0 cr3, f0, f0", {}, "C"},
    {0x10400000, "ps_cmpu0 cr0, f0, f0", {}, "C"},
    {0x1023280C, "psq_lx f1, r3, r5, 0, 0"},
    {0x102208CC, "psq_lux f1, r2, r1, 0, 1"},
    {0x1023284E, "psq_stux f1, r3, r5, 0, 0"},
    {0x102207EC, "dcbz_l r2, r0"},
    {0xE0230FF8, "psq_l f1, -0x8(r3), 0, 0"},
    {0xF3E3F008, "psq_st f31, 0x8(r3), 1, 7"},
    {0xE4230FF8, "psq_lu f1, -0x8(r3), 0, 0"},
    {0x10000064, "opc_4_50"},
    {0x10000066, "opc_4_51"},
    {0x1022286A, "opc_4_53"},
};

TEST(PpcDecoder, DecodesTheDocumentedExamples) {
    for (const DecodeCase& c : kCases) {
        // Names the word in any failure below, as all cases share the same expectation lines.
        SCOPED_TRACE(fmt::format("word 0x{:08X}", c.word));
        PpcInstruction instruction = PpcDecoder::Decode(kAt, c.word);
        EXPECT_EQ(instruction.Address(), kAt);
        EXPECT_EQ(instruction.Word(), c.word);
        EXPECT_EQ(TextOf(instruction), c.text);
        EXPECT_EQ(std::vector<uint32_t>(instruction.BranchTargets().begin(), instruction.BranchTargets().end()),
                  c.targets);
        EXPECT_EQ(FlagsOf(instruction), c.flags);
    }
}

// Every row of the decoder table is reachable: a word with the row's opcode (and operand
// fields that avoid the simplified spellings) decodes to the row's mnemonic, so no row is
// shadowed by one listed before it.
TEST(PpcDecoder, EveryTableRowDecodesToItsMnemonic) {
    // Bound by reference because the last check compares the row's address; a copy would never
    // match.
    for (const PpcDecoderRow& row : PpcDecoderRows()) {
        // The three register fields get the distinct, nonzero values 2, 1 and 3. Equal source
        // fields could turn or into mr, and a zero second field addi into li. Primary 31 with
        // extended 266 gives 0x7C411A14, which is add r2, r1, r3.
        uint32_t word = (uint32_t{row.Primary} << 26) | (2u << 21) | (1u << 16) | (3u << 11) | (uint32_t{row.Extended} << 1);
        // The extended opcode sits above the lowest bit, and a store conditional needs that bit
        // set: 0x7C00012D is stwcx. but 0x7C00012C decodes as xo_150.
        if (row.Form == PpcOperandForm::StoreConditional) word |= 1;
        SCOPED_TRACE(fmt::format("{} 0x{:08X}", row.Mnemonic, word));
        // Placeholder rows are named after the ten bits above the lowest one, so 0x7C6428EE
        // becomes xo_119.
        std::string expected = row.Form == PpcOperandForm::Placeholder ? fmt::format("xo_{}", (word >> 1) & 1023)
                                                                        : std::string(row.Mnemonic);
        EXPECT_EQ(PpcDecoder::Decode(kAt, word).Mnemonic(), expected);
        // The mnemonic alone does not tell which row matched, since 0xFC200030 and 0xEC200030 both
        // read as fres; the address does.
        EXPECT_EQ(PpcDecoder::FindRow(word), &row);
    }
}

}  // namespace
}  // namespace recomp
