// Branch arms: real words (assembled with powerpc-linux-gnu-as -mgekko) decoded by our
// decoder, to the exact IR, condition texts and synthetic labels included.
#include <gtest/gtest.h>

#include "LiftTestSupport.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"
#include "lift/PpcLiftBranches.h"
#include "lift/PpcLifter.h"
#include "ppc/PpcDecoder.h"

namespace recomp::test {
namespace {

using Lines = std::vector<std::string>;

// Each word lifted alone at 0x80001000, so every target lies outside the function.
TEST(PpcLiftBranchesTest, EveryForm) {
    // The link value imm(-2147479548) is 0x80001004 read as a signed 32-bit number: the
    // instruction's address plus 4. Order matters: a counting form decrements ctr before its
    // condition reads it, and blrl copies lr to a temporary before overwriting it, since the old
    // lr is the call target. A raw condition joins a ctr half and a CR-bit half, with (true) for a
    // half that is not tested. Thus bc 3, 4, cr1 branches when the decremented ctr is 0 and bit 0
    // of cr1 is clear.
    ExpectLifts({
        {0x48000008, "b 0x80001008", {"call(\"\", \"0x80001008\", ARGS)", "return()"}},
        {0x48000009, "bl 0x80001008", {"assign(lr, imm(-2147479548))", "call(\"\", \"0x80001008\", ARGS)"}},
        {0x4E800020, "blr", {"return()"}},
        {0x4E800420, "bctr", {"indirect_jump(reg(ctr))"}},
        {0x4E800421, "bctrl", {"assign(lr, imm(-2147479548))", "indirect_call(\"\", reg(ctr), ARGS)"}},
        {0x4E800021, "blrl", {"assign(addr_blrl_80001000_loc, reg(lr))", "assign(lr, imm(-2147479548))", "indirect_call(\"\", reg(addr_blrl_80001000_loc), ARGS)"}},
        {0x41860010, "beq cr1, 0x80001010", {"branch(\"beq\", \"0x80001010\", \"0x80001004\", \"cr1\")"}},
        {0x41820010, "beq 0x80001010", {"branch(\"beq\", \"0x80001010\", \"0x80001004\", \"cr0\")"}},
        {0x41830010, "bso 0x80001010", {"branch(\"bso\", \"0x80001010\", \"0x80001004\", \"cr0\")"}},
        {0x409F0010, "bns cr7, 0x80001010", {"branch(\"bns\", \"0x80001010\", \"0x80001004\", \"cr7\")"}},
        {0x40810010, "ble 0x80001010", {"branch(\"ble\", \"0x80001010\", \"0x80001004\", \"cr0\")"}},
        {0x40000010, "bc 0, 0, 0x80001010", {"binary(ctr, reg(ctr), imm(-1), \"add\")", "branch(\"raw\", \"0x80001010\", \"0x80001004\", \"(((((ctx->ctr != 0) ^ false))) && ((GetCRBit(ctx, 0, 0) == false)))\")"}},
        {0x40640010, "bc 3, 4, cr1, 0x80001010", {"binary(ctr, reg(ctr), imm(-1), \"add\")", "branch(\"raw\", \"0x80001010\", \"0x80001004\", \"(((((ctx->ctr != 0) ^ true))) && ((GetCRBit(ctx, 1, 0) == false)))\")"}},
        {0x42800010, "bc 20, 0, 0x80001010", {"branch(\"raw\", \"0x80001010\", \"0x80001004\", \"((true) && (true))\")"}},
        {0x42000010, "bdnz 0x80001010", {"binary(ctr, reg(ctr), imm(-1), \"add\")", "branch(\"bdnz\", \"0x80001010\", \"0x80001004\", \"ctr\")"}},
        {0x42400010, "bdz 0x80001010", {"binary(ctr, reg(ctr), imm(-1), \"add\")", "branch(\"bdz\", \"0x80001010\", \"0x80001004\", \"ctr\")"}},
        {0x429F0005, "bcl 20, 31, cr7, 0x80001004", {"assign(lr, imm(-2147479548))", "branch(\"raw\", \"link_branch_80001004_80001004\", \"0x80001004\", \"((true) && (true))\")"}},
        {0x418A0011, "beql cr2, 0x80001010", {"assign(lr, imm(-2147479548))", "branch(\"raw\", \"link_branch_80001004_80001010\", \"0x80001004\", \"((true) && ((GetCRBit(ctx, 2, 2) == true)))\")"}},
        {0x42000011, "bdnzl 0x80001010", {"binary(ctr, reg(ctr), imm(-1), \"add\")", "assign(lr, imm(-2147479548))", "branch(\"raw\", \"link_branch_80001004_80001010\", \"0x80001004\", \"(((((ctx->ctr != 0) ^ false))) && (true))\")"}},
        {0x4C010020, "bclr", {"binary(ctr, reg(ctr), imm(-1), \"add\")", "branch(\"raw\", \"return\", \"0x80001004\", \"(((((ctx->ctr != 0) ^ false))) && ((GetCRBit(ctx, 0, 1) == false)))\")"}},
        {0x4C010021, "bclrl", {"binary(ctr, reg(ctr), imm(-1), \"add\")", "branch(\"raw\", \"call_lr_80001000_80001004\", \"link_branch_80001004_80001004\", \"(((((ctx->ctr != 0) ^ false))) && ((GetCRBit(ctx, 0, 1) == false)))\")"}},
        {0x4D9E0020, "beqlr cr7", {"branch(\"beq\", \"return\", \"0x80001004\", \"cr7\")"}},
        {0x4C810020, "blelr", {"branch(\"ble\", \"return\", \"0x80001004\", \"cr0\")"}},
        {0x4D830020, "bsolr", {"branch(\"bso\", \"return\", \"0x80001004\", \"cr0\")"}},
        {0x4C800021, "bgelrl", {"branch(\"bge\", \"call_lr_80001000_80001004\", \"link_branch_80001004_80001004\", \"cr0\")"}},
        {0x4D860021, "beqlrl cr1", {"branch(\"beq\", \"call_lr_80001000_80001004\", \"link_branch_80001004_80001004\", \"cr1\")"}},
        {0x4E000420, "bcctr", {"branch(\"raw\", \"indirect_ctr_80001000\", \"0x80001004\", \"((true) && (true))\")"}},
        {0x4C860420, "bcctr cr1", {"branch(\"raw\", \"indirect_ctr_80001000\", \"0x80001004\", \"((true) && ((GetCRBit(ctx, 1, 2) == false)))\")"}},
        {0x4D820421, "bcctrl", {"branch(\"raw\", \"call_ctr_80001000_80001004\", \"link_branch_80001004_80001004\", \"((true) && ((GetCRBit(ctx, 0, 2) == true)))\")"}},
        {0x4D860421, "bcctrl cr1", {"branch(\"raw\", \"call_ctr_80001000_80001004\", \"link_branch_80001004_80001004\", \"((true) && ((GetCRBit(ctx, 1, 2) == true)))\")"}},
    });
}

// The words sit at 0x80001000, 0x80001004 and 0x80001008, so both targets are among them and the b
// needs no call and return. The bne at 0x80001008 falls through to 0x8000100C, one past the last
// word, which still gets a label.
TEST(PpcLiftBranchesTest, TargetsInsideTheFunctionStayInIt) {
    // b .+8 over a nop is a jump; bne .-4 goes back to the nop.
    auto ir = LiftWords({0x48000008, 0x60000000, 0x4082FFFC});
    EXPECT_EQ(ir[0], Lines{"jump(\"0x80001008\")"});
    EXPECT_EQ(ir[2], Lines{"branch(\"bne\", \"0x80001004\", \"0x8000100C\", \"cr0\")"});
}

// Whether a bl to the next address is a call depends on the words after it, so all cases but one
// lift a whole function and check its first instruction. lr is assigned in both outcomes; only the
// call differs.
TEST(PpcLiftBranchesTest, BlToTheNextMflrOnlyReadsThePc) {
    // bl .+4; mflr r31: the pair loads the return address, nothing is called.
    EXPECT_EQ(LiftWords({0x48000005, 0x7FE802A6})[0], Lines{"assign(lr, imm(-2147479548))"});
    // bl .+4; mfctr r0 is a real call, and so is a bl .+4 whose mflr is not in the function.
    const Lines call = {"assign(lr, imm(-2147479548))", "call(\"\", \"0x80001004\", ARGS)"};
    EXPECT_EQ(LiftWords({0x48000005, 0x7C0902A6})[0], call);
    EXPECT_EQ(Notation(LiftWord(0x48000005)), call);
    // Work the compiler scheduled between the target and the mflr (a save, an argument)
    // still leaves a read of the pc; a branch before the mflr does not.
    EXPECT_EQ(LiftWords({0x48000005, 0x93C10008, 0x38600004, 0x7FC802A6})[0], Lines{"assign(lr, imm(-2147479548))"});
    // The word 0x48000004 is b .+4, which would reach the mflr anyway, yet the search ends at it.
    EXPECT_EQ(LiftWords({0x48000005, 0x48000004, 0x7FC802A6})[0], call);
}

TEST(PpcLiftBranchesTest, EveryGuestCallCarriesTheSharedArgumentList) {
    // bl, bctrl, blrl and a b out of the function.
    std::vector<PpcInstruction> words;
    uint32_t address = kLiftAddress;
    // The last word needs its real address: b .+0x1000 at 0x8000100C goes to 0x8000200C, outside
    // these four words, so it is lifted as a call.
    for (uint32_t word : {0x48000009u, 0x4E800421u, 0x4E800021u, 0x48001000u}) {
        words.push_back(PpcDecoder::Decode(address, word));
        address += 4;
    }
    auto lifted = PpcLifter().Lift(std::make_shared<const std::vector<PpcInstruction>>(std::move(words)), false);
    // Counted so that the loop cannot pass by finding no calls at all.
    size_t calls = 0;
    for (const LiftedInstruction& one : lifted)
        for (const IrInstructionPtr& ir : *one.Ir()) {
            const IrValueList* arguments = nullptr;
            if (auto* call = ir->As<IrCall>()) arguments = &call->Arguments();
            if (auto* call = ir->As<IrIndirectCall>()) arguments = &call->Arguments();
            if (!arguments) continue;
            ++calls;
            // Comparing with the list that AbiCallArguments returns lets one check of the names,
            // after the loop, cover all four calls.
            EXPECT_EQ(*arguments, PpcLifter::AbiCallArguments());
        }
    EXPECT_EQ(calls, 4u);
    std::string names;
    for (const IrValue& value : *PpcLifter::AbiCallArguments()) names += std::string(value.Name()) + " ";
    // PowerPC passes integer arguments in r3 to r10 and floating-point ones in f1 to f13. The text
    // ends in a space because one is added after each name.
    EXPECT_EQ(names, "r3 r4 r5 r6 r7 r8 r9 r10 f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 f12 f13 ");
}

// Without a table this bctr lifts to indirect_jump(reg(ctr)). The third entry repeats the first,
// so three entries give two cases.
TEST(PpcLiftBranchesTest, JumpTableCasesAreDistinctInFirstOccurrenceOrder) {
    PpcInstruction bctr = PpcDecoder::Decode(kLiftAddress, 0x4E800420).WithJumpTable(
        std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{0x80001010, 0x80001020, 0x80001010}));
    PpcInstructionIndex index(std::span<const PpcInstruction>(&bctr, 1));
    EXPECT_EQ(Notation(PpcLifter::LiftInstruction(bctr, index, false)),
              Lines{"jump_table(ctr, [0x80001010 -> \"0x80001010\", 0x80001020 -> \"0x80001020\"])"});
}

// BO 16 counts down and ignores the CR bit, but BI 4 falls in cr1 and the decoder prints that
// field. The whole result is one undefined instruction, so ctr is not decremented.
TEST(PpcLiftBranchesTest, CountLoopWithAFieldOperandIsUnimplemented) {
    // bc 16, 4, .+16 prints "bdnz cr1, target": two operands fail the arm's count test.
    EXPECT_EQ(Notation(LiftWord(0x42040010, true)),
              Lines{"undefined(0x80001000, 0x42040010, \"bdnz cr1, 0x80001010\", "
                    "\"UNIMPLEMENTED 0x80001000: bdnz cr1, 0x80001010 (0x42040010)\")"});
    // With the flag off, the text carried by the undefined instruction becomes the error message.
    ExpectLiftError(0x42040010, ErrorKind::BrokenInvariant, "UNIMPLEMENTED 0x80001000: bdnz cr1, 0x80001010 (0x42040010)",
                    false);
}

TEST(PpcLiftBranchesTest, MissingTargetAndLastWordFailWhateverTheFlag) {
    // The word encodes a bl with displacement 0, but the target is looked for among the operands,
    // and this list is empty.
    ExpectError([] { LiftBuilt("bl", {}, 0x48000001, true); }, ErrorKind::BrokenInvariant, "Branch target missing for instruction at 0x80001000");
    // beqlr in the last word of the address space has no next address; blr needs none.
    ExpectError([] { LiftWord(0x4D820020, true, 0xFFFFFFFC); }, ErrorKind::ArithmeticOverflow);
    EXPECT_EQ(Notation(LiftWord(0x4E800020, false, 0xFFFFFFFC)), Lines{"return()"});
}

// In BO, 16 ignores the CR bit, 8 is the bit value to test for, 4 leaves ctr out and 2 asks for
// ctr == 0. BI splits into field BI / 4 and bit BI % 4: BI 6 is field 1, bit 2.
TEST(PpcLiftBranchesTest, ConditionTextsOfBoAndBi) {
    EXPECT_EQ(BuildBoConditionExpression(12, 6, true), "((true) && ((GetCRBit(ctx, 1, 2) == true)))");
    EXPECT_EQ(BuildBoConditionExpression(16, 0, true), "(((((ctx->ctr != 0) ^ false))) && (true))");
    EXPECT_EQ(BuildBoConditionExpression(20, 0, true), "((true) && (true))");
    EXPECT_EQ(BuildBoConditionExpression(0, 1, true),
              "(((((ctx->ctr != 0) ^ false))) && ((GetCRBit(ctx, 0, 1) == false)))");
    EXPECT_EQ(BuildBoConditionExpression(18, 31, true), "(((((ctx->ctr != 0) ^ true))) && (true))");
    // A false last argument drops the ctr half even though BO 0 asks for it.
    EXPECT_EQ(BuildBoConditionExpression(0, 31, false), "((true) && ((GetCRBit(ctx, 7, 3) == false)))");
}

TEST(PpcLiftBranchesTest, LabelHelpers) {
    PpcInstruction b = PpcDecoder::Decode(kLiftAddress, 0x48000010);  // b .+16
    PpcInstructionIndex alone(std::span<const PpcInstruction>(&b, 1));
    EXPECT_EQ(TargetLabel(b, &alone, false), "0x80001010");
    // The flag picks the fallthrough in place of the target. Neither address is in the index,
    // which holds just the b itself.
    EXPECT_EQ(TargetLabel(b, &alone, true), "0x80001004");
    // A link label holds the return address, then the address where control goes on; on the
    // fallthrough path they are equal. A taken beql to 0x80001010 has
    // link_branch_80001004_80001010.
    EXPECT_EQ(LinkedFallthroughLabel(b), "link_branch_80001004_80001004");
}

}  // namespace
}  // namespace recomp::test
