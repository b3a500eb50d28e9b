// Which entry values a function may read as pairs in the form its caller handed them in.

#include <gtest/gtest.h>

#include "IrTestBuilder.h"
#include "analysis/IrCfg.h"
#include "analysis/PairedEntryArguments.h"

namespace recomp {
namespace {

using namespace test;

// The graph is built from the same function that is searched; the search needs it to tell whether
// a call in another block can come before a read.
PairedEntryArguments Find(const IrFunction& f) { return PairedEntryArguments::Find(f, *IrCfg::Build(f)); }

// Bit n of the mask stands for the entry value of fn. It is set when a paired operation reads that
// value at a point no guest call can have reached first. Helper calls such as PPC_PsqL do not end
// the search.
TEST(PairedEntryArguments, EntryValuesReadAsPairsBeforeAnyCall) {
    struct Case {
        const char* Name;
        IrFunction Function;
        uint32_t Mask;
    };
    // In the first case f1, f2, f3 and f4 give 0x2 + 0x4 + 0x8 + 0x10 = 0x1E. The call in b1 rules
    // out both reads in b2, even though b0 can also go there directly. PPC_PsToScalar takes f8_0,
    // yet f8 does not count.
    const std::vector<Case> cases = {
        {"a paired add and a quantized store of entry values",
         Function({Block("b0", {Call("f4_1", "PPC_PsAdd", {R("f1_0"), R("f2_0"), R("f4_0")}),
                                Call("", "PPC_PsqSt", {R("r3_0"), R("f3_0"), C(0), C(0)}), Return()})}),
         0x1Eu},
        {"a value written first is no entry value",
         Function({Block("b0", {Call("f1_1", "PPC_PsqL", {R("r3_0")}), Call("f4_1", "PPC_PsAdd", {R("f1_1"), R("f2_0")}),
                                Return()})}),
         0x4u},
        {"a scalar read, a copy and a phi count for nothing",
         Function({Block("b0", {Binary("f5_1", R("f3_0"), R("f3_0"), "fadd"), Assign("f6_1", R("f1_0")),
                                Call("f4_1", "PPC_PsAdd", {R("f1_0"), R("f2_0")}), Branch("b1", "b0")}),
                   Block("b1", {Phi("f7_1", {{"b0", "f7_0"}}), Call("", "PPC_PsToScalar", {R("f8_0")}), Return()})}),
         0x6u},
        {"read after a guest call on some path",
         Function({Block("b0", {Branch("b1", "b2")}),
                   Block("b1", {Call("", "func_80001000"), Jump("b2")}),
                   Block("b2", {Call("f4_1", "PPC_PsMul", {R("f1_0"), R("f2_0")}), Return()})}),
         0x0u},
        {"read before the call in its block, not after it",
         Function({Block("b0", {Call("f4_1", "PPC_PsMul", {R("f1_0"), R("f2_0")}), Call("", "0x80002000"),
                                Call("f5_1", "PPC_PsMerge00", {R("f3_0"), R("f3_0")}), Return()})}),
         0x6u},
        {"no FPR read at all", Function({Block("b0", {Binary("r3_1", R("r3_0"), C(1)), Return()})}), 0x0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const PairedEntryArguments found = Find(c.Function);
        EXPECT_EQ(found.Mask, c.Mask);
        // EntryValues holds one name for each set bit, so 0x1E goes with four names.
        EXPECT_EQ(found.EntryValues.size(), static_cast<size_t>(__builtin_popcount(c.Mask)));
    }
    EXPECT_TRUE(Find(cases.front().Function).EntryValues.contains("F1_0")) << "names compare ignoring case";
}

}  // namespace
}  // namespace recomp
