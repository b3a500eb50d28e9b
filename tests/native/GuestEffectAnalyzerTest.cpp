/*
 * Checks how the text of native C++ functions is turned into contracts that say which guest
 * registers a call may read and write. The tests go from the inside out: first bodies that touch a
 * CPU context, then signatures whose arguments follow the calling convention, then the parsing of
 * macros and definitions, and finally whole sources that combine all of these. Where the text does
 * not settle the registers, the expected result is the complete-context contract, which keeps
 * callers from relying on too little.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/NativeSourceParsing.h"
#include "native/RuntimeNativeGuestEffectAnalyzer.h"

namespace recomp {
namespace {

using Analyzer = RuntimeNativeGuestEffectAnalyzer;
using F = GuestCallBoundaryFlags;

// Comments and literals are stripped here because the analyzer is given stripped text.
NativeSourceFile Source(std::string path, std::string_view text) {
    return NativeSourceFile{"/rt/src/" + path, path, NativeSourceParsing::StripCommentsAndLiterals(text)};
}

// Bit n of a mask stands for rn. The return mask keeps only r3 and r4 (0x18) of the written
// registers: writes of 0x80000010, r31 and r4, give a return mask of 0x10.
GuestAbiContract Gprs(uint32_t reads, uint32_t writes) {
    GuestAbiContract contract;
    contract.GprReadBeforeWriteMask = reads;
    contract.GprPossibleWriteMask = writes;
    contract.GprReturnMask = writes & 0x18;
    return contract;
}

// The fallback contract, with flags for what the call may do besides touching registers.
GuestAbiContract Complete(F flags = kNoBoundaryFlags) { return Analyzer::CompleteContextContract(flags); }

TEST(GuestEffectAnalyzer, ContextBodiesGiveTheRegistersTheyTouch) {
    // Reads f2 (bit 2, 0x4) and writes f1 (bit 1, 0x2), which is also the float return register.
    GuestAbiContract fprs;
    fprs.FprReadBeforeWriteMask = 0x4;
    fprs.FprPossibleWriteMask = fprs.FprReturnMask = 0x2;
    GuestAbiContract crXer;
    // Comparing the whole of cr reads all eight condition fields, one bit each.
    crXer.CrReadBeforeWriteMask = 0xFF;
    crXer.MayWriteXer = true;
    GuestAbiContract lrBoth;
    lrBoth.ReadsLrBeforeWrite = lrBoth.MayWriteLr = true;
    GuestAbiContract lrRead;
    lrRead.ReadsLrBeforeWrite = true;
    GuestAbiContract lrWrite;
    lrWrite.MayWriteLr = true;
    GuestAbiContract ctrBoth;
    ctrBoth.ReadsCtrBeforeWrite = ctrBoth.MayWriteCtr = true;
    // A compound assignment counts as a read and a write. In the second row r5 is tested and r4 is
    // incremented, so the reads are 0x30, while the writes are r31 and r4. The crx row shows that
    // a member name must match in full: it is not taken for cr but falls back to the complete
    // context.
    struct Case {
        const char* Body;
        GuestAbiContract Expected;
    } cases[] = {
        {"ctx->gpr[3] = ctx->gpr[4] + 1;", Gprs(0x10, 0x8)},
        {"c ->gpr [ 31 ] = 0; if (c->gpr[5] == 0) c->gpr[4] += 1;", Gprs(0x30, 0x80000010)},
        {"c->fpr[1].d = c->fpr[2] . d * 2.0;", fprs},
        {"if (c->cr == 0) c->xer = 1;", crXer},
        {"c->lr++;", lrBoth},
        {"x = c->lr;", lrRead},
        {"c->lr = x;", lrWrite},
        {"c->ctr -= 1;", ctrBoth},
        {"c->crx = 1;", Complete()},
        // Prefix increments, compound shifts and escaping addresses change the register too.
        {"++c->gpr[3];", Gprs(0x8, 0x8)},
        {"c->gpr[6] <<= 1; c->gpr[7] %= 3;", Gprs(0xC0, 0xC0)},
        {"if (a && c->gpr[3]) {}", Gprs(0x8, 0)},
        // A whole call argument may be bound to a reference parameter and written.
        {"std::swap(c->gpr[3], x);", Gprs(0x8, 0x8)},
        {"Log(x, c->lr);", lrBoth},
        // Binary "&", conditions, null tests and a void cast keep the contract precise.
        {"c->gpr[3] = c->gpr[4] & c->gpr[5];", Gprs(0x30, 0x8)},
        {"if (!c) return; if (c->gpr[3]) c->gpr[4] = Read(c->gpr[5] + 4);", Gprs(0x28, 0x10)},
        {"if (c == nullptr) return; return c->gpr[3] & 1;", Gprs(0x8, 0)},
        {"(void)c;", GuestAbiContract{}},
        // Whatever the text cannot pin down needs the whole context.
        {"c->gpr[i] = 0;", Complete()},
        {"c->gpr[3 + i] = 0;", Complete()},
        {"c->fpr[32].d = 0;", Complete()},
        {"c->fpscr = 0;", Complete()},
        {"Helper(x, c);", Complete()},
        {"CpuContext* saved = c;", Complete()},
        // An address or a reference reaches past the one register; a whole array or the
        // whole context used as a value hides which registers are touched.
        {"Fill(&c->gpr[3]);", Complete()},
        {"uint32_t* p = &c->gpr[3]; p[1] = 0;", Complete()},
        {"x = *(float*)&c->fpr[1];", Complete()},
        {"uint32_t& r = c->gpr[3]; r = 0;", Complete()},
        {"auto&& link{c->lr}; link = 0;", Complete()},
        {"std::memcpy(c->gpr, saved, sizeof(saved));", Complete()},
        {"uint32_t* all = c->fpr + 1;", Complete()},
        {"Save(*c);", Complete()},
        {"CpuContext copy = *c; copy.gpr[3] = 1;", Complete()},
        {"c->gpr[3] = 0; YieldToScheduler();", Complete(F::CanSuspend)},
        {"InvokeGuestCallback(c->gpr[3]);", Complete(F::InvokesGuestCode)},
        {"ScheduleThread(1);", Complete(F::CanSwitchThreads)},
    };
    for (const Case& c : cases) {
        // The analyzer needs the name of the context variable. Only the first row uses ctx; rows
        // that begin with the type CpuContext still name it c.
        std::string_view name = std::string_view(c.Body).starts_with("ctx") ? "ctx" : "c";
        EXPECT_EQ(Analyzer::AnalyzeContextBody(c.Body, name), c.Expected) << c.Body;
    }
}

// 64-bit integers travel in aligned register pairs (r3:r4 up to r9:r10) and come back in
// r3:r4, as the guest's calling convention passes them.
TEST(GuestEffectAnalyzer, WideIntegersTakeRegisterPairs) {
    // Reads and Writes are register masks. With (int a, long long b), a takes r3 (0x8), r4 is
    // skipped to keep the pair aligned, and b takes r5:r6 (0x60). Seven ints fill r3 to r9
    // (0x3F8), and the 0x2 added in that row is r1, through which stack arguments are read.
    // Pointers and references to 64-bit types take one register each.
    struct Case {
        const char* Definition;
        const char* Parameters;
        const char* Return;
        uint32_t Reads;
        uint32_t Writes;
    } cases[] = {
        {"uint64_t F() { return 0; }", "", "uint64_t", 0, 0x18},
        {"void F(int a, long long b) {}", "int a, long long b", "void", 0x8 | 0x60, 0},
        {"void F(uint64_t a, uint64_t b, std::int64_t c, unsigned long long d) {}",
         "uint64_t a, uint64_t b, std::int64_t c, unsigned long long d", "void", 0x7F8, 0},
        // No pair left for h: it and every later integer go on the stack.
        {"void F(int a, int b, int c, int d, int e, int f, int g, int64_t h, int i) {}",
         "int a, int b, int c, int d, int e, int f, int g, int64_t h, int i", "void", 0x3F8 | 0x2, 0},
        {"int64_t F(int64_t* p, const uint64_t& q) { return *p; }", "int64_t* p, const uint64_t& q", "int64_t", 0x18,
         0x18},
    };
    for (const Case& c : cases) {
        GuestAbiContract contract;
        ASSERT_TRUE(Analyzer::TryAnalyzeRegisteredFunction(c.Definition, "F", c.Return, c.Parameters, contract));
        EXPECT_EQ(contract, Gprs(c.Reads, c.Writes)) << c.Definition;
    }
}

TEST(GuestEffectAnalyzer, StubTailsAndDefinitions) {
    std::string returnType, parameters;
    // The comma inside the template brackets must not end the return type, and the nested
    // parentheses of the function pointer must not end the parameter list.
    ASSERT_TRUE(Analyzer::TryParseStubTail("std::pair<int, int>, (float a, int (*f)(int)) , (a, f)", false, returnType,
                                           parameters));
    EXPECT_EQ(returnType, "std::pair<int, int>");
    EXPECT_EQ(parameters, "float a, int (*f)(int)");
    // The flag marks the void form of the macro, whose text has no return type and starts with the
    // parameters.
    ASSERT_TRUE(Analyzer::TryParseStubTail(" (int a), (a)", true, returnType, parameters));
    EXPECT_EQ(returnType, "void");
    EXPECT_EQ(parameters, "int a");
    // These fail for different reasons: no comma after the return type, no parenthesised parameter
    // list, and a list that is never closed.
    EXPECT_FALSE(Analyzer::TryParseStubTail("int (int a)", false, returnType, parameters));
    EXPECT_FALSE(Analyzer::TryParseStubTail("int, x", false, returnType, parameters));
    EXPECT_FALSE(Analyzer::TryParseStubTail("(int a", true, returnType, parameters));

    // The prototype comes first, so the search has to pass over it to the definition that has a
    // body. The noexcept between the parameters and the body must not get in the way.
    std::string content = NativeSourceParsing::StripCommentsAndLiterals(
        "void Run(int);\n"
        "extern \"C\" uint32_t Run(CpuContext * cpu, int n) noexcept { if (n) { cpu->gpr[3] = 1; } }\n");
    Analyzer::FunctionDefinition definition;
    ASSERT_TRUE(Analyzer::TryExtractFunction(content, "Run", definition));
    // Only the end is compared, because what is left of the linkage specifier may stand before the
    // type.
    EXPECT_TRUE(std::string_view(definition.ReturnRepresentation).ends_with("uint32_t"));
    EXPECT_EQ(definition.Arguments, "CpuContext * cpu, int n");
    // The body is the text between the outermost braces, with the inner pair kept, so braces have
    // to be matched by depth.
    EXPECT_EQ(definition.Body, " if (n) { cpu->gpr[3] = 1; } ");
    EXPECT_EQ(definition.ContextName, "cpu");
    // "Ru" is only the start of Run, and names must match whole. The next text never closes its
    // outer brace, so it has no usable body.
    EXPECT_FALSE(Analyzer::TryExtractFunction(content, "Ru", definition));
    EXPECT_FALSE(Analyzer::TryExtractFunction("void Open(int a) { if (a) {", "Open", definition));
}

// Several addresses are claimed more than once on purpose. Scale's override at 0x80001004 wins
// over the registration of Mix at the same address, as r4 is missing from its expected reads. Two
// registrations of 0x8000101C are merged across files. A fatal stub at 0x80001020 outweighs the
// precise contract of Both.
TEST(GuestEffectAnalyzer, SourcesGiveOneContractPerNativeAddress) {
    std::vector<NativeSourceFile> sources = {
        Source("a/Audio.cpp",
               "static void Mix(CpuContext* ctx) { ctx->gpr[3] = ctx->gpr[4] + 1; }\n"
               "REGISTER_NATIVE_FUNCTION(0x80001000, Mix);\n"
               "PPC_NATIVE_OVERRIDE(80001004, Scale, float, (float a, int b), (a, b));\n"
               "float Scale(float a, int b) { return a * b; }\n"
               "REGISTER_NATIVE_FUNCTION(0x80001004, Mix);\n"
               "PPC_NATIVE_OVERRIDE_VOID(80001008, Elsewhere, (int a), (a));\n"
               "static int Nine(int a, int b, int c, int d, int e, int f, int g, int h, int i) { return a; }\n"
               "REGISTER_NATIVE_FUNCTION_AS(0x8000100C, Nine, NineAlias);\n"
               "static void Wait(int a) { WaitFor(a); }\n"
               "REGISTER_NATIVE_FUNCTION(0x80001010, Wait);\n"
               "REGISTER_NATIVE_FUNCTION(0x80001014, Missing);\n"
               "GX_FATAL_STUB(80001018);\n"
               "static void Both(CpuContext* ctx) { ctx->gpr[5] = 0; }\n"
               "REGISTER_NATIVE_FUNCTION(0x8000101C, Both);\n"
               "REGISTER_NATIVE_FUNCTION(0x80001020, Both);\n"),
        Source("b/Other.cpp",
               "void Elsewhere(int a) {}\n"
               "static void Also(CpuContext* ctx) { ctx->gpr[6] = ctx->gpr[3]; }\n"
               "REGISTER_NATIVE_FUNCTION(0x8000101C, Also);\n"
               "GX_FATAL_STUB(80001020);\n"),
    };
    RuntimeNativeGuestEffectSet set = Analyzer::AnalyzeSources(sources);

    // The float goes to f1 and uses up no integer register, so b still gets r3 (0x8). The result
    // comes back in f1.
    GuestAbiContract scale;
    scale.GprReadBeforeWriteMask = 0x8;
    scale.FprReadBeforeWriteMask = 0x2;
    scale.FprPossibleWriteMask = scale.FprReturnMask = 0x2;
    // Eight ints fill r3 to r10 (0x7F8), the ninth is read from the stack through r1 (0x2), and
    // the result is in r3.
    GuestAbiContract nine = Gprs(0x7F8 | 0x2, 0x8);
    // Elsewhere has a body only in the other source, and a definition is looked for in the
    // registering source, so 0x80001008 gets the complete context just like Missing. At 0x8000101C
    // the merge joins the writes of r5 and r6 into 0x60 and keeps the read of r3.
    RuntimeNativeGuestEffectSet::ContractMap expected = {
        {0x80001000, Gprs(0x10, 0x8)}, {0x80001004, scale},
        {0x80001008, Complete()},      {0x8000100C, nine},
        {0x80001010, Complete(F::CanSuspend)}, {0x80001014, Complete()},
        {0x80001018, Complete()},      {0x8000101C, Gprs(0x8, 0x60)},
        {0x80001020, Complete()},
    };
    EXPECT_EQ(*set.Contracts, expected);
    // The two sets split the nine addresses between them: four precise and five conservative. The
    // suspending Wait counts as conservative.
    EXPECT_EQ(*set.PreciseContracts, (RuntimeNativeGuestEffectSet::AddressSet{0x80001000, 0x80001004, 0x8000100C, 0x8000101C}));
    EXPECT_EQ(*set.ConservativeContracts,
              (RuntimeNativeGuestEffectSet::AddressSet{0x80001008, 0x80001010, 0x80001014, 0x80001018, 0x80001020}));
    for (const auto& [address, contract] : *set.Contracts) EXPECT_EQ(contract.DirectCallTargets, GuestAbiContract::EmptyTargets());

    // No sources still give containers that can be dereferenced, just empty ones.
    RuntimeNativeGuestEffectSet empty = Analyzer::AnalyzeSources({});
    EXPECT_TRUE(empty.Contracts->empty());
    EXPECT_TRUE(empty.PreciseContracts->empty() && empty.ConservativeContracts->empty());
}

}  // namespace
}  // namespace recomp
