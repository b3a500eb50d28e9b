// Special-register, system, cache and trap arms: real words (assembled with
// powerpc-linux-gnu-as -mgekko) decoded by our decoder, to the exact IR.
#include <gtest/gtest.h>

#include "LiftTestSupport.h"

namespace recomp::test {
namespace {

// The register number decides the shape of the IR. A register the lifter names becomes one assign,
// whether the decoder gave a short mnemonic (mflr) or a number (mfspr 913 reads gqr1). For the
// other numbers here it emits a comment and then a PPC_ReadSpr or PPC_WriteSpr call carrying the
// number, so the access is passed on rather than dropped. Writes word the comment in two ways,
// privileged or unknown, but the call has the same form in both.
TEST(PpcLiftSystemTest, SpecialRegistersByNameAndNumber) {
    // The SPR number sits in the word as two swapped five-bit halves, low half first. In
    // 0x7C71E2A6 the fields are 17 and 28, so the number is 28 * 32 + 17 = 913. The words for
    // mfspr 268 and mftb carry the same number and differ only in the extended opcode, 339 against
    // 371, which is why one becomes PPC_ReadSpr and the other PPC_Mftb.
    ExpectLifts({
        {0x7C0802A6, "mflr r0", {"assign(r0, reg(lr))"}},
        {0x7C0803A6, "mtlr r0", {"assign(lr, reg(r0))"}},
        {0x7D8902A6, "mfctr r12", {"assign(r12, reg(ctr))"}},
        {0x7D8903A6, "mtctr r12", {"assign(ctr, reg(r12))"}},
        {0x7C6102A6, "mfxer r3", {"assign(r3, reg(xer))"}},
        {0x7C6103A6, "mtxer r3", {"assign(xer, reg(r3))"}},
        {0x7C6000A6, "mfmsr r3", {"assign(r3, reg(msr))"}},
        {0x7C600124, "mtmsr r3", {"assign(msr, reg(r3))"}},
        {0x7C602526, "mfsrin r3, r4", {"assign(r3, imm(0))"}},
        {0x7C6802A6, "mflr r3", {"assign(r3, reg(lr))"}},
        {0x7C71E2A6, "mfspr r3, 913", {"assign(r3, reg(gqr1))"}},
        {0x7C70FAA6, "mfspr r3, 1008", {"assign(r3, reg(hid0))"}},
        {0x7C7A02A6, "mfspr r3, 26", {"assign(r3, reg(srr0))"}},
        {0x7C7602A6, "mfspr r3, 22", {"comment(\"mfspr 22 unsupported @ 0x80001000\")", "call(r3, \"PPC_ReadSpr\", [imm(22)])"}},
        {0x7C79FAA6, "mfspr r3, 1017", {"comment(\"mfspr 1017 unsupported @ 0x80001000\")", "call(r3, \"PPC_ReadSpr\", [imm(1017)])"}},
        {0x7C90E3A6, "mtspr 912, r4", {"assign(gqr0, reg(r4))"}},
        {0x7C98E3A6, "mtspr 920, r4", {"assign(hid2, reg(r4))"}},
        {0x7C99FBA6, "mtspr 1017, r4", {"comment(\"mtspr 1017 (privileged/OS register) @ 0x80001000\")", "call(\"\", \"PPC_WriteSpr\", [imm(1017), reg(r4)])"}},
        {0x7C9003A6, "mtspr 16, r4", {"comment(\"mtspr 16 (privileged/OS register) @ 0x80001000\")", "call(\"\", \"PPC_WriteSpr\", [imm(16), reg(r4)])"}},
        {0x7C94FBA6, "mtspr 1012, r4", {"comment(\"mtspr 1012 (unknown SPR) @ 0x80001000\")", "call(\"\", \"PPC_WriteSpr\", [imm(1012), reg(r4)])"}},
        {0x7C9BEBA6, "mtspr 955, r4", {"comment(\"mtspr 955 (unknown SPR) @ 0x80001000\")", "call(\"\", \"PPC_WriteSpr\", [imm(955), reg(r4)])"}},
        {0x7C9D43A6, "mtspr 285, r4", {"comment(\"mtspr 285 (unknown SPR) @ 0x80001000\")", "call(\"\", \"PPC_WriteSpr\", [imm(285), reg(r4)])"}},
        // The assembler's "mftb" is mfspr 268: the decoder and the lifter keep it a special register.
        {0x7CAC42A6, "mfspr r5, 268", {"comment(\"mfspr 268 unsupported @ 0x80001000\")", "call(r5, \"PPC_ReadSpr\", [imm(268)])"}},
        {0x7CAC42E6, "mftb r5", {"call(r5, \"PPC_Mftb\", [])"}},
        {0x7CAD42E6, "mftbu r5", {"call(r5, \"PPC_Mftbu\", [])"}},
        {0x7CAE42E6, "mftb r5, 270", {"call(r5, \"PPC_Mftb\", [])"}},
    });
}

// Segment registers have no state in the IR: writes leave only a comment and reads give constant
// 0, so a value written by mtsr is not read back by mfsr. The cache, barrier and TLB instructions
// here also lift to a single comment node, which keeps their place in the output without any
// effect. dcbz is not among them; its spelling belongs to the floating-point load and store
// family.
TEST(PpcLiftSystemTest, SegmentRegistersSystemCacheAndTraps) {
    // Traps pass the condition mask first, then the two values to compare. The immediate of twi is
    // sign-extended, so the low half 0xFFFF arrives as imm(-1). Register 0 is read as a real
    // register here, not as the literal zero it stands for as a base address.
    ExpectLifts({
        {0x7C6204A6, "mfsr r3, 2", {"assign(r3, imm(0))"}},
        {0x7C6401A4, "mtsr 4, r3", {"comment(\"mtsr 4 @ 0x80001000 (no-op)\")"}},
        {0x7C6021E4, "mtsrin r3, r4", {"comment(\"mtsrin @ 0x80001000 (no-op)\")"}},
        {0x44000002, "sc", {"call(\"\", \"OSSystemCall\", [])"}},
        {0x4C000064, "rfi", {"return()"}},
        {0x4C00012C, "isync", {"comment(\"isync @ 0x80001000 (no-op)\")"}},
        {0x7C0004AC, "sync", {"comment(\"sync @ 0x80001000 (no-op)\")"}},
        {0x7C0006AC, "eieio", {"comment(\"eieio @ 0x80001000 (no-op)\")"}},
        {0x7C0327AC, "icbi r3, r4", {"comment(\"icbi @ 0x80001000 (no-op)\")"}},
        {0x7C0020AC, "dcbf r0, r4", {"comment(\"dcbf @ 0x80001000 (no-op)\")"}},
        {0x7C0323AC, "dcbi r3, r4", {"comment(\"dcbi @ 0x80001000 (no-op)\")"}},
        {0x7C0325EC, "dcba r3, r4", {"comment(\"dcba @ 0x80001000 (no-op)\")"}},
        {0x7C03206C, "dcbst r3, r4", {"comment(\"dcbst @ 0x80001000 (no-op)\")"}},
        {0x7C03222C, "dcbt r3, r4", {"comment(\"dcbt @ 0x80001000 (no-op)\")"}},
        {0x7C0321EC, "dcbtst r3, r4", {"comment(\"dcbtst @ 0x80001000 (no-op)\")"}},
        {0x7C002264, "tlbie r4", {"comment(\"tlbie @ 0x80001000 (no-op)\")"}},
        {0x7C00046C, "tlbsync", {"comment(\"tlbsync @ 0x80001000 (no-op)\")"}},
        {0x7C832008, "tw 4, r3, r4", {"call(\"\", \"PPC_TrapWord\", [imm(4), reg(r3), reg(r4)])"}},
        {0x0FE0FFFF, "twi 31, r0, -1", {"call(\"\", \"PPC_TrapWord\", [imm(31), reg(r0), imm(-1)])"}},
        {0x0D050064, "twi 8, r5, 100", {"call(\"\", \"PPC_TrapWord\", [imm(8), reg(r5), imm(100)])"}},
    });
}

// LiftBuilt takes the mnemonic and operands directly, which reaches operand shapes that no decoded
// word supplies, such as a register where the SPR number belongs. Its last two arguments are the
// raw word and the allow-unsupported flag; the word 0 given here is what the last message prints.
TEST(PpcLiftSystemTest, NumberTextsAndOperandCounts) {
    // mtspr with a negative number text is an unknown register.
    EXPECT_EQ(Notation(LiftBuilt("mtspr", {Imm(-1), R(4)})),
              (std::vector<std::string>{"comment(\"mtspr -1 (unknown SPR) @ 0x80001000\")",
                                        "call(\"\", \"PPC_WriteSpr\", [imm(-1), reg(r4)])"}));
    // A number operand that is not a number fails whatever the flag.
    ExpectError([] { LiftBuilt("mfspr", {R(3), R(4)}, 0, true); }, ErrorKind::MalformedText, "'r4' is not an immediate.");
    // A wrong operand count takes the unimplemented path.
    ExpectError([] { LiftBuilt("mflr", {R(3), R(4)}, 0, false); }, ErrorKind::BrokenInvariant, "UNIMPLEMENTED 0x80001000: mflr r3, r4 (0x00000000)");
}

}  // namespace
}  // namespace recomp::test
