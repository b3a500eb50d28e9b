#include <algorithm>

#include <gtest/gtest.h>

#include "core/TranslatorError.h"
#include "driver/FunctionTranslator.h"
#include "lift/LiftTestSupport.h"
#include "ppc/GuestAssembly.h"

namespace recomp {
namespace {

using test::Notation;
using Lines = std::vector<std::string>;

constexpr uint32_t kRamBase = 0x80000000;
constexpr int32_t kRamSize = 0x10000;
constexpr uint32_t kEntry = 0x80003000;

std::shared_ptr<const ProgramImage> ImageOf(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words)
        for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(word >> shift));
    return std::make_shared<const ProgramImage>(test::ImageWithText(kRamBase, kRamSize, kEntry, std::move(bytes)));
}

// A leaf with a conditional return, a conditional call, a conditional call through ctr,
// a tail call and a fall-through into the next function.
const std::initializer_list<uint32_t> kFunction = {
    0x2C030000,  // 80003000 cmpwi r3, 0
    0x4D820020,  // 80003004 beqlr
    0x41821001,  // 80003008 beql 0x80004008
    0x4D820421,  // 8000300C bcctrl 12, 2
    0x40820008,  // 80003010 bne 0x80003018
    0x48002000,  // 80003014 b 0x80005014
    0x38630001,  // 80003018 addi r3, r3, 1
    0x4E800020,  // 8000301C blr (another function's entry)
};

std::shared_ptr<const KnownFunctionEntries> Known(std::initializer_list<uint32_t> entries) {
    return std::make_shared<const KnownFunctionEntries>(entries);
}

TEST(FunctionTranslatorLinearIr, BuildsBlocksTracesSyntheticBlocksAndOneReturnBlock) {
    FunctionTranslator translator(ImageOf(kFunction));
    TranslationOptions options;
    options.KnownFunctionEntryPoints = Known({0x80004008, 0x80005014});
    auto linear = translator.BuildLinearIr(kEntry, options);
    ASSERT_TRUE(linear.Function);
    EXPECT_EQ(linear.Instructions->size(), 8u);
    EXPECT_EQ(linear.Blocks->size(), 7u);
    EXPECT_EQ(Notation(*linear.Function),
              (Lines{
                  "function func_80003000 entry 0x80003000",
                  "0x80003000:",
                  "  set_cr_field(0, reg(r3), imm(0), false)",
                  "  trace_ppc(0x80003000, \"cmpwi r3, 0\", \"0x2C030000\")",
                  "0x80003004:",
                  "  trace_ppc(0x80003004, \"beqlr\", \"0x4D820020\")",
                  "  branch(\"beq\", \"return\", \"0x80003008\", \"cr0\")",
                  "0x80003008:",
                  "  assign(lr, imm(-2147471348))",
                  "  trace_ppc(0x80003008, \"beql 0x80004008\", \"0x41821001\")",
                  "  branch(\"raw\", \"link_branch_8000300C_80004008\", \"0x8000300C\", "
                  "\"((true) && ((GetCRBit(ctx, 0, 2) == true)))\")",
                  "0x8000300C:",
                  "  trace_ppc(0x8000300C, \"bcctrl\", \"0x4D820421\")",
                  "  branch(\"raw\", \"call_ctr_8000300C_80003010\", \"link_branch_80003010_80003010\", "
                  "\"((true) && ((GetCRBit(ctx, 0, 2) == true)))\")",
                  "0x80003010:",
                  "  trace_ppc(0x80003010, \"bne 0x80003018\", \"0x40820008\")",
                  "  branch(\"bne\", \"0x80003018\", \"0x80003014\", \"cr0\")",
                  // The tail call: the call is an effect, so the trace follows it.
                  "0x80003014:",
                  "  call(\"\", \"0x80005014\", ARGS)",
                  "  trace_ppc(0x80003014, \"b 0x80005014\", \"0x48002000\")",
                  "  return()",
                  "0x80003018:",
                  "  binary(r3, reg(r3), imm(1), \"add\")",
                  "  trace_ppc(0x80003018, \"addi r3, r3, 1\", \"0x38630001\")",
                  "  trace_ppc(0x8000301C, \"blr\", \"0x4E800020\")",
                  "  return()",
                  // The conditional call leaves the function, so its block calls the target.
                  "link_branch_8000300C_80004008:",
                  "  assign(lr, imm(-2147471348))",
                  "  call(\"\", \"0x80004008\", ARGS)",
                  "  jump(\"0x8000300C\")",
                  "call_ctr_8000300C_80003010:",
                  "  assign(lr, imm(-2147471344))",
                  "  indirect_call(\"\", reg(ctr), ARGS)",
                  "  jump(\"0x80003010\")",
                  "link_branch_80003010_80003010:",
                  "  assign(lr, imm(-2147471344))",
                  "  jump(\"0x80003010\")",
                  "return:",
                  "  return()",
              }));
}

TEST(FunctionTranslatorLinearIr, FallThroughOutOfTheFunction) {
    FunctionTranslator translator(ImageOf(kFunction));
    TranslationOptions options;
    options.PreferredName = "leaf";
    options.MaxBytes = 0x1C;  // the window ends before the blr at 0x8000301C
    options.KnownFunctionEntryPoints = Known({0x80004008, 0x80005014, 0x8000301C});
    auto linear = translator.BuildLinearIr(kEntry, options);
    ASSERT_TRUE(linear.Function);
    EXPECT_EQ(linear.Function->Name(), "leaf");
    // Into a known entry: an explicit jump after the last trace, and that label becomes a
    // call of the next function followed by a return.
    Lines lines = Notation(*linear.Function);
    auto at = std::find(lines.begin(), lines.end(), "0x80003018:");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(Lines(at, at + 4), (Lines{"0x80003018:", "  binary(r3, reg(r3), imm(1), \"add\")",
                                       "  trace_ppc(0x80003018, \"addi r3, r3, 1\", \"0x38630001\")",
                                       "  jump(\"0x8000301C\")"}));
    EXPECT_EQ(Lines(lines.end() - 5, lines.end() - 2),
              (Lines{"0x8000301C:", "  call(\"\", \"0x8000301C\", ARGS)", "  return()"}));

    // Not a known entry: nothing is added, and the probe log records the address.
    options.KnownFunctionEntryPoints = Known({0x80004008, 0x80005014});
    BoundaryProbeLog log;
    linear = translator.BuildLinearIr(kEntry, options, &log);
    lines = Notation(*linear.Function);
    at = std::find(lines.begin(), lines.end(), "0x80003018:");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at + 3), "link_branch_8000300C_80004008:");
    EXPECT_NE(std::find(log.Addresses().begin(), log.Addresses().end(), 0x8000301Cu), log.Addresses().end());
}

TEST(FunctionTranslatorLinearIr, BranchesOutOfTheWindowShareOneCallBlock) {
    // 80003008 (entry) cmpwi r3, 0; bne 0x80003004: the window starts at the entry, so the
    // target below it is another function's code, called and returned from.
    FunctionTranslator translator(ImageOf({0x38630001, 0x4E800020, 0x2C030000, 0x4082FFF8, 0x4E800020}));
    auto linear = translator.BuildLinearIr(0x80003008, {});
    ASSERT_TRUE(linear.Function);
    EXPECT_EQ(linear.Function->EntryLabel(), "0x80003008");
    EXPECT_EQ(Notation(linear.Function->Blocks()->back()),
              (Lines{"0x80003004:", "  call(\"\", \"0x80003004\", ARGS)", "  return()"}));

    // beq 0x80003100; bne 0x80003100; blr with a window that ends before the target: the
    // two branches name one missing label, which gets one block.
    TranslationOptions windowed;
    windowed.MaxBytes = 0x20;
    linear = FunctionTranslator(ImageOf({0x41820100, 0x408200FC, 0x4E800020})).BuildLinearIr(kEntry, windowed);
    size_t blocks = 0;
    for (const IrBasicBlock& block : *linear.Function->Blocks())
        if (block.Label() == "0x80003100") {
            ++blocks;
            EXPECT_EQ(Notation(block), (Lines{"0x80003100:", "  call(\"\", \"0x80003100\", ARGS)", "  return()"}));
        }
    EXPECT_EQ(blocks, 1u);
}

TEST(FunctionTranslatorLinearIr, ExhaustedBudget) {
    FunctionTranslator translator(ImageOf(kFunction));
    TranslationOptions options;
    options.MaxInstructions = 2;
    auto probe = translator.BuildLinearIr(kEntry, options, nullptr, true);
    EXPECT_FALSE(probe.Function);
    EXPECT_TRUE(probe.Instructions->empty());
    EXPECT_TRUE(probe.Blocks->empty());
    test::ExpectError([&] { translator.BuildLinearIr(kEntry, options); }, ErrorKind::BudgetExhausted);
}

TEST(FunctionTranslatorLinearIr, UnsupportedInstructionsFollowTheOption) {
    // 80003000 .long 0x04000000 (primary 1 names no instruction); blr
    FunctionTranslator translator(ImageOf({0x04000000, 0x4E800020}));
    TranslationOptions options;
    test::ExpectError([&] { translator.BuildLinearIr(kEntry, options); }, ErrorKind::BrokenInvariant,
                      "UNIMPLEMENTED 0x80003000: opc_1  (0x04000000)");
    options.AllowUnsupportedInstructions = true;
    TranslationMetrics metrics;
    auto linear = translator.BuildLinearIr(kEntry, options, nullptr, false, &metrics);
    EXPECT_EQ(metrics.GuestInstructionCount, 2);
    EXPECT_EQ(metrics.BasicBlockCount, 1);
    EXPECT_EQ(metrics.UnsupportedInstructionCount, 1);
    // The trace stands before the trap.
    EXPECT_EQ(Notation(linear.Function->Blocks()->front()),
              (Lines{"0x80003000:", "  trace_ppc(0x80003000, \"opc_1\", \"0x04000000\")",
                     "  undefined(0x80003000, 0x04000000, \"opc_1\", \"UNIMPLEMENTED 0x80003000: opc_1  (0x04000000)\")",
                     "  trace_ppc(0x80003004, \"blr\", \"0x4E800020\")", "  return()"}));
}

TEST(FunctionTranslatorLinearIr, EveryBranchLabelMustNameABlock) {
    auto block = [](std::string label, std::vector<IrInstructionPtr> body) {
        return IrBasicBlock(std::move(label), std::make_shared<const std::vector<IrInstructionPtr>>(std::move(body)));
    };
    auto function = [](std::vector<IrBasicBlock> blocks) {
        return IrFunction("f", "0x80000000", std::make_shared<const std::vector<IrBasicBlock>>(std::move(blocks)));
    };
    auto beqlr = std::make_shared<const IrBranch>("beq", "return", "0x80000004", "cr0");
    auto ret = std::make_shared<const IrReturn>(std::nullopt);
    // A conditional return without the return block loses its exit edge.
    test::ExpectError([&] { FunctionTranslator::CheckBranchLabels(function({block("0x80000000", {beqlr}), block("0x80000004", {ret})})); },
                      ErrorKind::BrokenInvariant,
                      "The branch label 'return' in block 0x80000000 of f names no block.");
    FunctionTranslator::CheckBranchLabels(
        function({block("0x80000000", {beqlr}), block("0x80000004", {ret}), block("RETURN", {ret})}));
    // Labels compare exactly.
    auto jump = std::make_shared<const IrJump>("0x8000000c");
    test::ExpectError([&] { FunctionTranslator::CheckBranchLabels(function({block("0x80000000", {jump}), block("0x8000000C", {ret})})); },
                      ErrorKind::BrokenInvariant, "The branch label '0x8000000c' in block 0x80000000 of f names no block.");
}

}  // namespace
}  // namespace recomp
