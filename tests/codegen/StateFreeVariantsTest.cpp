// State-free entries: their signatures, the availability condition of a call, the result
// stores, the rewrite of a leaf body into a context-free body, and where the definitions
// land in the file. The definitions are compiled against the runtime headers too.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "codegen/statefree/StateFreeCalls.h"
#include "codegen/statefree/StateFreeLeafRewrite.h"
#include "codegen/statefree/StateFreeVariantEmitter.h"
#include "core/TranslatorError.h"
#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

// Bit n of each mask stands for rn, so Gprs(0x8, 0x18) reads r3 before writing it and may write r3
// and r4. The other fields keep their defaults, which count as no inputs and no outputs.
GuestAbiContract Gprs(uint32_t in, uint32_t out) {
    GuestAbiContract c;
    c.GprReadBeforeWriteMask = in;
    c.GprPossibleWriteMask = out;
    return c;
}

GuestAbiContract WithTargets(GuestAbiContract c, std::vector<uint32_t> targets) {
    c.DirectCallTargets = std::make_shared<const std::vector<uint32_t>>(std::move(targets));
    return c;
}

// Turns an expected failure into its message so that tests can compare text. The error must be of
// kind BrokenInvariant; an exception of an unrelated type passes through and fails the test. The
// fixed text at the end makes an action that does not throw fail the comparison.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::BrokenInvariant);
        return error.what();
    }
    return "(no error)";
}

// An entry may need more inputs than the values it reads: a written CR, FPR, XER or HID2 is passed
// in as well, while a written GPR is not. CR fields share one value. The limit is four inputs and
// two outputs, so Gprs(0xF, 0x3) just fits, and a fifth input or a third output does not.
TEST(StateFreeSignature, CountsBudgetAndParameters) {
    struct Case {
        const char* name;
        GuestAbiContract contract;
        int32_t inputs, outputs;
        bool fits;
        const char* parameters;
    };
    GuestAbiContract crWrite;  // writes fields 0 and 6: one CR value each way
    crWrite.CrPossibleWriteMask = 0x41;
    GuestAbiContract crRead;
    crRead.CrReadBeforeWriteMask = 0x04;
    GuestAbiContract fprWritten = Gprs(0, 0x8);  // f2 written only; r3 written only
    fprWritten.FprPossibleWriteMask = 0x4;
    GuestAbiContract lrXer;
    lrXer.ReadsLrBeforeWrite = true;
    lrXer.MayWriteXer = true;
    GuestAbiContract five = Gprs(0x1F, 0x1);
    GuestAbiContract threeOut = Gprs(0x1, 0x7);
    // Four inputs in the order GPR, FPR, GQR, HID: r3, f1, gqr5 (0x20 is bit 5) and hid2 (0x4 is
    // bit 2). The two outputs are r3 and hid2.
    GuestAbiContract mixed = Gprs(0x8, 0x8);
    mixed.FprReadBeforeWriteMask = 0x2;
    mixed.GqrReadBeforeWriteMask = 0x20;
    mixed.HidPossibleWriteMask = 0x4;
    const Case cases[] = {
        {"four in, two out", Gprs(0xF, 0x3), 4, 2, true,
         "uint32_t native_r0, uint32_t native_r1, uint32_t native_r2, uint32_t native_r3"},
        {"five in", five, 5, 1, false, nullptr},
        {"three out", threeOut, 1, 3, false, nullptr},
        {"CR fields 0 and 6 written", crWrite, 1, 1, true, "uint32_t native_cr"},
        {"CR field 2 read", crRead, 1, 0, true, "uint32_t native_cr"},
        {"written FPR is a parameter, written GPR is not", fprWritten, 1, 2, true, "PPC_FPR native_f2"},
        {"LR read, XER written", lrXer, 2, 1, true, "uint32_t native_xer, uint32_t native_lr"},
        {"register order", mixed, 4, 2, true,
         "uint32_t native_r3, PPC_FPR native_f1, uint32_t native_gqr5, uint32_t native_hid2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StateFreeCalls::StateFreeInputCount(c.contract), c.inputs);
        EXPECT_EQ(StateFreeCalls::StateFreeOutputCount(c.contract), c.outputs);
        EXPECT_EQ(StateFreeCalls::StateFreeFitsNativeRegisterBudget(c.contract), c.fits);
        if (c.parameters != nullptr) {
            EXPECT_EQ(StateFreeCalls::StateFreeParameterList(c.contract, true), c.parameters);
        }
    }
    // The unnamed form serves prototypes. An empty contract yields an empty list, not the word
    // void.
    EXPECT_EQ(StateFreeCalls::StateFreeParameterList(mixed, false), "uint32_t, PPC_FPR, uint32_t, uint32_t");
    EXPECT_EQ(StateFreeCalls::StateFreeParameterList(GuestAbiContract{}, true), "");
}

// The outputs pick the return type: none gives void, one GPR gives uint64_t, two GPRs give the
// shared ZrqStateFreeResult2, and three (0x38 is r3, r4 and r5) give a structure named after the
// address.
TEST(StateFreeSignature, ReturnTypesAndOnlyTheWidestDeclaresAStructure) {
    // Nine outputs of different kinds, to pin the member order of the structure. CR mask 0x80
    // touches a single field, yet the member holds the whole register.
    GuestAbiContract three = Gprs(0, 0x8);
    three.FprPossibleWriteMask = 0x2;
    three.CrPossibleWriteMask = 0x80;
    three.MayWriteXer = three.MayWriteCtr = three.MayWriteLr = three.MayWriteFpscr = true;
    three.GqrPossibleWriteMask = 0x1;
    three.HidPossibleWriteMask = 0x4;
    const std::pair<GuestAbiContract, const char*> cases[] = {
        {Gprs(0x8, 0), "void"}, {Gprs(0x8, 0x8), "uint64_t"}, {Gprs(0x8, 0x18), "ZrqStateFreeResult2"},
        {Gprs(0x8, 0x38), "ZrqStateFreeResult_8000ABCD"}};
    for (const auto& [contract, type] : cases) {
        EXPECT_EQ(StateFreeCalls::StateFreeReturnType(0x8000ABCDu, contract), type);
        std::string declaration;
        StateFreeCalls::AppendStateFreeResultDeclaration(declaration, 0x8000ABCDu, contract);
        // A declaration is written exactly when the type is named after an address. The underscore
        // in the prefix keeps ZrqStateFreeResult2 out of the match.
        EXPECT_EQ(declaration.empty(), std::string_view(type).starts_with("ZrqStateFreeResult_") == false) << type;
    }
    std::string declaration;
    StateFreeCalls::AppendStateFreeResultDeclaration(declaration, 0x8000ABCDu, three);
    // The guard macro carries the address, so the same declaration may appear more than once in a
    // source, as it does in the compile test below.
    EXPECT_EQ(declaration,
              "#ifndef ZRQ_STATE_FREE_RESULT_8000ABCD_DEFINED\n#define ZRQ_STATE_FREE_RESULT_8000ABCD_DEFINED 1\n"
              "struct ZrqStateFreeResult_8000ABCD {\n    uint32_t r3;\n    PPC_FPR f1;\n    uint32_t cr;\n"
              "    uint32_t xer;\n    uint32_t ctr;\n    uint32_t lr;\n    uint32_t fpscr;\n    uint32_t gqr0;\n"
              "    uint32_t hid2;\n};\n#endif\n");
}

std::string Terms(uint32_t address) {
    return fmt::format("KnownTranslatedCpuCall<0x{0:08X}u>::kAvailable && "
                       "!KnownTranslatedCpuCall<0x{0:08X}u>::kMustRemainDynamicallyDispatchable && "
                       "IsBaseTranslatedCpuTargetActive<0x{0:08X}u>()",
                       address);
}

// The walk follows targets that have a symbol. 0x80000300 has five inputs and would break the
// budget, but without a symbol it is not visited and cannot spoil the result. The cycle between
// the other two must end, with each listed once in ascending address order; the queried function
// gets its own terms as well.
TEST(StateFreeSignature, AvailabilityCoversEveryReachableStateFreeCallee) {
    // 0x80000200 calls 0x80000100 (state-free) and 0x80000300 (no symbol: not followed);
    // 0x80000100 and 0x80000200 call each other.
    GuestAbiContractMap contracts{{0x80000200u, WithTargets(Gprs(0x8, 0x8), {0x80000100u, 0x80000300u})},
                                  {0x80000100u, WithTargets(Gprs(0x8, 0x8), {0x80000200u})},
                                  {0x80000300u, Gprs(0x1F, 0x8)}};
    StateFreeSymbolMap symbols{{0x80000200u, "b_statefree"}, {0x80000100u, "a_statefree"}};
    EXPECT_EQ(StateFreeCalls::StateFreeAvailabilityCondition(0x80000200u, &contracts, &symbols),
              "ZrqStateFreeAbiEnabled(0x80000200u) && " + Terms(0x80000100u) + " && " + Terms(0x80000200u));
    // A reachable callee over the budget, or a target without its own contract: "false".
    contracts[0x80000100u] = WithTargets(Gprs(0x1F, 0x8), {});
    EXPECT_EQ(StateFreeCalls::StateFreeAvailabilityCondition(0x80000200u, &contracts, &symbols), "false");
    symbols[0x80000400u] = "c_statefree";
    EXPECT_EQ(StateFreeCalls::StateFreeAvailabilityCondition(0x80000400u, &contracts, &symbols), "false");
}

// Direct callees are declared in the order of the target list, so 0x80000300 comes before
// 0x80000100. The variants follow, sorted by symbol, with the repeated v1 dropped.
TEST(StateFreeSignature, CalleeDeclarations) {
    GuestAbiContract own = WithTargets({}, {0x80000300u, 0x80000100u, 0x80000500u});
    GuestAbiContractMap contracts{{0x80000100u, Gprs(0x8, 0x38)}, {0x80000300u, Gprs(0x18, 0x8)}};
    StateFreeSymbolMap symbols{{0x80000100u, "a_statefree"}, {0x80000300u, "c_statefree"},
                               {0x80000500u, "e_statefree"}};  // e has no contract: not declared
    std::vector<GuestStateFreeCallVariant> variants{{0x80000300u, "c_statefree_v1", Gprs(0x8, 0)},
                                                    {0x80000300u, "c_statefree_v0", Gprs(0x8, 0x8)},
                                                    {0x80000300u, "c_statefree_v1", Gprs(0x8, 0)}};
    std::string out;
    StateFreeCalls::AppendStateFreeCalleeDeclarations(out, own, &contracts, &symbols, variants);
    // 0x80000100 writes r3, r4 and r5, so its result structure has to be declared before the
    // prototype that returns it.
    std::string structure;
    StateFreeCalls::AppendStateFreeResultDeclaration(structure, 0x80000100u, contracts[0x80000100u]);
    EXPECT_EQ(out, "extern \"C\" uint64_t c_statefree(uint32_t, uint32_t);\n" + structure +
                       "extern \"C\" ZrqStateFreeResult_80000100 a_statefree(uint32_t);\n"
                       "extern \"C\" uint64_t c_statefree_v0(uint32_t);\n"
                       "extern \"C\" void c_statefree_v1(uint32_t);\n\n");
}

// GPR and CR values are cast back to uint32_t because an integer result can travel as uint64_t,
// while an FPR is assigned without a cast.
TEST(StateFreeCallSites, ResultStoresByOutputCount) {
    GuestAbiContract two = Gprs(0, 0x8);
    two.FprPossibleWriteMask = 0x2;
    std::string out;
    StateFreeCalls::AppendStateFreeResultStores(out, "  ", 0x80000100u, two, "res");
    // An FPR output travels whole (ps0 and ps1), in the result structure.
    EXPECT_EQ(out, "  ctx->gpr[3] = static_cast<uint32_t>(res.r3);\n  ctx->fpr[1] = res.f1;\n");
    GuestAbiContract three = two;
    // Fields 0 and 7 are written, but the store replaces the whole CR. This is why a written CR
    // also counts as an input: the untouched fields have to come back with their old values.
    three.CrPossibleWriteMask = 0x81;
    out.clear();
    StateFreeCalls::AppendStateFreeResultStores(out, "", 0x80000100u, three, "res");
    EXPECT_EQ(out, "ctx->gpr[3] = static_cast<uint32_t>(res.r3);\nctx->fpr[1] = res.f1;\n"
                   "ctx->cr = static_cast<uint32_t>(res.cr);\n");
}

// An ordinary definition after the leaf register cache: r3 and r31 cached, a state-free call
// site, a write-back and an LR assignment.
const std::string kSymbol = "func_80001000";
// Ends right after the signature, with no brace, so the failure tests can use it alone to provoke
// the missing-body errors.
const std::string kHead = "#include <cstdint>\n#include \"guest_abi/guest_abi.h\"\n\n"
                          "extern \"C\" void func_80001000(CpuContext* ZRQ_RESTRICT ctx)\n";

std::string Leaf(std::string_view body) { return kHead + "{\n" + std::string(body) + "}\n// RECOMP_REGISTRATION tail\n"; }

// The text carries what a context-free body cannot keep: reads and write-backs of ctx, an
// assignment to LR and a marked differential block. r31 is cached although the contract in the
// next test names r3 alone.
const std::string kLeafBody =
    "    uint32_t cached_r3 = ctx->gpr[3];\n"
    "    uint32_t cached_r31 = ctx->gpr[31];\n"
    "    goto loc_80001000;\n"
    "loc_80001000: {\n"
    "    cached_r3 = cached_r3 + cached_r31;\n"
    "    ctx->lr = 0x80001010u;\n"
    "    // ZRQ_STATE_FREE_DIFFERENTIAL_BEGIN\n    ctx->gpr[9] = 1;\n    // ZRQ_STATE_FREE_DIFFERENTIAL_END\n"
    "    ctx->gpr[3] = cached_r3;\n"
    "    ctx->gpr[31] = cached_r31;\n"
    "    return;\n"
    "}\n";

// r3 is an input, so its local starts from native_r3; r31 is not, so its local starts at zero. The
// write-backs, the differential block and the LR assignment go, the last because LR is not an
// input. The bare return becomes a return of r3, and a second one is appended after the final
// block.
TEST(StateFreeLeafRewrite, CachedGprsBecomeParametersAndWriteBacksGo) {
    const StateFreeLeafBody result = StateFreeLeafRewrite::Rewrite(Leaf(kLeafBody), kSymbol, 0x80001000u, Gprs(0x8, 0x8));
    EXPECT_EQ(result.Body,
              "\n    uint32_t cached_r3 = native_r3;\n"
              "    uint32_t cached_r31{};\n"
              "    goto loc_80001000;\n"
              "loc_80001000: {\n"
              "    cached_r3 = cached_r3 + cached_r31;\n"
              "return static_cast<uint64_t>(cached_r3);\n"  // the removed lines took the indentation
              "}\n"
              "\n    return static_cast<uint64_t>(cached_r3);\n");
    // The rewrite reports the contract the body ended up needing. Nothing here touches a GQR, so
    // it equals the one passed in.
    EXPECT_EQ(result.Contract, Gprs(0x8, 0x8));
}

// The text decides the name of each output: if it declares a cached_ local, that is returned,
// otherwise the native_ parameter. The same f1 contract therefore gives cached_f1 or native_f1.
TEST(StateFreeLeafRewrite, ReturnExpressions) {
    GuestAbiContract r3cr = Gprs(0, 0x8);
    r3cr.CrPossibleWriteMask = 0x1;
    const std::string cached = "uint32_t cached_r3 = 0; uint32_t cached_cr = 0; PPC_FPR cached_f1{};";
    EXPECT_EQ(StateFreeLeafRewrite::StateFreeReturnExpression(r3cr, cached),
              "return { static_cast<uint64_t>(cached_r3), static_cast<uint64_t>(cached_cr) };");
    GuestAbiContract f1;
    f1.FprPossibleWriteMask = 0x2;
    EXPECT_EQ(StateFreeLeafRewrite::StateFreeReturnExpression(f1, cached), "return { cached_f1 };");
    EXPECT_EQ(StateFreeLeafRewrite::StateFreeReturnExpression(f1, ""), "return { native_f1 };");
    // Four outputs, r3, f1, cr and lr, in structure order and without casts, because the members
    // have their own types. The text declares no cached_lr, so LR comes from native_lr.
    GuestAbiContract wide = r3cr;
    wide.FprPossibleWriteMask = 0x2;
    wide.MayWriteLr = true;
    EXPECT_EQ(StateFreeLeafRewrite::StateFreeReturnExpression(wide, cached),
              "return { cached_r3, cached_f1, cached_cr, native_lr };");
}

// A call site is an if on ZrqStateFreeAbiEnabled whose else branch calls through the context. The
// condition and the else branch go, and the state-free call becomes unconditional. Two sites in a
// row show that the search continues after a replacement.
TEST(StateFreeLeafRewrite, CallSitesReduceToTheirStateFreeBranch) {
    const std::string site =
        "    if (ZrqStateFreeAbiEnabled(0x80002000u) && X) {\n        a_statefree(cached_r3);\n    } else {\n"
        "        InvokeDirectCpu<0x80002000u>(ctx);\n    }\n";
    EXPECT_EQ(StateFreeLeafRewrite::RemoveStateFreeDirectCallFallbacks("x\n" + site + site),
              "x\n    \n        a_statefree(cached_r3);\n    \n    \n        a_statefree(cached_r3);\n    \n");
    // Without an else there is no fallback to drop, so the text stays as it is, condition
    // included.
    const std::string noElse = "    if (ZrqStateFreeAbiEnabled(0x80002000u)) {\n        a();\n    }\n    y();\n";
    EXPECT_EQ(StateFreeLeafRewrite::RemoveStateFreeDirectCallFallbacks(noElse), noElse);
    // A site whose condition is "false" keeps its context call, and the rewrite quotes it.
    const std::string falseSite = "    if (false) {\n        a_statefree();\n    } else {\n"
                                  "        InvokeDirectCpu<0x80002000u>(ctx);\n    }\n    return;\n";
    EXPECT_EQ(ErrorOf([&] { StateFreeLeafRewrite::Rewrite(Leaf(falseSite), kSymbol, 0x80001000u, Gprs(0, 0)); }),
              "State-free ABI at 0x80001000 retained CpuContext access: InvokeDirectCpu<0x80002000u>(ctx);");
}

// The second template argument selects the GQR: <0u, 5u> takes native_gqr5, and the added true or
// false tells the stack form from the plain one. The Known load has its GQR value in the template
// and needs no parameter. Where a helper still expects ctx it gets nullptr, also when nested
// inside another call.
TEST(StateFreeLeafRewrite, GqrsLinkQuantizedAccessesAndFloatEnables) {
    const std::string body =
        "    if (ctx->gqr[5u] == 0x00040004u) {\n"
        "        ctx->fpr[1].d = PPC_PsqLStackInline<0u, 5u>(ctx, cached_r1 + 8u);\n"
        "        PPC_PsqStInline<1u, 2u>(ctx, cached_r1, 1.0);\n"
        "        PPC_PsqLKnownInline<0u, 0x00040004u>(ctx, cached_r1);\n"
        "        ctx->fpr[1].d = PpcFmaddInline(ctx, ctx->fpr[1].d, 2.0, PpcFaddsInline(ctx, 1.0, 1.0, 0.0), 0.0);\n"
        "        SetCRFloatResident(cached_cr, ctx, 1, 1.0, 2.0);\n"
        "        ctx->fpr[1].d = PPC_PsSum0Inline(ctx, PPC_PsMulInline(ctx, 1.0, 2.0, 0.0), 2.0, 3.0, 0.0);\n"
        "        SetCRFloatResident(cached_cr, ctx, 6u & 7u, PpcGetPs1Inline(1.0), PpcGetPs1Inline(2.0));\n"
        "    }\n"
        "    ctx->lr = 0x80001010u;\n";
    GuestAbiContract c = Gprs(0, 0);
    // f1 has no cache local in this body, so ctx->fpr[1] becomes native_f1 directly. As a written
    // FPR it is also a parameter and holds a value before the first assignment.
    c.FprPossibleWriteMask = 0x2;
    const StateFreeLeafBody result = StateFreeLeafRewrite::Rewrite(Leaf(body), kSymbol, 0x80001000u, c);
    // 0x24 is bits 5 and 2, the GQRs the body uses. The contract passed in had none, so a matching
    // parameter list has to be built from the returned contract.
    EXPECT_EQ(result.Contract.GqrReadBeforeWriteMask, 0x24);
    EXPECT_EQ(result.Body,
              "\n    if (native_gqr5 == 0x00040004u) {\n"
              "        native_f1.d = PPC_PsqLStateInline<0u, 5u, true>(native_gqr5, cached_r1 + 8u);\n"
              "        PPC_PsqStStateInline<1u, 2u, false>(native_gqr2, cached_r1, 1.0);\n"
              "        PPC_PsqLKnownInline<0u, 0x00040004u>(nullptr, cached_r1);\n"
              "        native_f1.d = PpcFmaddInline(nullptr, native_f1.d, 2.0, PpcFaddsInline(nullptr, 1.0, 1.0, 0.0), 0.0);\n"
              "        SetCRFloatResident(cached_cr, nullptr, 1, 1.0, 2.0);\n"
              "        native_f1.d = PPC_PsSum0Inline(nullptr, PPC_PsMulInline(nullptr, 1.0, 2.0, 0.0), 2.0, 3.0, 0.0);\n"
              "        SetCRFloatResident(cached_cr, nullptr, 6u & 7u, PpcGetPs1Inline(1.0), PpcGetPs1Inline(2.0));\n"
              "    }\n"
              "\n    return { native_f1 };\n");
    // With LR an input the assignment stays, on the parameter.
    c.ReadsLrBeforeWrite = true;
    EXPECT_NE(StateFreeLeafRewrite::Rewrite(Leaf(body), kSymbol, 0x80001000u, c).Body.find("native_lr = 0x80001010u;"),
              std::string::npos);
}

// The failures cover a contract that demands the complete context, a symbol the text lacks, a
// signature with no brace, a body with two opening braces and one closing, and context uses left
// over after the rewrite.
TEST(StateFreeLeafRewrite, Failures) {
    GuestAbiContract full;
    full.BoundaryFlags = GuestCallBoundaryFlags::RequiresCompleteContext;
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { StateFreeLeafRewrite::Rewrite(Leaf(kLeafBody), kSymbol, 0x80001000u, full); },
         "State-free ABI at 0x80001000 crosses a full-context boundary."},
        {[&] { StateFreeLeafRewrite::Rewrite(Leaf(kLeafBody), "func_80001004", 0x80001004u, {}); },
         "State-free ABI could not find the leaf body for 0x80001004."},
        {[&] { StateFreeLeafRewrite::Rewrite(kHead, kSymbol, 0x80001000u, {}); },
         "State-free ABI found no body for 0x80001000."},
        {[&] { StateFreeLeafRewrite::Rewrite(kHead + "{\n{\n}\n", kSymbol, 0x80001000u, {}); },
         "State-free ABI found an unterminated body for 0x80001000."},
        {[&] {
             // The two offending lines are quoted without their outer spaces and carriage return,
             // joined by a bar.
             StateFreeLeafRewrite::Rewrite(Leaf("    InvokeDirectCpu<0x80002000u>(ctx);\r\n  x = ctx->msr;  \n"), kSymbol,
                                           0x80001000u, {});
         },
         "State-free ABI at 0x80001000 retained CpuContext access: InvokeDirectCpu<0x80002000u>(ctx); | x = ctx->msr;"},
    };
    for (const auto& [action, message] : cases) EXPECT_EQ(ErrorOf(action), message);
}

// A new definition goes directly behind the ordinary function, ahead of earlier insertions.
// Appending the primary, then sf_v0, then sf_v1 therefore leaves them in the file in reverse
// order, with the registration text still at the end.
TEST(StateFreeVariantEmission, DefinitionLinesPlacementAndMarker) {
    GuestAbiContract primary = Gprs(0x8, 0x8);
    primary.FprReadBeforeWriteMask = 0x2;
    const std::string text = Leaf("    uint32_t cached_r3 = ctx->gpr[3];\n    cached_r3 = cached_r3 + 1u;\n"
                                  "    ctx->gpr[3] = cached_r3;\n    return;\n");
    // The final false gives the ZRQ_PPC_NO_INLINE form; the variants below pass true and get
    // ZRQ_PPC_ALWAYS_INLINE_BODY.
    StateFreeLeafVariant first =
        StateFreeVariantEmitter::AppendStateFreeLeafVariant(text, kSymbol, "func_80001000_statefree", 0x80001000u,
                                                            primary, false);
    EXPECT_EQ(first.Facts, (GuestStateFreeEmissionFacts{0x80001000u, "func_80001000_statefree", primary, 0x8}));
    // The marker repeats the contract as a comment line: eight hex digits for the GPR and FPR
    // masks, two for CR, GQR and HID, and 0 or 1 for XER, CTR and LR.
    const std::string marker =
        "// RECOMP_STATE_FREE_ABI address=0x80001000 symbol=func_80001000_statefree gpr_in=0x00000008 "
        "gpr_out=0x00000008 fpr_in=0x00000002 fpr_out=0x00000000 cr_in=0x00 cr_out=0x00 gqr_in=0x00 hid_in=0x00 "
        "hid_out=0x00 xer_in=0 ctr_in=0 lr_in=0\n";
    EXPECT_NE(first.Text.find("}\nextern \"C\" ZRQ_PPC_NO_INLINE uint64_t func_80001000_statefree(uint32_t native_r3, "
                              "PPC_FPR native_f1)\n{\n"),
              std::string::npos)
        << first.Text;
    EXPECT_NE(first.Text.find("}\n" + marker + "\n// RECOMP_REGISTRATION tail\n"), std::string::npos) << first.Text;

    GuestAbiContract wide = Gprs(0, 0x38);  // three outputs, no inputs
    StateFreeLeafVariant a = StateFreeVariantEmitter::AppendStateFreeLeafVariant(first.Text, kSymbol, "sf_v0",
                                                                                 0x80001000u, wide, true);
    StateFreeLeafVariant b = StateFreeVariantEmitter::AppendStateFreeLeafVariant(a.Text, kSymbol, "sf_v1", 0x80001000u,
                                                                                 Gprs(0, 0), true);
    // The opening of the parameter list is part of the search because the primary state-free name
    // begins with the same symbol.
    const size_t ordinary = b.Text.find(kSymbol + "(CpuContext");
    const size_t atB = b.Text.find("ZRQ_PPC_ALWAYS_INLINE_BODY void sf_v1()");
    const size_t structure = b.Text.find("#ifndef ZRQ_STATE_FREE_RESULT_80001000_DEFINED");
    const size_t atA = b.Text.find("ZRQ_PPC_ALWAYS_INLINE_BODY ZrqStateFreeResult_80001000 sf_v0()");
    const size_t atPrimary = b.Text.find("ZRQ_PPC_NO_INLINE uint64_t func_80001000_statefree(");
    const size_t tail = b.Text.find("// RECOMP_REGISTRATION tail");
    // find gives npos, the largest size_t, for an absent definition, which breaks the chain. The
    // structure belongs to sf_v0, so it must stand between sf_v1 and sf_v0.
    EXPECT_TRUE(ordinary < atB && atB < structure && structure < atA && atA < atPrimary && atPrimary < tail) << b.Text;
    // The no-output variant keeps its plain return; the wide one returns its structure.
    EXPECT_NE(b.Text.find("sf_v1()\n{\n\n    uint32_t cached_r3{};\n    cached_r3 = cached_r3 + 1u;\nreturn;\n}\n"),
              std::string::npos)
        << b.Text;
    // r3 has a cache local in the text; r4 and r5 do not and fall back to their native names.
    EXPECT_NE(b.Text.find("return { cached_r3, native_r4, native_r5 };"), std::string::npos);
}

// Afterwards the ordinary function holds the fallback body instead of the cached one it came with.
// EntryVariants keeps the order of the plan, v0 then v1, while the file holds v1, v0 and then the
// primary.
TEST(StateFreeVariantEmission, DefinitionsInOrderWithTheFallbackBody) {
    // The text as the leaf register cache left it; the fallback is the body from before it.
    const std::string text = Leaf("    uint32_t cached_r3 = ctx->gpr[3];\n    cached_r3 = 7u;\n"
                                  "    ctx->gpr[3] = cached_r3;\n    return;\n");
    const std::string fallback = "{\n    ctx->gpr[3] = 7u;\n    return;\n}";
    const StateFreeSymbolMap symbols{{0x80001000u, "func_80001000_statefree"}};
    const std::vector<GuestStateFreeCallVariant> variants{{0x80001000u, "func_80001000_statefree_v0", Gprs(0, 0x8)},
                                                          {0x80001000u, "func_80001000_statefree_v1", Gprs(0, 0)}};
    const auto result = StateFreeVariantEmitter::AppendStateFreeDefinitions(text, kSymbol, 0x80001000u, &symbols,
                                                                           Gprs(0x8, 0x8), variants, fallback);
    EXPECT_EQ(StateFreeVariantEmitter::ExtractFunctionBody(result.Text, kSymbol), fallback);
    EXPECT_EQ(result.Primary.Symbol, "func_80001000_statefree");
    ASSERT_EQ(result.EntryVariants.size(), 2u);
    EXPECT_EQ(result.EntryVariants[0].Symbol, "func_80001000_statefree_v0");
    EXPECT_EQ(result.EntryVariants[1].Contract, Gprs(0, 0));
    const size_t v1 = result.Text.find("func_80001000_statefree_v1()");
    const size_t v0 = result.Text.find("func_80001000_statefree_v0()");
    const size_t primary = result.Text.find("func_80001000_statefree(uint32_t native_r3)");
    EXPECT_TRUE(v1 < v0 && v0 < primary && primary != std::string::npos) << result.Text;
    // Two things are required: a symbol for the address, which the map lacks for 0x80001004, and a
    // fallback body, which nullopt leaves out.
    EXPECT_EQ(ErrorOf([&] {
                  StateFreeVariantEmitter::AppendStateFreeDefinitions(text, kSymbol, 0x80001004u, &symbols, {}, {},
                                                                      fallback);
              }),
              "Missing state-free symbol for 0x80001004.");
    EXPECT_EQ(ErrorOf([&] {
                  StateFreeVariantEmitter::AppendStateFreeDefinitions(text, kSymbol, 0x80001000u, &symbols, {}, {},
                                                                      std::nullopt);
              }),
              "Missing ordinary state-free fallback body for 0x80001000.");
}

// Braces are matched in pairs, so the inner block does not end the body. Extraction includes the
// outer braces, and replacement swaps that same span, leaving the signature and the tail line
// untouched.
TEST(StateFreeVariantEmission, BodySurgery) {
    const std::string text = Leaf("    { inner(); }\n    return;\n");
    const std::string body = StateFreeVariantEmitter::ExtractFunctionBody(text, kSymbol);
    EXPECT_EQ(body, "{\n    { inner(); }\n    return;\n}");
    EXPECT_EQ(StateFreeVariantEmitter::ReplaceFunctionBody(text, kSymbol, "{ other(); }"),
              kHead + "{ other(); }\n// RECOMP_REGISTRATION tail\n");
    // Extraction speaks of the ordinary body and replacement of the cached one, so the message
    // tells which step failed.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { StateFreeVariantEmitter::ExtractFunctionBody(text, "func_x"); }, "Could not find ordinary body for func_x."},
        {[&] { StateFreeVariantEmitter::ExtractFunctionBody(kHead, kSymbol); },
         "Could not find opening brace for func_80001000."},
        {[&] { StateFreeVariantEmitter::ReplaceFunctionBody(text, "func_x", "{}"); },
         "Could not find cached body for func_x."},
        {[&] { StateFreeVariantEmitter::ReplaceFunctionBody(kHead, kSymbol, "{}"); },
         "Could not find cached opening brace for func_80001000."},
        {[&] { StateFreeVariantEmitter::ExtractFunctionBody(kHead + "{ {", kSymbol); },
         "Found unterminated body for func_80001000."},
    };
    for (const auto& [action, message] : cases) EXPECT_EQ(ErrorOf(action), message);
}

TEST(StateFreeVariantEmission, VariantContractFollowsTheCacheAndThePlan) {
    GuestAbiContract own = Gprs(0xF8, 0xF8);
    own.FprReadBeforeWriteMask = 0x6;
    own.FprPossibleWriteMask = 0x6;
    own.MayWriteXer = true;
    GuestAbiContract planned = Gprs(0x8, 0x8);
    planned.FprPossibleWriteMask = 0x2;
    // The function's own contract is cut down by the masks in braces and by the planned outputs.
    // GPR reads are 0xF8 & 0x18 = 0x18, not narrowed by the planned 0x8. GPR writes are 0xF8 &
    // 0x10 & 0x8 = 0, and FPR writes are 0x6 & 0x3 & 0x2 = 0x2. XER goes because the plan does not
    // write it.
    const GuestAbiContract c =
        StateFreeVariantEmitter::BuildStateFreeVariantContract(own, {0x18, 0x10, 0x3}, true, &planned);
    EXPECT_EQ(c.GprReadBeforeWriteMask, 0x18u);
    EXPECT_EQ(c.GprPossibleWriteMask, 0x0u);
    EXPECT_EQ(c.FprReadBeforeWriteMask, 0x2u);
    EXPECT_EQ(c.FprPossibleWriteMask, 0x2u);
    // own does not read LR; the true argument adds it as an input.
    EXPECT_TRUE(c.ReadsLrBeforeWrite);
    EXPECT_FALSE(c.MayWriteXer);
}

// The rewritten definitions, with a caller of the primary entry, compile against the runtime.
TEST(StateFreeVariantEmission, DefinitionsCompileAgainstTheRuntime) {
    // Three outputs with an FPR among them, so the entry returns a structure named after its
    // address and the build covers that declaration too. The written CR and f1 also become
    // parameters.
    GuestAbiContract c = Gprs(0x8, 0x8);
    c.CrPossibleWriteMask = 0x1;
    c.FprPossibleWriteMask = 0x2;
    const std::string text = Leaf(
        "    uint32_t cached_r3 = ctx->gpr[3];\n    uint32_t cached_cr = ctx->cr;\n    PPC_FPR cached_f1 = ctx->fpr[1];\n"
        "    cached_r3 = cached_r3 + 1u;\n    cached_cr = cached_r3;\n    cached_f1.d = 2.0;\n"
        "    if (ctx->gqr[2] != 0u) { cached_f1.d = PPC_PsqLInline<0u, 2u>(ctx, cached_r3); }\n"
        "    ctx->gpr[3] = cached_r3;\n    ctx->cr = cached_cr;\n    ctx->fpr[1] = cached_f1;\n    return;\n");
    StateFreeLeafVariant primary =
        StateFreeVariantEmitter::AppendStateFreeLeafVariant(text, kSymbol, "func_80001000_statefree", 0x80001000u, c, false);
    // The narrowed entry is inserted into the text that already holds the primary, so one source
    // compiles both.
    StateFreeLeafVariant narrow = StateFreeVariantEmitter::AppendStateFreeLeafVariant(
        primary.Text, kSymbol, "func_80001000_statefree_v0", 0x80001000u, Gprs(0x8, 0x8), true);
    // A narrowed variant keeps the cache locals of the outputs it drops, written and never read.
    std::string caller = "#pragma GCC diagnostic ignored \"-Wunused-but-set-variable\"\n" + narrow.Text +
                         "uint32_t Caller(CpuContext* ctx) {\n";
    // The text already declares this structure, and the guard macro turns the repeat into nothing.
    // Arguments and stores follow the contract in Facts instead of c, because the body's use of
    // gqr2 adds an input that c does not list.
    StateFreeCalls::AppendStateFreeResultDeclaration(caller, 0x80001000u, primary.Facts.Contract);
    caller += "    const auto r = func_80001000_statefree(" +
              StateFreeCalls::StateFreeCallArguments(primary.Facts.Contract, std::nullopt) + ");\n";
    StateFreeCalls::AppendStateFreeResultStores(caller, "    ", 0x80001000u, primary.Facts.Contract, "r");
    caller += "    return ctx->gpr[3];\n}\n";
    const test::TempDir dir;
    const std::string source = dir.Write("variants.cpp", caller);
    const test::HostCommandResult build = test::CompileForHost({source}, "");
    EXPECT_EQ(build.Status, 0) << build.Output << "\n" << caller;
}

}  // namespace
}  // namespace recomp
