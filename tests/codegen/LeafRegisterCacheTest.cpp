// The leaf register cache's eligibility, the non-volatile FPR write masks and the text
// rewrite, the rewrite also compiled and run against the runtime headers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "IrPassTestSupport.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/leaf/LeafRegisterCacheEligibility.h"
#include "codegen/leaf/LeafRegisterCacheRewrite.h"
#include "codegen/leaf/LeafRegisterCacheSelection.h"
#include "codegen/leaf/NonvolatileFprWriteMasks.h"
#include "ir/IrResolvedInstructions.h"
#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

using namespace test;

// Each case places one call and a return in a function of its own, so the verdict can only come
// from that call.
TEST(LeafRegisterCache, HelpersThatChangeSpecialRegistersInTheRuntimeAreNotCached) {
    struct Case {
        IrInstructionPtr Call;
        bool Eligible;
    };
    const std::vector<Case> cases = {
        {Call("r3_1", "PPC_Cntlzw", {R("r4_0")}), true},
        // The carry updates return the new XER into the call's own xer destination.
        {Call("xer_1", "PPC_UpdateCarryAdd", {R("r3_0"), R("r4_0"), C(0)}), true},
        // These change XER through the context, behind a cached local's back.
        {Call("r3_1", "PPC_Addco", {R("r4_0"), R("r5_0")}), false},
        {Call("r3_1", "ppc_nego", {R("r4_0")}), false},
        {Call("r3_1", "PPC_Mullwo", {R("r4_0"), R("r5_0")}), false},
        {Call("", "PPC_Stwcx", {R("r4_0"), R("r5_0")}), false},
        {Call("", "func_80001000"), false},
    };
    // The call's text is added to a failure, since the expected and actual booleans alone would
    // not tell which case broke.
    for (const Case& c : cases)
        EXPECT_EQ(LeafRegisterCacheEligibility::FunctionEligibleForLeafRegisterCache(FunctionOf({c.Call, Return()})), c.Eligible)
            << c.Call->ToString();
}

// Three questions are checked in turn: which mask bit a name stands for, which non-volatile FPRs a
// function writes, and which of those get their entry value back before the function returns.
TEST(NonvolatileFprWriteMasks, NamesCallsAndTheSavedPattern) {
    // Bit n stands for register fn, so f14 gives 0x4000. The SSA version after the underscore does
    // not count, and f14_3 gives the same bit.
    EXPECT_EQ(NonvolatileFprWriteMasks::NonvolatileFprMask("f14"), 1u << 14);
    EXPECT_EQ(NonvolatileFprWriteMasks::NonvolatileFprMask("f14_3"), 1u << 14);
    // f13 and f32 lie just outside the range on either side. A capital F gives no bit here,
    // although the register selection tested further down accepts it.
    for (const char* name : {"f13", "f32", "F14", "r14", "t1", ""}) EXPECT_EQ(NonvolatileFprWriteMasks::NonvolatileFprMask(name), 0u) << name;
    // The index parser is not limited to the non-volatile range and accepts a leading zero.
    EXPECT_EQ(NonvolatileFprWriteMasks::ParseFloatRegisterIndex("f07"), 7);
    for (const char* name : {"f", "fx", "r3", ""})
        EXPECT_EQ(NonvolatileFprWriteMasks::ParseFloatRegisterIndex(name), NonvolatileFprWriteMasks::kNotAnFpr) << name;

    // The shared head saves the entry value of f31 in a local, overwrites f31 and uses the new
    // value. Only the tail passed in decides whether the register counts as preserved.
    const auto saved = [](std::vector<IrInstructionPtr> tail) {
        std::vector<IrInstructionPtr> block = {Assign("leaf_stack_saved_f31_entry", R("f31_0")),
                                               Binary("f31_1", R("f1_0"), R("f2_0"), "fadd"),
                                               Store("r3_0", 0, R("f31_1"), 8)};
        block.insert(block.end(), tail.begin(), tail.end());
        return FunctionOf(block);
    };
    // The restore is itself an assignment to f31, so the write mask still holds bit 31. Being
    // preserved is a separate answer and does not remove the register from the written ones.
    const IrFunction preserved = saved({Assign("f31_2", R("leaf_stack_saved_f31_entry")), Return()});
    EXPECT_EQ(NonvolatileFprWriteMasks::FunctionNonvolatileFprWriteMask(preserved), 1u << 31);
    EXPECT_EQ(NonvolatileFprWriteMasks::LeafStackPreservedFprMask(preserved), 1u << 31);
    // A restore placed after the return is never reached, so it must not count.
    const IrFunction late = saved({Return(), Assign("f31_2", R("leaf_stack_saved_f31_entry"))});
    EXPECT_EQ(NonvolatileFprWriteMasks::LeafStackPreservedFprMask(late), 0u);
    // The restore comes before the return, yet a guest call in the body is enough to rule the
    // pattern out.
    const IrFunction calls = saved({Call("", "func_80001000"), Assign("f31_2", R("leaf_stack_saved_f31_entry")), Return()});
    EXPECT_EQ(NonvolatileFprWriteMasks::LeafStackPreservedFprMask(calls), 0u);

    // Lowering a load to a resolved range keeps what it writes.
    EXPECT_EQ(NonvolatileFprWriteMasks::FunctionNonvolatileFprWriteMask(FunctionOf({Load("f30_1", "r3_0", 0, 8), Return()})),
              1u << 30);
    // The pair load defines two registers, so both f14 and f15 must appear beside f30 and f29.
    // Together the four bits make 0x6000C000.
    const IrFunction resolved = FunctionOf(
        {std::make_shared<IrResolvedLoad>("f30_1", "guest_range_0", IrAddress("r3_0", 0), 0, 8),
         std::make_shared<IrResolvedPsqLoad>("f29_1", "guest_range_0", R("r3_0"), 8, 0u, 0u, std::nullopt, false),
         std::make_shared<IrResolvedLoadPair>("f14_1", "f15_1", "guest_range_0", IrAddress("r3_0", 16),
                                              IrAddress("r3_0", 24), 16, 8, false),
         Return()});
    EXPECT_EQ(NonvolatileFprWriteMasks::FunctionNonvolatileFprWriteMask(resolved),
              (1u << 30) | (1u << 29) | (1u << 14) | (1u << 15));
}

// Every register number has one role in the function below, so a wrong entry in an expected set
// leads straight to the instruction that caused it.
TEST(LeafRegisterCache, SelectionRecordsWhatEachInstructionReadsAndWrites) {
    // The callee reads r5 and may write r6 and f7. The three bits differ so that reads and writes
    // of the contract cannot be mistaken for each other.
    GuestAbiContract callee;
    callee.GprReadBeforeWriteMask = 1u << 5;
    callee.GprPossibleWriteMask = 1u << 6;
    callee.FprPossibleWriteMask = 1u << 7;
    // The key is the numeric address; the call below names the same callee as hexadecimal text,
    // which has to be parsed to find the contract.
    const GuestAbiContractMap contracts = {{0x80002000u, callee}};
    const IrFunction function = FunctionOf({
        Assign("r3_1", R("F2_0")),  // any letter case names the register
        Binary("t1", R("r4_0"), C(8)),
        Load("f9_1", "r10_0", 0, 8),
        Store("r11_0", 4, R("r12_0")),
        Call("r13_1", "PPC_Cntlzw", {R("r14_0")}),
        Call("", "0x80002000"),
        Assign("cr0_1", R("r15_0")),  // condition fields and temporaries are not cached
        Return(),
    });
    // The cached sets hold reads and writes together, while the written sets hold only what may
    // change. Thus r6, which only the callee's contract mentions, is in both, and f2, which is
    // only read, is missing from the written FPRs.
    const LeafRegisterCache cache = LeafRegisterCacheSelection::CollectLeafRegisterCacheRegisters(function, &contracts);
    EXPECT_EQ(cache.Gprs, (std::set<int32_t>{3, 4, 5, 6, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(cache.WrittenGprs, (std::set<int32_t>{3, 6, 13}));
    EXPECT_EQ(cache.Fprs, (std::set<int32_t>{2, 7, 9}));
    EXPECT_EQ(cache.WrittenFprs, (std::set<int32_t>{7, 9}));
    EXPECT_TRUE(cache.CacheSpecialRegisters);
    // A callee without a contract may touch every register.
    const LeafRegisterCache unknown = LeafRegisterCacheSelection::CollectLeafRegisterCacheRegisters(
        FunctionOf({Call("", "0x80002000"), Return()}), nullptr);
    EXPECT_EQ(unknown.Gprs.size(), 32u);
    EXPECT_EQ(unknown.WrittenFprs.size(), 32u);
}

// A cached local needs its entry value from the context only if some path can read it, or store it
// back at a return, before writing it. Other locals can start from a default.
TEST(LeafRegisterCache, InitializersLoadWhatAReturnCanStoreBackUnwritten) {
    // The null contracts go to both steps, so that selection and initializers judge calls by the
    // same knowledge.
    const auto initializers = [](const IrFunction& function) {
        const LeafRegisterCache cache = LeafRegisterCacheSelection::CollectLeafRegisterCacheRegisters(function, nullptr);
        return LeafRegisterCacheSelection::BuildLeafRegisterCacheInitializers(function, *IrCfg::Build(function), cache,
                                                                              nullptr);
    };
    // Written on every path before the return: nothing to load.
    EXPECT_EQ(initializers(FunctionOf({Assign("r3_1", C(1)), Return()})), LeafRegisterCacheInitializers{});
    // Written on one path only: the other path stores back the value it came in with.
    const IrFunction onePath = Function({Block("entry", {SetCr(0, R("r4_0"), C(0)), Branch("write", "done")}),
                                         Block("write", {Assign("r3_1", C(1)), Assign("f1_1", R("f2_0")), Jump("done")}),
                                         Block("done", {Return()})});
    // The compare reads r4 and the write block reads f2 before either is written. r3 and f1 are
    // assigned in the write block only, so on the direct edge from entry to done a return would
    // store back their entry values.
    EXPECT_EQ(initializers(onePath), (LeafRegisterCacheInitializers{{3, 4}, {1, 2}}));
    // Nothing cached: no loads, whatever is live.
    EXPECT_EQ(initializers(FunctionOf({SetCr(0, R("xer_0"), C(0)), Return()})), LeafRegisterCacheInitializers{});
}

// The generated main calls the function under this name, so the two must stay equal.
const char* kSymbol = "func_80001000";

// The marker after the closing brace shows that text behind the function survives the rewrite.
std::string FileOf(const std::string& body) {
    return CxxIdentifiers::FunctionDefinitionSignature(kSymbol) + "\n{\n" + body + "}\n\n// marker\n";
}

// The expected text is compared whole, so indentation, blank lines and the order of declarations
// are fixed along with the replacements.
TEST(LeafRegisterCache, RewriteDeclaresLocalsAndStoresThemBackAtEveryReturn) {
    // Each register covers another case. r3 is loaded and stored back, r4 is loaded but never
    // written and so not stored, and f1 has no initializer and starts as an empty PPC_FPR.
    LeafRegisterCache cache;
    cache.Gprs = {3, 4};
    cache.Fprs = {1};
    cache.WrittenGprs = {3};
    const LeafRegisterCacheInitializers initializers{{3, 4}, {}};
    // The first return sits inside a nested block, so a rewrite that handled only the last one
    // would lose r3 on the early path.
    const std::string text = FileOf(
        "    if (ctx->gpr[4] != 0) {\n"
        "        ctx->gpr[3] = ctx->gpr[4] + 1;\n"
        "        return;\n"
        "    }\n"
        "    // a } in a comment, and a { in \"a string }\"\n"
        "    ctx->fpr[1].d = 0.0;\n"
        "    return;\n");
    const std::string out = LeafRegisterCacheRewrite::ApplyLeafRegisterCache(text, kSymbol, cache, initializers);
    // The store-back lines are indented by four spaces at any depth, and the result ends with one
    // newline more than the input.
    EXPECT_EQ(out, CxxIdentifiers::FunctionDefinitionSignature(kSymbol) +
                       "\n{\n"
                       "    uint32_t cached_r3 = ctx->gpr[3];\n"
                       "    uint32_t cached_r4 = ctx->gpr[4];\n"
                       "    PPC_FPR cached_f1 = PPC_FPR{};\n"
                       "\n"
                       "    if (cached_r4 != 0) {\n"
                       "        cached_r3 = cached_r4 + 1;\n"
                       "    ctx->gpr[3] = cached_r3;\n"
                       "        return;\n"
                       "    }\n"
                       "    // a } in a comment, and a { in \"a string }\"\n"
                       "    cached_f1.d = 0.0;\n"
                       "    ctx->gpr[3] = cached_r3;\n"
                       "    return;\n"
                       "}\n\n// marker\n\n");

    // Nothing cached is mentioned: the very text comes back.
    LeafRegisterCache other;
    // r9 does not occur in the text, so no local is declared and not even the extra newline is
    // added.
    other.Gprs = {9};
    const std::string plain = FileOf("    return;\n");
    EXPECT_EQ(LeafRegisterCacheRewrite::ApplyLeafRegisterCache(plain, kSymbol, other, {}), plain);
    // The match covers whole identifiers: cached_r1 is a prefix of cached_r10 but must not be
    // found in it.
    EXPECT_TRUE(LeafRegisterCacheRewrite::ContainsIdentifier("x = cached_r1;", "cached_r1"));
    EXPECT_FALSE(LeafRegisterCacheRewrite::ContainsIdentifier("x = cached_r10;", "cached_r1"));
}

TEST(LeafRegisterCache, SpecialRegistersAndBracesInAnUndefinedReasonRun) {
    // A reason with braces, as a trap of an unlifted instruction carries it, must not end
    // the body before the last return's store-back.
    LeafRegisterCache cache;
    cache.Gprs = {3};
    cache.WrittenGprs = {3};
    // With r3 at 7 the branch is taken and sets it to 1, and the line after the block makes it 2.
    // The bit in XER is set before the branch.
    const std::string body =
        "    ctx->xer = ctx->xer | 0x20000000u;\n"
        "    if (ctx->gpr[3] == 7) {\n"
        "        static const char* reason = \"unsupported form }}\";\n"
        "        (void)reason;\n"
        "        // }\n"
        "        ctx->gpr[3] = 1;\n"
        "    }\n"
        "    ctx->gpr[3] = ctx->gpr[3] + 1;\n"
        "    return;\n";
    // r3 needs an initializer because the body compares it before writing it.
    const std::string cached =
        LeafRegisterCacheRewrite::ApplyLeafRegisterCache(FileOf(body), kSymbol, cache, {{3}, {}});
    // Without a local for XER the run below would prove nothing about caching it, so the test
    // stops here.
    ASSERT_NE(cached.find("uint32_t cached_xer = ctx->xer;"), std::string::npos) << cached;
    // The program prints the context after the call, never the locals, so the right numbers appear
    // only if both r3 and XER were stored back. The context is static, which starts its memory at
    // zero.
    std::string program = "#include <cstdio>\n#include \"guest_abi/guest_abi.h\"\n" + cached +
                          "int main() {\n"
                          "    static CpuContext context;\n"
                          "    SetCurrentCpuContext(&context);\n"
                          "    context.gpr[3] = 7;\n"
                          "    func_80001000(&context);\n"
                          "    std::printf(\"%u %08X\\n\", context.gpr[3], context.xer);\n"
                          "    return 0;\n}\n";
    TempDir dir;
    const std::string source = dir.Write("cache.cpp", program);
    const std::string executable = (dir.Path() / "cache").string();
    const HostCommandResult build = CompileForHost({source}, executable);
    ASSERT_EQ(build.Status, 0) << build.Output << "\n" << program;
    // The quotes keep a path with spaces in one piece for the shell.
    const HostCommandResult run = RunHostCommand("'" + executable + "'");
    // A value of 7 or 1 for r3 would point to a missing or misplaced store-back; 2 means both
    // assignments arrived.
    EXPECT_EQ(run.Output, "2 20000000\n") << program;
}

}  // namespace
}  // namespace recomp
