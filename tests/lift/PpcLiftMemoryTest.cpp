// Integer, multiple, string, byte-reversed, reservation and floating-point memory arms:
// assembled words decoded by our decoder, to the exact IR. Words with rA = 0 in an update
// form (which the assembler refuses) are encoded by hand; their rows name the instruction.
#include <gtest/gtest.h>

#include "LiftTestSupport.h"
#include "lift/PpcLiftAddressing.h"

namespace recomp::test {
namespace {

// Checks how PowerPC memory instructions become IR, one table row per encoded word with its
// disassembly and the IR lines in order. An access usually turns into an address step, then a
// load, store or helper call, then a base write-back for update forms. Scratch names are part of
// the expected text: some derive from a register, such as r4_addr, others from the mnemonic and
// the instruction address 80001000. Further cases expect errors, or bypass the decoder by handing
// built operands to LiftBuilt or calling DFormStore directly.
TEST(PpcLiftMemoryTest, IntegerLoadsAndStores) {
    ExpectLifts({
        {0x80600010, "lwz r3, 0x10(r0)", {"assign(r3_ea, imm(16))", "load(r3, [r3_ea + 0], 4)"}},
        {0x80610010, "lwz r3, 0x10(r1)", {"load(r3, [r1 + 16], 4)"}},
        {0x8864FFFF, "lbz r3, -0x1(r4)", {"load(r3, [r4 + -1], 1)"}},
        {0xA0640002, "lhz r3, 0x2(r4)", {"load(r3, [r4 + 2], 2)"}},
        {0xA8640002,
         "lha r3, 0x2(r4)",
         {"load(r3, [r4 + 2], 2)", "binary(r3, reg(r3), imm(16), \"shl\")", "binary(r3, reg(r3), imm(16), \"sar\")"}},
        {0x90A0FFF8, "stw r5, -0x8(r0)", {"assign(r5_ea, imm(-8))", "store([r5_ea + 0], reg(r5), 4)"}},
        {0x90A1FFF8, "stw r5, -0x8(r1)", {"store([r1 + -8], reg(r5), 4)"}},
        {0x98640000, "stb r3, 0(r4)", {"store([r4 + 0], reg(r3), 1)"}},
        {0xB0640002, "sth r3, 0x2(r4)", {"store([r4 + 2], reg(r3), 2)"}},
    });
}

// The order of base update and access differs by instruction, and it matters when the stored
// register is also the base. The D-form integer loads add to the base first and read at offset 0.
// stbu and sthu compute into a scratch, store, then commit the base. stwu stores at base plus
// displacement and adds last: with r1 = 0x1000, stwu r1, -0x20(r1) writes 0x1000 at 0xFE0 and
// leaves r1 = 0xFE0, whereas adding first would store 0xFE0.
TEST(PpcLiftMemoryTest, UpdateFormsAdvanceTheBaseInTheirOwnOrder) {
    // This scratch name occurs three times in the lbzux row: it receives the sum, addresses the
    // load, and is copied to r4 at the end.
    const std::string t = "addr_lbzux_80001000_loc";
    // The algebraic halfword loads need two extra steps after the 2-byte load: a loaded 0xFFFE is
    // shifted left 16 to 0xFFFE0000, then arithmetically right 16 to 0xFFFFFFFE, which is -2. They
    // come before the write-back in lhaux. In stwux r1, r1, r5 the scratch r1_addr keeps r1 intact
    // until the store has read it as data.
    ExpectLifts({
        {0x8C640001, "lbzu r3, 0x1(r4)", {"binary(r4, reg(r4), imm(1), \"add\")", "load(r3, [r4 + 0], 1)"}},
        {0xA464FFFE, "lhzu r3, -0x2(r4)", {"binary(r4, reg(r4), imm(-2), \"add\")", "load(r3, [r4 + 0], 2)"}},
        {0x84640004, "lwzu r3, 0x4(r4)", {"binary(r4, reg(r4), imm(4), \"add\")", "load(r3, [r4 + 0], 4)"}},
        {0xAC640002,
         "lhau r3, 0x2(r4)",
         {"binary(r4, reg(r4), imm(2), \"add\")", "load(r3, [r4 + 0], 2)", "binary(r3, reg(r3), imm(16), \"shl\")",
          "binary(r3, reg(r3), imm(16), \"sar\")"}},
        {0x9C640001,
         "stbu r3, 0x1(r4)",
         {"binary(r4_stbu_ea, reg(r4), imm(1), \"add\")", "store([r4_stbu_ea + 0], reg(r3), 1)",
          "assign(r4, reg(r4_stbu_ea))"}},
        {0xB464FFFE,
         "sthu r3, -0x2(r4)",
         {"binary(r4_sthu_ea, reg(r4), imm(-2), \"add\")", "store([r4_sthu_ea + 0], reg(r3), 2)",
          "assign(r4, reg(r4_sthu_ea))"}},
        // The old r1 is stored, then r1 advances.
        {0x9421FFE0, "stwu r1, -0x20(r1)", {"store([r1 + -32], reg(r1), 4)", "binary(r1, reg(r1), imm(-32), \"add\")"}},
        {0x7C64286E,
         "lwzux r3, r4, r5",
         {"binary(r4_addr, reg(r4), reg(r5), \"add\")", "load(r3, [r4_addr + 0], 4)", "assign(r4, reg(r4_addr))"}},
        {0x7C21296E,
         "stwux r1, r1, r5",
         {"binary(r1_addr, reg(r1), reg(r5), \"add\")", "store([r1_addr + 0], reg(r1), 4)", "assign(r1, reg(r1_addr))"}},
        // lbzux has no decoder rule; its placeholder is lifted from the word.
        {0x7C6428EE,
         "xo_119",
         {"binary(" + t + ", reg(r4), reg(r5), \"add\")", "load(r3, [" + t + " + 0], 1)", "assign(r4, reg(" + t + "))"}},
        {0x7C642A6E,
         "lhzux r3, r4, r5",
         {"binary(addr_lhzux_80001000_loc, reg(r4), reg(r5), \"add\")", "load(r3, [addr_lhzux_80001000_loc + 0], 2)",
          "assign(r4, reg(addr_lhzux_80001000_loc))"}},
        {0x7C642AEE,
         "lhaux r3, r4, r5",
         {"binary(addr_lhaux_80001000_loc, reg(r4), reg(r5), \"add\")", "load(r3, [addr_lhaux_80001000_loc + 0], 2)",
          "binary(r3, reg(r3), imm(16), \"shl\")", "binary(r3, reg(r3), imm(16), \"sar\")",
          "assign(r4, reg(addr_lhaux_80001000_loc))"}},
        {0x7C6429EE,
         "stbux r3, r4, r5",
         {"binary(addr_stbux_80001000_loc, reg(r4), reg(r5), \"add\")",
          "store([addr_stbux_80001000_loc + 0], reg(r3), 1)", "assign(r4, reg(addr_stbux_80001000_loc))"}},
        {0x7C642B6E,
         "sthux r3, r4, r5",
         {"binary(addr_sthux_80001000_loc, reg(r4), reg(r5), \"add\")",
          "store([addr_sthux_80001000_loc + 0], reg(r3), 2)", "assign(r4, reg(addr_sthux_80001000_loc))"}},
    });
}

// In an indexed form an rA field of 0 means the value zero, not the contents of r0, so the address
// is rB alone and the row expects an assign instead of an add. With r0 = 0x100 and r5 = 0x2000,
// lwzx r3, r0, r5 must read 0x2000, not 0x2100. The name r0_addr is just a scratch and does not
// involve the register r0.
TEST(PpcLiftMemoryTest, IndexedFormsTreatR0AsZero) {
    // The base register is never written in these rows, as the sum lives in the scratch alone.
    // lhax takes its scratch name from the mnemonic, while the other rows take it from the base
    // field.
    ExpectLifts({
        {0x7C6428AE, "lbzx r3, r4, r5", {"binary(r4_addr, reg(r4), reg(r5), \"add\")", "load(r3, [r4_addr + 0], 1)"}},
        {0x7C602A2E, "lhzx r3, r0, r5", {"assign(r0_addr, reg(r5))", "load(r3, [r0_addr + 0], 2)"}},
        {0x7C60282E, "lwzx r3, r0, r5", {"assign(r0_addr, reg(r5))", "load(r3, [r0_addr + 0], 4)"}},
        {0x7C64282E, "lwzx r3, r4, r5", {"binary(r4_addr, reg(r4), reg(r5), \"add\")", "load(r3, [r4_addr + 0], 4)"}},
        {0x7C6429AE, "stbx r3, r4, r5", {"binary(r4_addr, reg(r4), reg(r5), \"add\")", "store([r4_addr + 0], reg(r3), 1)"}},
        {0x7C602B2E, "sthx r3, r0, r5", {"assign(r0_addr, reg(r5))", "store([r0_addr + 0], reg(r3), 2)"}},
        {0x7C64292E, "stwx r3, r4, r5", {"binary(r4_addr, reg(r4), reg(r5), \"add\")", "store([r4_addr + 0], reg(r3), 4)"}},
        {0x7C602AAE,
         "lhax r3, r0, r5",
         {"assign(addr_lhax_80001000_loc, reg(r5))", "load(r3, [addr_lhax_80001000_loc + 0], 2)",
          "binary(r3, reg(r3), imm(16), \"shl\")", "binary(r3, reg(r3), imm(16), \"sar\")"}},
    });
}

// An update form writes the effective address back to rA, and PowerPC declares rA = 0 invalid for
// it. The lift has to raise an error here, because treating the base as zero, as the plain forms
// do, would leave no register to update.
TEST(PpcLiftMemoryTest, UpdateFormsWithBaseR0FailTheLift) {
    // Each word keeps its rA field, the bits under 0x001F0000, at zero: 0x8C640001 is lbzu on r4,
    // and clearing that field gives 0x8C600001. The string is the mnemonic that starts the error
    // text, so the xo_119 word is still reported as lbzux.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x8C600001, "lbzu"},   // lbzu r3, 1(r0)
        {0xA4600002, "lhzu"},   // lhzu r3, 2(r0)
        {0x84600004, "lwzu"},   // lwzu r3, 4(r0)
        {0xAC600002, "lhau"},   // lhau r3, 2(r0)
        {0x9C600001, "stbu"},   // stbu r3, 1(r0)
        {0xB4600002, "sthu"},   // sthu r3, 2(r0)
        {0x9420FFE0, "stwu"},   // stwu r1, -0x20(r0)
        {0x7C60286E, "lwzux"},  // lwzux r3, r0, r5
        {0x7C20296E, "stwux"},  // stwux r1, r0, r5
        {0x7C6028EE, "lbzux"},  // lbzux r3, r0, r5 (the placeholder xo_119)
        {0x7C602A6E, "lhzux"},  // lhzux r3, r0, r5
        {0x7C602AEE, "lhaux"},  // lhaux r3, r0, r5
        {0x7C6029EE, "stbux"},  // stbux r3, r0, r5
        {0x7C602B6E, "sthux"},  // sthux r3, r0, r5
        {0xC4200004, "lfsu"},   // lfsu f1, 4(r0)
        {0xCC200004, "lfdu"},   // lfdu f1, 4(r0)
        {0x7C20246E, "lfsux"},  // lfsux f1, r0, r4
        {0x7C2024EE, "lfdux"},  // lfdux f1, r0, r4
        {0x7C20256E, "stfsux"}, // stfsux f1, r0, r4
        {0x7C2025EE, "stfdux"}, // stfdux f1, r0, r4
    };
    // The first row expects "lbzu with rA=0 is invalid @ 0x80001000", which ties the failure to
    // the instruction's address.
    for (const auto& [word, mnemonic] : cases)
        ExpectLiftError(word, ErrorKind::BrokenInvariant, std::string(mnemonic) + " with rA=0 is invalid @ 0x80001000");
    // stfsu and stfdu name no address.
    ExpectLiftError(0xD4200004, ErrorKind::BrokenInvariant, "stfsu with rA=0 is invalid");  // stfsu f1, 4(r0)
    ExpectLiftError(0xDC200004, ErrorKind::BrokenInvariant, "stfdu with rA=0 is invalid");  // stfdu f1, 4(r0)
}

// These operands are built by hand to reach address texts that have no base in parentheses. The
// constant 0x8000 must stay 32768; sign-extending it like a 16-bit displacement would give -32768
// and a different address.
TEST(PpcLiftMemoryTest, DisplacementTextsWithoutParentheses) {
    // A bare number is an absolute address on the constant base, kept at 32 bits.
    EXPECT_EQ(Notation(LiftBuilt("lwz", {R(3), Imm(0x8000, true)})),
              (std::vector<std::string>{"assign(r3_ea, imm(32768))", "load(r3, [r3_ea + 0], 4)"}));
    // The data register comes first and the address second, so a lone r3 in the address slot is a
    // base with displacement 0.
    EXPECT_EQ(Notation(LiftBuilt("stb", {R(5), R(3)})), std::vector<std::string>{"store([r3 + 0], reg(r5), 1)"});
    // A constant source stored through base r0 uses "addr_ea".
    PpcIrList out;
    // The builder is called directly because the stored value is a constant. There is no source
    // register to lend its name to the scratch, as r5 does for r5_ea, so a fixed name is used.
    DFormStore(out, "r0", 8, ConstValue(7), 4);
    EXPECT_EQ(Notation(std::make_shared<const std::vector<IrInstructionPtr>>(out)),
              (std::vector<std::string>{"assign(addr_ea, imm(8))", "store([addr_ea + 0], imm(7), 4)"}));
}

TEST(PpcLiftMemoryTest, MultipleAndStringAccesses) {
    // lmw and stmw run from the first register up to r31 in 4-byte steps, so r29 at 8 gives
    // offsets 8, 12 and 16. On base r0 each word gets its own constant address, 256 then 260. The
    // string forms become helper calls that take the first register as a number, since the helper
    // has to reach several registers. The byte count is passed as encoded: 0, which PowerPC
    // defines as 32 bytes, reaches PPC_Lswi as 0. The lswx and stswx calls carry no count.
    ExpectLifts({
        {0xBBA10008,
         "lmw r29, 0x8(r1)",
         {"load(r29, [r1 + 8], 4)", "load(r30, [r1 + 12], 4)", "load(r31, [r1 + 16], 4)"}},
        {0xBBE10000, "lmw r31, 0(r1)", {"load(r31, [r1 + 0], 4)"}},
        {0xBFC1FFF8, "stmw r30, -0x8(r1)", {"store([r1 + -8], reg(r30), 4)", "store([r1 + -4], reg(r31), 4)"}},
        {0xBFC00100,
         "stmw r30, 0x100(r0)",
         {"assign(r30_ea, imm(256))", "store([r30_ea + 0], reg(r30), 4)", "assign(r31_ea, imm(260))",
          "store([r31_ea + 0], reg(r31), 4)"}},
        {0x7CA044AA,
         "lswi r5, r0, 8",
         {"assign(addr_lswi_80001000_loc, imm(0))",
          "call(\"\", \"PPC_Lswi\", [imm(5), reg(addr_lswi_80001000_loc), imm(8)])"}},
        {0x7CA404AA,
         "lswi r5, r4, 0",
         {"assign(addr_lswi_80001000_loc, reg(r4))",
          "call(\"\", \"PPC_Lswi\", [imm(5), reg(addr_lswi_80001000_loc), imm(0)])"}},
        {0x7CA465AA,
         "stswi r5, r4, 12",
         {"assign(addr_stswi_80001000_loc, reg(r4))",
          "call(\"\", \"PPC_Stswi\", [imm(5), reg(addr_stswi_80001000_loc), imm(12)])"}},
        {0x7CA4342A,
         "lswx r5, r4, r6",
         {"binary(addr_lswx_80001000_loc, reg(r4), reg(r6), \"add\")",
          "call(\"\", \"PPC_Lswx\", [imm(5), reg(addr_lswx_80001000_loc)])"}},
        {0x7CA0352A,
         "stswx r5, r0, r6",
         {"assign(addr_stswx_80001000_loc, reg(r6))",
          "call(\"\", \"PPC_Stswx\", [imm(5), reg(addr_stswx_80001000_loc)])"}},
    });
    // A first register above 31 yields nothing.
    EXPECT_TRUE(LiftBuilt("lmw", {R(3), Disp(0, 1)}) ->size() == 29u);
    // Register 40 has to be built by hand, since a 5-bit register field ends at 31. The lmw from
    // r3 above yields 31 - 3 + 1 = 29 loads; starting at 40 leaves no register up to r31, so the
    // list is empty and no error is raised.
    PpcOperand r40 = PpcRegisterOperand{"r40", 40};
    EXPECT_TRUE(LiftBuilt("stmw", {r40, Disp(0, 1)})->empty());
}

TEST(PpcLiftMemoryTest, ByteReversedReservationAndExternalAccesses) {
    // The four byte-reversed forms share this scratch name, which holds the instruction address
    // but no mnemonic, unlike the reservation and external forms.
    const std::string t = "addr_80001000_loc";
    // Helpers that store take the address first and the data register second, though the assembly
    // text names the data register first. Loads put the call's result in r3, while stores leave
    // the result name empty. The dot of stwcx. is dropped from its scratch name.
    ExpectLifts({
        {0x7C642E2C,
         "lhbrx r3, r4, r5",
         {"binary(" + t + ", reg(r4), reg(r5), \"add\")", "call(r3, \"PPC_LoadHalfwordByteReverse\", [reg(" + t + ")])"}},
        {0x7C60242C,
         "lwbrx r3, r0, r4",
         {"assign(" + t + ", reg(r4))", "call(r3, \"PPC_LoadWordByteReverse\", [reg(" + t + ")])"}},
        {0x7C642F2C,
         "sthbrx r3, r4, r5",
         {"binary(" + t + ", reg(r4), reg(r5), \"add\")",
          "call(\"\", \"PPC_StoreHalfwordByteReverse\", [reg(" + t + "), reg(r3)])"}},
        {0x7C602D2C,
         "stwbrx r3, r0, r5",
         {"assign(" + t + ", reg(r5))", "call(\"\", \"PPC_StoreWordByteReverse\", [reg(" + t + "), reg(r3)])"}},
        {0x7C642828,
         "lwarx r3, r4, r5",
         {"binary(addr_lwarx_80001000_loc, reg(r4), reg(r5), \"add\")",
          "call(r3, \"PPC_Lwarx\", [reg(addr_lwarx_80001000_loc)])"}},
        // No set_cr_field: the helper owns cr0 of stwcx.
        {0x7CA3212D,
         "stwcx. r5, r3, r4",
         {"binary(addr_stwcx_80001000_loc, reg(r3), reg(r4), \"add\")",
          "call(\"\", \"PPC_Stwcx\", [reg(addr_stwcx_80001000_loc), reg(r5)])"}},
        {0x7C602A6C,
         "eciwx r3, r0, r5",
         {"assign(addr_eciwx_80001000_loc, reg(r5))", "call(r3, \"PPC_Eciwx\", [reg(addr_eciwx_80001000_loc)])"}},
        {0x7C642B6C,
         "ecowx r3, r4, r5",
         {"binary(addr_ecowx_80001000_loc, reg(r4), reg(r5), \"add\")",
          "call(\"\", \"PPC_Ecowx\", [reg(addr_ecowx_80001000_loc), reg(r3)])"}},
    });
    // Operands count from zero, so operand 2 is the immediate standing where the index register
    // belongs. It must be rejected, not added as a constant.
    ExpectError([] { LiftBuilt("lwarx", {R(3), R(4), Imm(5)}, 0, true); }, ErrorKind::MalformedText,
                "Operand 2 is not a register");
}

// Single and double accesses differ in the access size, 4 or 8 bytes, and no separate conversion
// step is expected. stfsu, stfdu and stfsux may advance the base before storing, because the data
// sits in a floating-point register that the integer add cannot change. lfdu, lfdux and stfdux go
// through a scratch and commit the base last, so the expected order has to be checked per
// instruction.
TEST(PpcLiftMemoryTest, FloatingPointAccesses) {
    // dcbz clears a whole 32-byte block, so the address is first rounded down with -32, or
    // 0xFFFFFFE0: 0x80001234 becomes 0x80001220. Its scratch is named after rB, and dcbz_l expects
    // the same IR. stfiwx passes f1 to a helper because it stores the low word of the register's
    // bits, not a converted single.
    ExpectLifts({
        {0xC0230008, "lfs f1, 0x8(r3)", {"load(f1, [r3 + 8], 4)"}},
        {0xC8200008, "lfd f1, 0x8(r0)", {"assign(f1_ea, imm(8))", "load(f1, [f1_ea + 0], 8)"}},
        {0xD0410004, "stfs f2, 0x4(r1)", {"store([r1 + 4], reg(f2), 4)"}},
        {0xDBE1FFF8, "stfd f31, -0x8(r1)", {"store([r1 + -8], reg(f31), 8)"}},
        {0xC4440010, "lfsu f2, 0x10(r4)", {"binary(r4, reg(r4), imm(16), \"add\")", "load(f2, [r4 + 0], 4)"}},
        {0xCC440010,
         "lfdu f2, 0x10(r4)",
         {"binary(r4_addr, reg(r4), imm(16), \"add\")", "load(f2, [r4_addr + 0], 8)", "assign(r4, reg(r4_addr))"}},
        {0xD4230004, "stfsu f1, 0x4(r3)", {"binary(r3, reg(r3), imm(4), \"add\")", "store([r3 + 0], reg(f1), 4)"}},
        {0xDC23FFF8, "stfdu f1, -0x8(r3)", {"binary(r3, reg(r3), imm(-8), \"add\")", "store([r3 + 0], reg(f1), 8)"}},
        {0x7C23242E,
         "lfsx f1, r3, r4",
         {"binary(addr_lfsx_80001000_loc, reg(r3), reg(r4), \"add\")", "load(f1, [addr_lfsx_80001000_loc + 0], 4)"}},
        {0x7C2024AE,
         "lfdx f1, r0, r4",
         {"assign(addr_lfdx_80001000_loc, reg(r4))", "load(f1, [addr_lfdx_80001000_loc + 0], 8)"}},
        {0x7C23246E,
         "lfsux f1, r3, r4",
         {"binary(addr_lfsux_80001000_loc, reg(r3), reg(r4), \"add\")", "load(f1, [addr_lfsux_80001000_loc + 0], 4)",
          "assign(r3, reg(addr_lfsux_80001000_loc))"}},
        {0x7C2324EE,
         "lfdux f1, r3, r4",
         {"binary(addr_lfdux_80001000_loc, reg(r3), reg(r4), \"add\")", "load(f1, [addr_lfdux_80001000_loc + 0], 8)",
          "assign(r3, reg(addr_lfdux_80001000_loc))"}},
        {0x7C23252E,
         "stfsx f1, r3, r4",
         {"binary(addr_stfsx_80001000_loc, reg(r3), reg(r4), \"add\")",
          "store([addr_stfsx_80001000_loc + 0], reg(f1), 4)"}},
        {0x7C2025AE,
         "stfdx f1, r0, r4",
         {"assign(addr_stfdx_80001000_loc, reg(r4))", "store([addr_stfdx_80001000_loc + 0], reg(f1), 8)"}},
        {0x7C23256E, "stfsux f1, r3, r4", {"binary(r3, reg(r3), reg(r4), \"add\")", "store([r3 + 0], reg(f1), 4)"}},
        {0x7C2325EE,
         "stfdux f1, r3, r4",
         {"binary(addr_stfdux_80001000_loc, reg(r3), reg(r4), \"add\")",
          "store([addr_stfdux_80001000_loc + 0], reg(f1), 8)", "assign(r3, reg(addr_stfdux_80001000_loc))"}},
        {0x7C2027AE,
         "stfiwx f1, r0, r4",
         {"assign(addr_stfiwx_80001000_loc, reg(r4))",
          "call(\"\", \"PPC_Stfiwx\", [reg(addr_stfiwx_80001000_loc), reg(f1)])"}},
        {0x7C0327EC,
         "dcbz r3, r4",
         {"binary(r4_addr_dcbz, reg(r3), reg(r4), \"add\")", "binary(r4_addr_dcbz_al, reg(r4_addr_dcbz), imm(-32), \"and\")",
          "call(\"\", \"memset_zero_32\", [reg(r4_addr_dcbz_al)])"}},
        {0x7C0027EC,
         "dcbz r0, r4",
         {"assign(r4_addr_dcbz, reg(r4))", "binary(r4_addr_dcbz_al, reg(r4_addr_dcbz), imm(-32), \"and\")",
          "call(\"\", \"memset_zero_32\", [reg(r4_addr_dcbz_al)])"}},
        {0x100327EC,
         "dcbz_l r3, r4",
         {"binary(r4_addr_dcbz, reg(r3), reg(r4), \"add\")", "binary(r4_addr_dcbz_al, reg(r4_addr_dcbz), imm(-32), \"and\")",
          "call(\"\", \"memset_zero_32\", [reg(r4_addr_dcbz_al)])"}},
    });
}

}  // namespace
}  // namespace recomp::test
