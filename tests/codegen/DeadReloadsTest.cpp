// Which reloads after a call the body writer leaves out: a table of body texts in the form
// the writer produces, each with the reload lines that must stay. The compiled behaviour of
// whole translations with and without them is checked by the translated-program tests.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/body/DeadReloads.h"

namespace recomp {
namespace {

std::string Without(const std::string& text, const std::vector<std::pair<size_t, size_t>>& spans) {
    std::string kept;
    size_t from = 0;
    for (auto [begin, end] : spans) {
        kept += text.substr(from, begin - from);
        from = end;
    }
    return kept + text.substr(from);
}

struct Case {
    const char* Name;
    std::string Body;  // the text after the declarations
    std::string Kept;  // what is left once the dead reloads go
};

const std::string kCall = "    InvokeDirectCpu<0x80002000u>(ctx);\n";

std::vector<Case> Cases() {
    return {
        {"the return abandons it; a member is no read",
         "    goto loc_A;\n\nloc_A:\n{\n" + kCall + "    r3 = ctx->gpr[3];\n    cr = ctx->cr;\n    ctx->cr = 0u;\n"
         "    return;\n}\n\n",
         "    goto loc_A;\n\nloc_A:\n{\n" + kCall + "    ctx->cr = 0u;\n    return;\n}\n\n"},
        {"overwritten before it is read, or read first",
         "loc_A:\n{\n" + kCall + "    r3 = ctx->gpr[3];\n    r4 = ctx->gpr[4];\n    r3 = (r4 + 1);\n"
         "    ZrqSyncGpr(ctx->gpr[3], r3);\n    return;\n}\n",
         "loc_A:\n{\n" + kCall + "    r4 = ctx->gpr[4];\n    r3 = (r4 + 1);\n    ZrqSyncGpr(ctx->gpr[3], r3);\n    return;\n}\n"},
        // The join's store writes r3 whatever path came: another path left it dirty, so the
        // local must hold the callee's value here too.
        {"a store after the fall-through into a join reads it",
         "loc_A:\n{\n" + kCall + "    r3 = ctx->gpr[3];\n    r5 = ctx->gpr[5];\n}\n\nloc_B:\n{\n"
         "    ZrqSyncGpr(ctx->gpr[3], r3);\n    return;\n}\n",
         "loc_A:\n{\n" + kCall + "    r3 = ctx->gpr[3];\n}\n\nloc_B:\n{\n    ZrqSyncGpr(ctx->gpr[3], r3);\n    return;\n}\n"},
        {"a write under a condition leaves the read behind it",
         "loc_A:\n{\n" + kCall + "    r3 = ctx->gpr[3];\n    if ((cr & 0x20000000u) != 0) {\n        r3 = 0u;\n    }\n"
         "    ZrqSyncGpr(ctx->gpr[3], r3);\n    return;\n}\n",
         "loc_A:\n{\n" + kCall + "    r3 = ctx->gpr[3];\n    if ((cr & 0x20000000u) != 0) {\n        r3 = 0u;\n    }\n"
         "    ZrqSyncGpr(ctx->gpr[3], r3);\n    return;\n}\n"},
        // The loop's head reads r4 on its next round; r5 is written there before any read.
        {"the back edge of a loop and a conditional goto carry their reads",
         "loc_H:\n{\n    r5 = (r4 + 1);\n    ZrqSyncGpr(ctx->gpr[5], r5);\n}\n\nloc_B:\n{\n" + kCall +
             "    r4 = ctx->gpr[4];\n    r5 = ctx->gpr[5];\n    r6 = ctx->gpr[6];\n    if ((cr & 0x20000000u) != 0) {\n"
             "        goto loc_H;\n    }\n    return;\n}\n",
         "loc_H:\n{\n    r5 = (r4 + 1);\n    ZrqSyncGpr(ctx->gpr[5], r5);\n}\n\nloc_B:\n{\n" + kCall +
             "    r4 = ctx->gpr[4];\n    if ((cr & 0x20000000u) != 0) {\n        goto loc_H;\n    }\n    return;\n}\n"},
        {"a jump to a label of no block keeps everything",
         "loc_A:\n{\n" + kCall + "    r3 = ctx->gpr[3];\n    goto loc_elsewhere;\n}\n",
         "loc_A:\n{\n" + kCall + "    r3 = ctx->gpr[3];\n    goto loc_elsewhere;\n}\n"},
        {"a jump table's cases are its edges",
         "loc_A:\n{\n" + kCall + "    r3 = ctx->gpr[3];\n    r4 = ctx->gpr[4];\n    switch (static_cast<uint32_t>(r12)) {\n"
         "    case 0x80001010u:\n        goto loc_B;\n        break;\n    default:\n        InvokeIndirectJump(r12, ctx);\n"
         "        return;\n    }\n}\n\nloc_B:\n{\n    ZrqSyncGpr(ctx->gpr[4], r4);\n    return;\n}\n",
         "loc_A:\n{\n" + kCall + "    r4 = ctx->gpr[4];\n    switch (static_cast<uint32_t>(r12)) {\n"
         "    case 0x80001010u:\n        goto loc_B;\n        break;\n    default:\n        InvokeIndirectJump(r12, ctx);\n"
         "        return;\n    }\n}\n\nloc_B:\n{\n    ZrqSyncGpr(ctx->gpr[4], r4);\n    return;\n}\n"},
        // A statement that runs on over two lines defines nothing on its second.
        {"only whole statements of the block's own level define",
         "loc_A:\n{\n" + kCall + "    f1 = ctx->fpr[1];\n    f2 = ctx->fpr[2];\n    r3 = Helper(r4,\n    f1.d);\n"
         "    f2.d = 1.0;\n    ctx->fpr[2] = f2;\n    return;\n}\n",
         "loc_A:\n{\n" + kCall + "    f1 = ctx->fpr[1];\n    f2 = ctx->fpr[2];\n    r3 = Helper(r4,\n    f1.d);\n"
         "    f2.d = 1.0;\n    ctx->fpr[2] = f2;\n    return;\n}\n"},
    };
}

TEST(DeadReloads, OnlyReloadsNoPathReadsGo) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Without(c.Body, DeadReloads::FindDeadReloadLines(c.Body, 0)), c.Kept);
    }
}

}  // namespace
}  // namespace recomp
