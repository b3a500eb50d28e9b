// Paired-single arithmetic and the quantized loads and stores: real words (assembled with
// powerpc-linux-gnu-as -mgekko) decoded by our decoder, to the exact IR, helper argument
// orders and GQR index positions included.
#include <gtest/gtest.h>

#include "LiftTestSupport.h"
#include "ir/IrInstructions.h"
#include "lift/PpcLiftQuantized.h"

namespace recomp::test {
namespace {

using Lines = std::vector<std::string>;

TEST(PpcLiftPairedSinglesTest, Arithmetic) {
    // Note the three argument orders: multiply-adds (frA, frC, frB), sums (frA, frB, frC),
    // select (frC, frA, frB).
    ExpectLifts({
        {0x1022182A, "ps_add f1, f2, f3", {"call(f1, \"PPC_PsAdd\", [reg(f2), reg(f3), reg(f1)])"}},
        {0x10221828, "ps_sub f1, f2, f3", {"call(f1, \"PPC_PsSub\", [reg(f2), reg(f3), reg(f1)])"}},
        {0x10221824, "ps_div f1, f2, f3", {"call(f1, \"PPC_PsDiv\", [reg(f2), reg(f3), reg(f1)])"}},
        {0x10221825, "ps_div. f1, f2, f3", {"call(f1, \"PPC_PsDiv\", [reg(f2), reg(f3), reg(f1)])"}},
        {0x102200F2, "ps_mul f1, f2, f3", {"call(f1, \"PPC_PsMul\", [reg(f2), reg(f3), reg(f1)])"}},
        {0x102200D8, "ps_muls0 f1, f2, f3", {"call(f1, \"PPC_PsMuls0\", [reg(f2), reg(f3), reg(f1)])"}},
        {0x102200D9, "ps_muls0. f1, f2, f3", {"call(f1, \"PPC_PsMuls0\", [reg(f2), reg(f3), reg(f1)])"}},
        {0x102200DA, "ps_muls1 f1, f2, f3", {"call(f1, \"PPC_PsMuls1\", [reg(f2), reg(f3), reg(f1)])"}},
        {0x102220FA, "ps_madd f1, f2, f3, f4", {"call(f1, \"PPC_PsMadd\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0x102220F8, "ps_msub f1, f2, f3, f4", {"call(f1, \"PPC_PsMsub\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0x102220FE, "ps_nmadd f1, f2, f3, f4", {"call(f1, \"PPC_PsNmadd\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0x102220FC, "ps_nmsub f1, f2, f3, f4", {"call(f1, \"PPC_PsNmsub\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0x102220DC, "ps_madds0 f1, f2, f3, f4", {"call(f1, \"PPC_PsMadds0\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0x102220DF, "ps_madds1. f1, f2, f3, f4", {"call(f1, \"PPC_PsMadds1\", [reg(f2), reg(f3), reg(f4), reg(f1)])"}},
        {0x102220D4, "ps_sum0 f1, f2, f3, f4", {"call(f1, \"PPC_PsSum0\", [reg(f2), reg(f4), reg(f3), reg(f1)])"}},
        {0x102220D6, "ps_sum1 f1, f2, f3, f4", {"call(f1, \"PPC_PsSum1\", [reg(f2), reg(f4), reg(f3), reg(f1)])"}},
        {0x102220EE, "ps_sel f1, f2, f3, f4", {"call(f1, \"PPC_PsSel\", [reg(f3), reg(f2), reg(f4)])"}},
        {0x10221C20, "ps_merge00 f1, f2, f3", {"call(f1, \"PPC_PsMerge00\", [reg(f2), reg(f3)])"}},
        {0x10221C60, "ps_merge01 f1, f2, f3", {"call(f1, \"PPC_PsMerge01\", [reg(f2), reg(f3)])"}},
        {0x10221CA0, "ps_merge10 f1, f2, f3", {"call(f1, \"PPC_PsMerge10\", [reg(f2), reg(f3)])"}},
        {0x10221CE0, "ps_merge11 f1, f2, f3", {"call(f1, \"PPC_PsMerge11\", [reg(f2), reg(f3)])"}},
        {0x10201090, "ps_mr f1, f2", {"call(f1, \"PPC_PsMr\", [reg(f2)])"}},
        {0x10201091, "ps_mr. f1, f2", {"call(f1, \"PPC_PsMr\", [reg(f2)])"}},
        {0x10201030, "ps_res f1, f2", {"call(f1, \"PPC_PsRes\", [reg(f2), reg(f1)])"}},
        {0x10201034, "ps_rsqrte f1, f2", {"call(f1, \"PPC_PsRsqrte\", [reg(f2), reg(f1)])"}},
        {0x10201050, "ps_neg f1, f2", {"call(f1, \"PPC_PsNeg\", [reg(f2)])"}},
        {0x10201211, "ps_abs. f1, f2", {"call(f1, \"PPC_PsAbs\", [reg(f2)])"}},
        {0x10201110, "ps_nabs f1, f2", {"call(f1, \"PPC_PsNabs\", [reg(f2)])"}},
        {0x10011000, "ps_cmpu0 cr0, f1, f2", {"call(\"\", \"PPC_PsCmpu0\", [imm(0), reg(f1), reg(f2)])"}},
        {0x11811080, "ps_cmpu1 cr3, f1, f2", {"call(\"\", \"PPC_PsCmpu1\", [imm(3), reg(f1), reg(f2)])"}},
        {0x13811040, "ps_cmpo0 cr7, f1, f2", {"call(\"\", \"PPC_PsCmpo0\", [imm(7), reg(f1), reg(f2)])"}},
        {0x130110C0, "ps_cmpo1 cr6, f1, f2", {"call(\"\", \"PPC_PsCmpo1\", [imm(6), reg(f1), reg(f2)])"}},
    });
}

TEST(PpcLiftPairedSinglesTest, QuantizedLoadsAndStores) {
    ExpectLifts({
        {0xE0235008, "psq_l f1, 0x8(r3), 0, 5", {"comment(\"psq_load w=0 quant=5 (using PPC_PsqL)\")", "binary(r3_psq_tmp, reg(r3), imm(8), \"add\")", "call(f1, \"PPC_PsqL\", [reg(r3_psq_tmp), imm(0), imm(5)])"}},
        {0xE023A000, "psq_l f1, 0(r3), 1, 2", {"comment(\"psq_load w=1 quant=2 (using PPC_PsqL)\")", "call(f1, \"PPC_PsqL\", [reg(r3), imm(1), imm(2)])"}},
        {0xE0207FF0, "psq_l f1, -0x10(r0), 0, 7", {"comment(\"psq_load w=0 quant=7 (using PPC_PsqL)\")", "assign(f1_psq_ea, imm(-16))", "call(f1, \"PPC_PsqL\", [reg(f1_psq_ea), imm(0), imm(7)])"}},
        {0xE4235008, "psq_lu f1, 0x8(r3), 0, 5", {"comment(\"psq_load w=0 quant=5 (using PPC_PsqL)\")", "binary(r3_psq_addr, reg(r3), imm(8), \"add\")", "call(f1, \"PPC_PsqL\", [reg(r3_psq_addr), imm(0), imm(5)])", "assign(r3, reg(r3_psq_addr))"}},
        {0xE4239000, "psq_lu f1, 0(r3), 1, 1", {"comment(\"psq_load w=1 quant=1 (using PPC_PsqL)\")", "binary(r3_psq_addr, reg(r3), imm(0), \"add\")", "call(f1, \"PPC_PsqL\", [reg(r3_psq_addr), imm(1), imm(1)])", "assign(r3, reg(r3_psq_addr))"}},
        {0xF0403040, "psq_st f2, 0x40(r0), 0, 3", {"comment(\"psq_store w=0 quant=3 (using PPC_PsqSt)\")", "assign(f2_psq_ea, imm(64))", "call(\"\", \"PPC_PsqSt\", [reg(f2_psq_ea), reg(f2), imm(0), imm(3)])"}},
        {0xF041E004, "psq_st f2, 0x4(r1), 1, 6", {"comment(\"psq_store w=1 quant=6 (using PPC_PsqSt)\")", "binary(r1_psq_tmp, reg(r1), imm(4), \"add\")", "call(\"\", \"PPC_PsqSt\", [reg(r1_psq_tmp), reg(f2), imm(1), imm(6)])"}},
        {0xF0410000, "psq_st f2, 0(r1), 0, 0", {"comment(\"psq_store w=0 quant=0 (using PPC_PsqSt)\")", "call(\"\", \"PPC_PsqSt\", [reg(r1), reg(f2), imm(0), imm(0)])"}},
        {0xF4410FF0, "psq_stu f2, -0x10(r1), 0, 0", {"comment(\"psq_store w=0 quant=0 (using PPC_PsqSt)\")", "binary(r1_psq_ea, reg(r1), imm(-16), \"add\")", "call(\"\", \"PPC_PsqSt\", [reg(r1_psq_ea), reg(f2), imm(0), imm(0)])", "assign(r1, reg(r1_psq_ea))"}},
        {0x1020218C, "psq_lx f1, r0, r4, 0, 3", {"assign(addr_psqx_80001000_loc, reg(r4))", "call(f1, \"PPC_PsqL\", [reg(addr_psqx_80001000_loc), imm(0), imm(3)])"}},
        {0x1025278C, "psq_lx f1, r5, r4, 1, 7", {"binary(addr_psqx_80001000_loc, reg(r5), reg(r4), \"add\")", "call(f1, \"PPC_PsqL\", [reg(addr_psqx_80001000_loc), imm(1), imm(7)])"}},
        {0x1023214C, "psq_lux f1, r3, r4, 0, 2", {"binary(addr_psqx_80001000_loc, reg(r3), reg(r4), \"add\")", "call(f1, \"PPC_PsqL\", [reg(addr_psqx_80001000_loc), imm(0), imm(2)])", "assign(r3, reg(addr_psqx_80001000_loc))"}},
        {0x1040260E, "psq_stx f2, r0, r4, 1, 4", {"assign(addr_psqx_80001000_loc, reg(r4))", "call(\"\", \"PPC_PsqSt\", [reg(addr_psqx_80001000_loc), reg(f2), imm(1), imm(4)])"}},
        {0x1043234E, "psq_stux f2, r3, r4, 0, 6", {"binary(addr_psqx_80001000_loc, reg(r3), reg(r4), \"add\")", "call(\"\", \"PPC_PsqSt\", [reg(addr_psqx_80001000_loc), reg(f2), imm(0), imm(6)])", "assign(r3, reg(addr_psqx_80001000_loc))"}},
    });
}

TEST(PpcLiftPairedSinglesTest, GqrIndexStaysAtItsArgumentPosition) {
    // Every GQR of every form: I is a constant at argument 2 of PPC_PsqL, 3 of PPC_PsqSt.
    for (uint32_t gqr = 0; gqr < 8; ++gqr) {
        const uint32_t words[] = {
            0xE0230008 | gqr << 12,  // psq_l f1, 8(r3), 0, I
            0xE4230008 | gqr << 12,  // psq_lu
            0xF0230008 | gqr << 12,  // psq_st
            0xF4230008 | gqr << 12,  // psq_stu
            0x1023200C | gqr << 7,   // psq_lx f1, r3, r4, 0, I
            0x1023204C | gqr << 7,   // psq_lux
            0x1023200E | gqr << 7,   // psq_stx
            0x1023204E | gqr << 7,   // psq_stux
        };
        for (uint32_t word : words) {
            SCOPED_TRACE(fmt::format("0x{:08X}", word));
            const IrCall* access = nullptr;
            IrInstructionList lifted = LiftWord(word);
            for (const IrInstructionPtr& ir : *lifted)
                if (auto* call = ir->As<IrCall>()) access = call;
            ASSERT_NE(access, nullptr);
            size_t position = access->Target() == "PPC_PsqL" ? kPsqLoadGqrArgument : kPsqStoreGqrArgument;
            ASSERT_EQ(access->Arguments()->size(), position + 1);
            EXPECT_EQ((*access->Arguments())[position].Constant(), std::optional<int64_t>(gqr));
        }
    }
}

TEST(PpcLiftPairedSinglesTest, UpdateFormsWithBaseZeroFail) {
    // psq_lu f1, 8(r0), 0, 0 / psq_stu f1, 8(r0), 0, 0 / psq_lux f1, r0, r4 / psq_stux f1, r0, r4
    ExpectLiftError(0xE4200008, ErrorKind::BrokenInvariant, "psq_lu with rA=0 is invalid (cannot update r0) @ 0x80001000");
    ExpectLiftError(0xF4200008, ErrorKind::BrokenInvariant, "psq_stu with rA=0 is invalid (cannot update r0) @ 0x80001000");
    ExpectLiftError(0x1020204C, ErrorKind::BrokenInvariant, "psq_lux/stux with rA=0 is invalid @ 0x80001000");
    ExpectLiftError(0x1020204E, ErrorKind::BrokenInvariant, "psq_lux/stux with rA=0 is invalid @ 0x80001000");
}

// The decoder leaves an A-form word unnamed when a field the form does not use is set
// (ps_add with a C field). The processor ignores that field, so the word is that
// instruction; reading the placeholder's number as another instruction's would turn a
// ps_add into a reciprocal square root estimate and a ps_div into a multiply.
TEST(PpcLiftPairedSinglesTest, PlaceholderWithAnUnusedFieldSetIsItsInstruction) {
    ExpectLifts({
        // ps_add f1, f2, f3 with C = 1 (xo 53)
        {0x1022186A, "opc_4_53", {"call(f1, \"PPC_PsAdd\", [reg(f2), reg(f3), reg(f1)])"}},
        // ps_div f1, f2, f3 with C = 1 (xo 50)
        {0x10221864, "opc_4_50", {"call(f1, \"PPC_PsDiv\", [reg(f2), reg(f3), reg(f1)])"}},
        // ps_div. f1, f2, f3 with C = 1
        {0x10221865, "opc_4_50", {"call(f1, \"PPC_PsDiv\", [reg(f2), reg(f3), reg(f1)])"}},
        // ps_sub f1, f2, f3 with C = 1 (xo 52)
        {0x10221868, "opc_4_52", {"call(f1, \"PPC_PsSub\", [reg(f2), reg(f3), reg(f1)])"}},
        // ps_res f1, f2 with A = 4 and C = 3 (xo 120)
        {0x102410F0, "opc_4_120", {"call(f1, \"PPC_PsRes\", [reg(f2), reg(f1)])"}},
        // ps_rsqrte f1, f2 with C = 1 (xo 58)
        {0x10201074, "opc_4_58", {"call(f1, \"PPC_PsRsqrte\", [reg(f2), reg(f1)])"}},
    });
}

TEST(PpcLiftPairedSinglesTest, OtherPlaceholdersTakeTheUnimplementedPath) {
    // opc_4_9, opc_4_41 and opc_4_1 name no paired-single instruction; ps_add. with a C
    // field is a record form the lifter has no arm for, like ps_add. itself.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x10000012, "opc_4_9"}, {0x10000052, "opc_4_41"}, {0x10000002, "opc_4_1"}, {0x1022186B, "opc_4_53"},
        {0x1022182B, "ps_add. f1, f2, f3"},
    };
    for (const auto& [word, disassembly] : cases) {
        std::string text(disassembly);
        // Without operands the reason shows two blanks before the word.
        std::string reason = fmt::format("UNIMPLEMENTED 0x80001000: {}{} (0x{:08X})", text,
                                         text.find(' ') == std::string::npos ? " " : "", word);
        EXPECT_EQ(Notation(LiftWord(word, true)),
                  Lines{fmt::format("undefined(0x80001000, 0x{:08X}, \"{}\", \"{}\")", word, text, reason)});
        ExpectLiftError(word, ErrorKind::BrokenInvariant, reason, false);
    }
}

TEST(PpcLiftPairedSinglesTest, RecordFormsAndOperandCounts) {
    // ps_add. has no arm; ps_muls0. gives the IR of ps_muls0.
    EXPECT_TRUE(LiftWord(0x1022182B, true)->front()->Is<IrUndefined>());
    EXPECT_EQ(Notation(LiftWord(0x102200D9)), Notation(LiftWord(0x102200D8)));
    // ps_merge10 with two operands is not handled.
    EXPECT_TRUE(LiftBuilt("ps_merge10", {F(1), F(2)}, 0, true)->front()->Is<IrUndefined>());
    // A non-register operand where a register is read fails whatever the flag.
    ExpectError([] { LiftBuilt("ps_add", {F(1), Imm(2), F(3)}, 0, true); }, ErrorKind::MalformedText, "Operand 1 is not a register");
    ExpectError([] { LiftBuilt("psq_l", {F(1), Disp(8, 3), R(0), Imm(0)}, 0, true); }, ErrorKind::MalformedText, "Operand 2 is not an immediate");
}

}  // namespace
}  // namespace recomp::test
