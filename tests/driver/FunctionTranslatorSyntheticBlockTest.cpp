#include <gtest/gtest.h>

#include "driver/FunctionTranslator.h"
#include "lift/LiftTestSupport.h"
#include "ppc/PpcDecoder.h"

namespace recomp {
namespace {

using test::Notation;
using Lines = std::vector<std::string>;

struct SyntheticCase {
    const char* label;
    Lines block;  // empty when no block is built
};

// The function of these cases has blocks at 0x80000010 and 0x80000014.
const SyntheticCase kSyntheticCases[] = {
    {"indirect_ctr_80000008", {"indirect_ctr_80000008:", "  indirect_jump(reg(ctr))"}},
    {"INDIRECT_CTR_whatever", {"INDIRECT_CTR_whatever:", "  indirect_jump(reg(ctr))"}},
    {"call_ctr_80000008_8000000C",
     {"call_ctr_80000008_8000000C:", "  assign(lr, imm(-2147483636))", "  indirect_call(\"\", reg(ctr), ARGS)",
      "  jump(\"0x8000000C\")"}},
    // The call goes where lr pointed before lr receives the return address.
    {"call_lr_80000008_8000000C",
     {"call_lr_80000008_8000000C:", "  assign(addr_bclrl_80000008_loc, reg(lr))", "  assign(lr, imm(-2147483636))",
      "  indirect_call(\"\", reg(addr_bclrl_80000008_loc), ARGS)", "  jump(\"0x8000000C\")"}},
    // Prefixes in any case, empty pieces dropped, addresses written back upper-case.
    {"Call_LR_8000a008__8000a00c",
     {"Call_LR_8000a008__8000a00c:", "  assign(addr_bclrl_8000A008_loc, reg(lr))", "  assign(lr, imm(-2147442676))",
      "  indirect_call(\"\", reg(addr_bclrl_8000A008_loc), ARGS)", "  jump(\"0x8000A00C\")"}},
    // The not-taken path of a conditional call only sets lr.
    {"link_branch_80000014_80000014",
     {"link_branch_80000014_80000014:", "  assign(lr, imm(-2147483628))", "  jump(\"0x80000014\")"}},
    // The taken path to a block of the function.
    {"link_branch_80000014_80000010",
     {"link_branch_80000014_80000010:", "  assign(lr, imm(-2147483628))", "  jump(\"0x80000010\")"}},
    // The taken path to another function calls it and goes on after the call.
    {"link_branch_80000014_80001000",
     {"link_branch_80000014_80001000:", "  assign(lr, imm(-2147483628))", "  call(\"\", \"0x80001000\", ARGS)",
      "  jump(\"0x80000014\")"}},
    // A branch out of the function is a tail call.
    {"0x80001000", {"0x80001000:", "  call(\"\", \"0x80001000\", ARGS)", "  return()"}},
    {" 80001000 ", {" 80001000 :", "  call(\"\", \"0x80001000\", ARGS)", "  return()"}},
    // Return addresses below 0x80000000 stay positive.
    {"call_ctr_00001000_00001004",
     {"call_ctr_00001000_00001004:", "  assign(lr, imm(4100))", "  indirect_call(\"\", reg(ctr), ARGS)",
      "  jump(\"0x00001004\")"}},
    // Other shapes build nothing.
    {"call_ctr_zz_8000000C", {}},
    {"call_ctr_80000008", {}},
    {"call_lr_", {}},
    {"link_branch_80000014_xyz", {}},
    {"loc_80000010", {}},
    {"0x180000000", {}},
    {"somewhere", {}},
    {"", {}},
};

TEST(FunctionTranslatorSyntheticBlock, BuildsTheBlockOfEachLabelForm) {
    FunctionTranslator::LabelSet existing;
    for (std::string_view label : {"0x80000010", "0x80000014"}) existing.Intern(label);
    for (const SyntheticCase& c : kSyntheticCases) {
        SCOPED_TRACE(c.label);
        auto block = FunctionTranslator::TryBuildSyntheticBlock(c.label, existing);
        EXPECT_EQ(block ? Notation(*block) : Lines{}, c.block);
    }
}

TEST(FunctionTranslatorSyntheticBlock, ExistingLabelsAreComparedExactly) {
    // "0x8000a000" in lower case is not the block "0x8000A000": the target is called.
    FunctionTranslator::LabelSet existing;
    existing.Intern("0x8000a000");
    auto block = FunctionTranslator::TryBuildSyntheticBlock("link_branch_8000A004_8000A000", existing);
    ASSERT_TRUE(block);
    EXPECT_EQ(Notation(*block), (Lines{"link_branch_8000A004_8000A000:", "  assign(lr, imm(-2147442684))",
                                       "  call(\"\", \"0x8000A000\", ARGS)", "  jump(\"0x8000A004\")"}));
}

TEST(FunctionTranslatorSyntheticBlock, ParsesCompoundLabels) {
    using Pair = std::optional<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(FunctionTranslator::TryParseCallLabel("call_ctr_1_2", "call_ctr_"), Pair({1u, 2u}));
    EXPECT_EQ(FunctionTranslator::TryParseCallLabel("CALL_CTR_0x10_20_30", "call_ctr_"), Pair({0x10u, 0x20u}));
    EXPECT_EQ(FunctionTranslator::TryParseCallLabel("call_ctr_1", "call_ctr_"), std::nullopt);
    EXPECT_EQ(FunctionTranslator::TryParseCallLabel("call_lr_1_2", "call_ctr_"), std::nullopt);
    EXPECT_EQ(FunctionTranslator::TryParseLinkBranchLabel("link_branch___FFFFFFFF___0", "link_branch_"),
              Pair({0xFFFFFFFFu, 0u}));
    EXPECT_EQ(FunctionTranslator::TryParseLinkBranchLabel("link_branch_100000000_0", "link_branch_"), std::nullopt);
}

TEST(FunctionTranslatorTrace, StandsBeforeTheControlTransfer) {
    auto store = std::make_shared<const IrStore>(IrAddress("r1", 8), IrValue::Register("r0"), 4);
    auto branch = std::make_shared<const IrBranch>("beq", "0x80000010", "0x80000008", "cr0");
    auto after = std::make_shared<const IrComment>("after");
    auto trace = FunctionTranslator::CreateTrace(PpcDecoder::Decode(0x80000004, 0x41820018));  // beq .+24
    EXPECT_EQ(Notation(*trace), "trace_ppc(0x80000004, \"beq 0x8000001C\", \"0x41820018\")");

    std::vector<IrInstructionPtr> block;
    FunctionTranslator::AppendLoweredWithTrace(
        block, std::make_shared<const std::vector<IrInstructionPtr>>(std::vector<IrInstructionPtr>{store, branch, after}),
        trace);
    auto lines = Notation(std::make_shared<const std::vector<IrInstructionPtr>>(block));
    EXPECT_EQ(lines, (Lines{"store([r1 + 8], reg(r0), 4)", Notation(*trace),
                            "branch(\"beq\", \"0x80000010\", \"0x80000008\", \"cr0\")", "comment(\"after\")"}));

    // Without a transfer the trace comes last; an instruction without operands has no blank.
    auto sync = FunctionTranslator::CreateTrace(PpcDecoder::Decode(0x80000000, 0x7C0004AC));
    block.clear();
    FunctionTranslator::AppendLoweredWithTrace(
        block, std::make_shared<const std::vector<IrInstructionPtr>>(std::vector<IrInstructionPtr>{after}), sync);
    EXPECT_EQ(Notation(std::make_shared<const std::vector<IrInstructionPtr>>(block)),
              (Lines{"comment(\"after\")", "trace_ppc(0x80000000, \"sync\", \"0x7C0004AC\")"}));
}

TEST(FunctionTranslatorTrace, LabelsAreEightUpperCaseHexDigits) {
    EXPECT_EQ(FunctionTranslator::LabelFor(0x8000abcd), "0x8000ABCD");
    EXPECT_EQ(FunctionTranslator::LabelFor(0), "0x00000000");
}

}  // namespace
}  // namespace recomp
