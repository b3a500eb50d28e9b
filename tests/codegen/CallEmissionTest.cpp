// The exact text of calls, indirect transfers and in-place helper expansions: the build
// reads the direct-call lines back, and the runtime's inline forms are called by name.

#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/calls/CallEmitter.h"
#include "codegen/calls/InlineCallSpecs.h"
#include "codegen/calls/StateFreeResidentCalls.h"
#include "codegen/context/EmissionContext.h"
#include "core/TranslatorError.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp {
namespace {

using namespace test;

// Callees by target text: 0x80100000 takes f1..f14 as scalars, 0x80200000 returns a
// float, func_named takes f1 as a scalar.
class FakeAbiProvider : public IGuestFunctionAbiProvider {
public:
    bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const override {
        ++asked;
        // Compares the target's text exactly, so the same address in another spelling gets false,
        // and abi is then left as it was.
        if (target == "0x80100000")
            abi = std::make_shared<GuestFunctionAbi>(std::vector<std::string>{"f1", "f2", "f14"}, false, false,
                                                     std::vector<std::string>{"f1", "f2", "f14"});
        else if (target == "0x80200000")
            abi = std::make_shared<GuestFunctionAbi>(std::vector<std::string>{}, true, true, std::vector<std::string>{});
        else if (target == "func_named")
            abi = std::make_shared<GuestFunctionAbi>(std::vector<std::string>{"f1"}, true, true,
                                                     std::vector<std::string>{"f1"});
        else
            return false;
        return true;
    }
    mutable int asked = 0;
};

// Owns the tables that the emitter reads through pointers. A test may change a map between two
// EmitCall calls and the next emission sees the change.
struct CallFixture : EmitFixture {
    FakeAbiProvider Provider;
    GuestAbiContractMap StateFreeContracts;
    StateFreeSymbolMap StateFreeSymbols;
    StateFreeCallSiteVariantMap Variants;
    std::set<uint32_t> DirectCalls;
    std::string Text;

    // Emits one instruction as if it stood in block 0x80000000 and returns its text. The ordinal
    // tells apart calls within the block, bodyOffset says how much of the body is already written,
    // and link is the known value of LR at the call.
    std::string EmitCall(const IrInstructionPtr& instruction, int32_t ordinal = -1, int32_t bodyOffset = 0,
                         std::optional<uint32_t> link = std::nullopt) {
        FunctionEmissionFacts facts = Facts();
        facts.AbiProvider = &Provider;
        facts.StateFreeContracts = &StateFreeContracts;
        facts.StateFreeSymbols = &StateFreeSymbols;
        facts.StateFreeCallSiteVariants = &Variants;
        InstructionSite site;
        site.BlockLabel = "0x80000000";
        site.CallOrdinal = ordinal;
        site.BodyOffset = bodyOffset;
        site.FallthroughLinkValue = link;
        // Starts from the slots in force, not from empty ones, so a residency or a set of hoisted
        // GQRs put up by a surrounding scope still applies during the emission.
        EmissionSlots slots = EmissionContext::Slots();
        slots.DirectCallTargets = &DirectCalls;
        // Has to be in place before EmitInstruction runs, because that call takes these slots from
        // the scope and not from a parameter. The scope ends with this function.
        EmissionContextScope scope(slots);
        std::string out;
        InstructionEmitter::EmitInstruction(site, *instruction, out, facts);
        return out;
    }
};

TEST(CallEmission, DirectCallsByAddressAndSymbol) {
    CallFixture f;
    EXPECT_EQ(f.EmitCall(Call("", "0x8000abcd")), "    InvokeDirectCpu<0x8000ABCDu>(ctx);\n");
    // A func_ name followed by eight hex digits counts as an address, so it takes the same form as
    // the numeric target and is recorded too.
    EXPECT_EQ(f.EmitCall(Call("", "func_80001234")), "    InvokeDirectCpu<0x80001234u>(ctx);\n");
    EXPECT_EQ(f.DirectCalls, (std::set<uint32_t>{0x8000ABCDu, 0x80001234u}));
    // A symbol that is no address is called by its name and not recorded.
    EXPECT_EQ(f.EmitCall(Call("", "func_named")), "    func_named(ctx);\n");
    EXPECT_EQ(f.DirectCalls.size(), 2u);
}

TEST(CallEmission, StateFreeCallsChooseTheirVariantAndNameTheirResults) {
    CallFixture f;
    GuestAbiContract reads;  // reads r3, r4 and LR, writes r3
    // Bit n stands for register n: 0x18 is r3 and r4, and 0x8 is r3 alone.
    reads.GprReadBeforeWriteMask = 0x18;
    reads.GprPossibleWriteMask = 0x8;
    reads.ReadsLrBeforeWrite = true;
    GuestAbiContract none;  // no outputs
    f.StateFreeContracts[0x80400000u] = reads;
    f.StateFreeSymbols[0x80400000u] = "func_80400000_sf";
    GuestAbiContract variant = reads;
    // The variant no longer reads r4, which makes its argument list visibly shorter than that of
    // the general form.
    variant.GprReadBeforeWriteMask = 0x8;
    // The key joins block label, callee and call ordinal, so only call number 1 of this block,
    // counted from 0, gets the variant.
    f.Variants[GuestStateFreeCallSiteKey{"0x80000000", 0x80400000u, 1}] =
        GuestStateFreeCallVariant{0x80400000u, "func_80400000_sf_v1", variant};
    // All four terms must hold at run time for the direct form to be taken; otherwise the else
    // branch makes the ordinary call through the context.
    const std::string condition =
        "ZrqStateFreeAbiEnabled(0x80400000u) && KnownTranslatedCpuCall<0x80400000u>::kAvailable && "
        "!KnownTranslatedCpuCall<0x80400000u>::kMustRemainDynamicallyDispatchable && "
        "IsBaseTranslatedCpuTargetActive<0x80400000u>()";
    // Ordinal 0 matches no variant, so the general symbol is called. The known link value is
    // passed as a constant in place of ctx->lr.
    const std::string first = f.EmitCall(Call("", "0x80400000"), 0, 0x100, 0x80000010u);
    const std::string head = "    if (" + condition + ") {\n";
    // The name of the result ends in the offset at which its line begins: 0x100 of body already
    // written plus the length of the if line, in hex. Two calls of the same callee in one body
    // thus get different names.
    EXPECT_EQ(first, head + "        const auto state_free_result_80400000_" + fmt::format("{:X}", 0x100 + head.size()) +
                         " = func_80400000_sf(ctx->gpr[3], ctx->gpr[4], 0x80000010u);\n"
                         "        ctx->gpr[3] = static_cast<uint32_t>(state_free_result_80400000_" +
                         fmt::format("{:X}", 0x100 + head.size()) +
                         ");\n"
                         "    } else {\n"
                         "        InvokeDirectCpu<0x80400000u>(ctx);\n"
                         "    }\n");
    // The second call of the block finds its own variant; without a link value LR is read.
    const std::string second = f.EmitCall(Call("", "0x80400000"), 1, 0x200);
    // Both differences from the first call show here: the variant drops the r4 argument, and LR is
    // read from the context because no link value was given.
    EXPECT_NE(second.find(" = func_80400000_sf_v1(ctx->gpr[3], ctx->lr);\n"), std::string::npos) << second;
    EXPECT_NE(second.find(fmt::format("state_free_result_80400000_{:X} ", 0x200 + head.size())), std::string::npos);
    // The callee still counts as a direct target, since the else branch invokes it by address.
    EXPECT_TRUE(f.DirectCalls.contains(0x80400000u));
    // No outputs: a bare call. A contract needing the complete context is not state-free.
    f.StateFreeContracts[0x80400000u] = none;
    // With neither inputs nor outputs there are no arguments and no result variable.
    EXPECT_NE(f.EmitCall(Call("", "0x80400000"), 0).find("\n        func_80400000_sf();\n    } else {\n"), std::string::npos);
    none.BoundaryFlags = GuestCallBoundaryFlags::RequiresCompleteContext;
    // The map holds its own copy of the contract, so the changed flag has to be stored again
    // before it can take effect.
    f.StateFreeContracts[0x80400000u] = none;
    EXPECT_EQ(f.EmitCall(Call("", "0x80400000"), 0), "    InvokeDirectCpu<0x80400000u>(ctx);\n");
}

TEST(CallEmission, HelperCallsAndIndirectTransfers) {
    CallFixture f;
    // Version suffixes are dropped, so r3_1 is ctx->gpr[3] and ctr_3 is ctx->ctr. PPC_PsqSt stays
    // an ordinary call here because its third operand is a register, not a constant. An indirect
    // jump is followed by a return, as control does not come back to this body; an indirect call
    // has none.
    const std::pair<IrInstructionPtr, const char*> cases[] = {
        {Call("", "PPC_Sync"), "    PPC_Sync();\n"},
        {Call("", "memset_zero_32", {R("r3"), C(32)}), "    memset_zero_32(ctx->gpr[3], 32);\n"},
        {Call("r3_1", "PPC_Divw", {R("r4"), R("r5")}), "    ctx->gpr[3] = PPC_Divw(ctx->gpr[4], ctx->gpr[5]);\n"},
        // A scalar consumer reads ps0.
        {Call("f3", "PPC_Fsel", {R("f1"), R("f2"), R("f4")}),
         "    ctx->fpr[3].d = PPC_Fsel(ctx->fpr[1].d, ctx->fpr[2].d, ctx->fpr[4].d);\n"},
        // A paired consumer gets whole registers and its other operands plain.
        {Call("f3", "PPC_PsSel", {R("f1"), R("f2"), R("f4")}),
         "    PpcSetPairedFprInline(ctx->fpr[3], PPC_PsSel(ctx->fpr[1], ctx->fpr[2], "
         "ctx->fpr[4]));\n"},
        {Call("", "PPC_PsCmpo0", {C(6), R("f1"), R("f2")}),
         "    PPC_PsCmpo0(6, ctx->fpr[1], ctx->fpr[2]);\n"},
        {Call("", "PPC_PsqSt", {R("r4"), R("f1"), R("r5"), C(3)}),
         "    PPC_PsqSt(ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[1]), ctx->gpr[5], 3);\n"},
        {std::make_shared<IrIndirectCall>("", R("ctr_3"), std::make_shared<const std::vector<IrValue>>()),
         "    InvokeIndirectCpu(ctx->ctr, ctx);\n"},
        {std::make_shared<IrIndirectJump>(R("lr")), "    InvokeIndirectJump(ctx->lr, ctx);\n    return;\n"},
    };
    for (const auto& [instruction, expected] : cases) EXPECT_EQ(f.EmitCall(instruction), expected) << instruction->ToString();
}

// Every entry of the paired and scalar tables, as the IR spells the helper, with the
// number of operands the inline form takes (the paired arithmetic's last is frD as it was;
// its context comes before them).
TEST(InlineHelperExpansion, PairedAndScalarTables) {
    struct Row {
        const char* Target;
        const char* Helper;
        int Arity;
    };
    const Row paired[] = {
        {"PPC_PsMerge00", "PPC_PsMerge00Inline", 2}, {"PPC_PsMerge01", "PPC_PsMerge01Inline", 2},
        {"PPC_PsMerge10", "PPC_PsMerge10Inline", 2}, {"PPC_PsMerge11", "PPC_PsMerge11Inline", 2},
        {"PPC_PsAdd", "PPC_PsAddInline", 3},         {"PPC_PsAddNoNi", "PPC_PsAddNoNiInline", 2},
        {"PPC_PsSub", "PPC_PsSubInline", 3},         {"PPC_PsSubNoNi", "PPC_PsSubNoNiInline", 2},
        {"PPC_PsDiv", "PPC_PsDivInline", 3},         {"PPC_PsMul", "PPC_PsMulInline", 3},
        {"PPC_PsMulNoNi", "PPC_PsMulNoNiInline", 2}, {"PPC_PsNeg", "PPC_PsNegInline", 1},
        {"PPC_PsAbs", "PPC_PsAbsInline", 1},         {"PPC_PsMuls0", "PPC_PsMuls0Inline", 3},
        {"PPC_PsMuls1", "PPC_PsMuls1Inline", 3},     {"PPC_PsMadd", "PPC_PsMaddInline", 4},
        {"PPC_PsMaddNoNi", "PPC_PsMaddNoNiInline", 3}, {"PPC_PsMsub", "PPC_PsMsubInline", 4},
        {"PPC_PsMsubNoNi", "PPC_PsMsubNoNiInline", 3}, {"PPC_PsNmsub", "PPC_PsNmsubInline", 4},
        {"PPC_PsNmsubNoNi", "PPC_PsNmsubNoNiInline", 3}, {"PPC_PsNmadd", "PPC_PsNmaddInline", 4},
        {"PPC_PsMadds0", "PPC_PsMadds0Inline", 4},   {"PPC_PsMadds1", "PPC_PsMadds1Inline", 4},
        {"PPC_PsSum0", "PPC_PsSum0Inline", 4},       {"ppc_pssum1", "PPC_PsSum1Inline", 4},
    };
    // Ties the list to the emitter's table: an entry added there without a row here fails at this
    // line.
    EXPECT_EQ(InlineCallSpecs::Paired().size(), std::size(paired));
    CallFixture f;
    for (const Row& row : paired) {
        // Every operand is the whole register, ps0 and ps1.
        const bool noNi = std::string_view(row.Helper).find("NoNi") != std::string_view::npos;
        // Each row is given all four registers, whatever number it uses, so the comparison also
        // shows that surplus operands are left out.
        const std::string operands[] = {"ctx->fpr[1]", "ctx->fpr[2]", "ctx->fpr[3]", "ctx->fpr[4]"};
        // The arithmetic reads FPSCR through the function's context, passed first.
        const std::string_view helper = row.Helper;
        // These forms only move values or change signs, so they take no context. The NoNi forms
        // take none either, which leaves the context to the remaining arithmetic.
        const bool moves = helper.starts_with("PPC_PsMerge") || helper == "PPC_PsNegInline" ||
                           helper == "PPC_PsAbsInline";
        // PPC_PsAdd, with arity 3, becomes PPC_PsAddInline(ctx, ctx->fpr[1], ctx->fpr[2],
        // ctx->fpr[3]); PPC_PsAddNoNi, with arity 2, has no ctx and ends after ctx->fpr[2].
        std::string expected = fmt::format("    PpcSetPairedFprInline(ctx->fpr[9], {}({}", row.Helper,
                                           noNi || moves ? "" : "ctx, ");
        for (int k = 0; k < row.Arity; ++k) expected += (k > 0 ? ", " : "") + operands[k];
        EXPECT_EQ(f.EmitCall(Call("f9_1", row.Target, {R("f1"), R("f2_1"), R("f3"), R("f4")})), expected + "));\n") << row.Target;
        // Without a destination nothing is written; missing operands read as an empty register.
        EXPECT_EQ(f.EmitCall(Call("", row.Target, {R("f1")})), "") << row.Target;
    }
    // One operand for an arity of 4: the other three places are filled with PPC_FPR{}, so the call
    // keeps its full argument count.
    EXPECT_EQ(f.EmitCall(Call("f4", "PPC_PsMadd", {R("f1")})),
              "    PpcSetPairedFprInline(ctx->fpr[4], PPC_PsMaddInline(ctx, ctx->fpr[1], PPC_FPR{}, PPC_FPR{}, PPC_FPR{}));\n");

    struct ScalarRow {
        const char* Target;
        const char* Value;  // over s0 .. s3 = ctx->fpr[1].d, ctx->fpr[2].d .. ctx->fpr[4].d
    };
    const ScalarRow scalar[] = {
        {"PPC_Fadds", "PpcFaddsInline(ctx, S0, S1, S2)"},
        {"PPC_FaddsNoNi", "PpcFaddsNoNiInline(S0, S1)"},
        {"PPC_Fsubs", "PpcFsubsInline(ctx, S0, S1, S2)"},
        {"PPC_FsubsNoNi", "PpcFsubsNoNiInline(S0, S1)"},
        {"PPC_Fmuls", "PpcFmulsInline(ctx, S0, S1, S2)"},
        {"PPC_FmulsNoNi", "PpcFmulsNoNiInline(S0, S1)"},
        {"PPC_Fdivs", "PpcFdivsInline(ctx, S0, S1, S2)"},
        {"PPC_FdivsNoNi", "PpcFdivsNoNiInline(S0, S1)"},
        {"PPC_Fsqrt", "std::sqrt(S0)"},
        {"PPC_Fadd", "PpcFaddInline(ctx, S0, S1, S2)"},
        {"PPC_Fsub", "PpcFsubInline(ctx, S0, S1, S2)"},
        {"PPC_Fmul", "PpcFmulInline(ctx, S0, S1, S2)"},
        {"PPC_Fdiv", "PpcFdivInline(ctx, S0, S1, S2)"},
        {"PPC_Fmadd", "PpcFmaddInline(ctx, S0, S1, S2, S3)"},
        {"PPC_Fmsub", "PpcFmsubInline(ctx, S0, S1, S2, S3)"},
        {"PPC_Fnmadd", "PpcFnmaddInline(ctx, S0, S1, S2, S3)"},
        {"PPC_Fnmsub", "PpcFnmsubInline(ctx, S0, S1, S2, S3)"},
        {"PPC_Frsqrte", "PpcFrsqrteInline(ctx, S0, S1)"},
    };
    // The same guard as for the paired table: the row count must equal the emitter's own.
    EXPECT_EQ(InlineCallSpecs::Scalar().size(), std::size(scalar));
    for (const ScalarRow& row : scalar) {
        std::string value = row.Value;
        // Puts the register text in place of each two-character placeholder. The search can
        // restart from the beginning every time, because the inserted text contains no placeholder
        // itself.
        for (auto [from, to] : {std::pair{"S0", "ctx->fpr[1].d"}, std::pair{"S1", "ctx->fpr[2].d"},
                                std::pair{"S2", "ctx->fpr[3].d"}, std::pair{"S3", "ctx->fpr[4].d"}})
            for (size_t at = value.find(from); at != std::string::npos; at = value.find(from)) value.replace(at, 2, to);
        // A single-precision result is copied into ps1 too; where an enabled exception may
        // have kept the whole target, only if it did not.
        const std::string_view form = row.Value;
        // The "s" before the suffix marks single precision: PpcFaddsInline( has it and
        // PpcFaddInline( has not. The NoNi names need a search of their own, as "sInline(" does
        // not occur in them.
        const bool noNi = form.find("sNoNiInline(") != std::string_view::npos;
        const bool single = form.find("sInline(") != std::string_view::npos || noNi;
        // PPC_Fadds is followed by the conditional copy, PPC_FaddsNoNi by the plain one, and
        // PPC_Fadd by nothing, since a double result leaves ps1 alone.
        const std::string ps1 = !single ? ""
                                : noNi  ? "    PpcSetPs1FromPs0Inline(ctx->fpr[5]);\n"
                                        : "    PpcFloatSetSingleHalvesInline(ctx, ctx->fpr[5]);\n";
        EXPECT_EQ(f.EmitCall(Call("f5", row.Target, {R("f1"), R("f2"), R("f3"), R("f4")})),
                  "    ctx->fpr[5].d = " + value + ";\n" + ps1)
            << row.Target;
        // Without a destination the whole statement goes, including the copy into ps1.
        EXPECT_EQ(f.EmitCall(Call("", row.Target, {R("f1"), R("f2"), R("f3")})), "") << row.Target;
    }
}

TEST(InlineHelperExpansion, SpecialHelpers) {
    CallFixture f;
    // The carry is bit 29 of XER, which the mask 0xDFFFFFFF clears before the new bit is put in.
    // For the addition, r4 = 1 plus 0xFFFFFFFF gives 0x100000000, whose bit 32 is the carry. For
    // the right shift by 3, a negative value carries when one of its low three bits is set:
    // 0xFFFFFFFB & 7 is 3, so the carry is 1. Constant fields of the quantised accesses become
    // template arguments, and an address of sp8 or r1 selects the Stack form.
    const std::pair<IrInstructionPtr, const char*> cases[] = {
        {Call("cr", "PPC_Mcrf", {C(2), C(5)}),
         "    ctx->cr = PpcMcrfResident(ctx->cr, 2u, 5u);\n"},
        {Call("r3", "PPC_Cntlzw", {R("r4")}), "    ctx->gpr[3] = PPC_CntlzwInline(static_cast<uint32_t>(ctx->gpr[4]));\n"},
        {Call("cr", "PPC_CrSetBit", {C(6), C(1)}),
         "    ctx->cr = PpcCrSetBitResident(ctx->cr, 6u, 1u);\n"},
        {Call("r3_ca", "PPC_GetCarry"), "    r3_ca = (ctx->xer >> 29) & 1u;\n"},
        {Call("cr", "PPC_CrLogical", {C(4), C(0), C(1), C(2)}),
         "    ctx->cr = PpcCrLogicalResident(ctx->cr, 4u, 0u, 1u, 2u);\n"},
        {Call("xer", "PPC_UpdateCarrySub", {R("r4"), R("r5")}),
         "    ctx->xer = (ctx->xer & 0xDFFFFFFFu) | ((static_cast<uint32_t>(ctx->gpr[4]) >= "
         "static_cast<uint32_t>(ctx->gpr[5]) ? 1u : 0u) << 29);\n"},
        {Call("xer", "PPC_UpdateCarryAdd", {R("r4"), C(-1), R("r3_ca")}),
         "    {\n"
         "        const uint64_t ppcCarryWide = static_cast<uint64_t>(static_cast<uint32_t>(ctx->gpr[4])) + "
         "static_cast<uint64_t>(static_cast<uint32_t>(-1)) + (static_cast<uint64_t>(static_cast<uint32_t>(r3_ca)) & 1u);\n"
         "        ctx->xer = (ctx->xer & 0xDFFFFFFFu) | (static_cast<uint32_t>((ppcCarryWide >> 32) & 1u) << 29);\n"
         "    }\n"},
        {Call("xer", "PPC_UpdateCarryShiftRight", {R("r4"), C(3)}),
         "    {\n"
         "        const uint32_t ppcCarryValue = static_cast<uint32_t>(ctx->gpr[4]);\n"
         "        const uint32_t ppcCarryShift = 3u & 0x3Fu;\n"
         "        const bool ppcCarryNegative = (ppcCarryValue & 0x80000000u) != 0;\n"
         "        const uint32_t ppcCarry = ppcCarryShift == 0 ? 0u : (ppcCarryShift >= 32 ? (ppcCarryNegative && "
         "ppcCarryValue != 0 ? 1u : 0u) : (ppcCarryNegative && (ppcCarryValue & ((1u << ppcCarryShift) - 1u)) != 0 ? 1u "
         ": 0u));\n"
         "        ctx->xer = (ctx->xer & 0xDFFFFFFFu) | (ppcCarry << 29);\n"
         "    }\n"},
        // ps_mr copies the whole register.
        {Call("f3", "PPC_PsMr", {R("f1")}), "    PpcSetPairedFprInline(ctx->fpr[3], ctx->fpr[1]);\n"},
        {Call("f5", "PPC_PsqL", {R("r4"), C(0), C(5)}),
         "    PpcSetPairedFprInline(ctx->fpr[5], PPC_PsqLInline<0u, 5u>(ctx, ctx->gpr[4]));\n"},
        {Call("f5", "PPC_PsqL", {R("sp8"), C(1), C(2)}),
         "    PpcSetPairedFprInline(ctx->fpr[5], PPC_PsqLStackInline<1u, 2u>(ctx, sp8));\n"},
        {Call("", "PPC_PsqSt", {R("r4"), R("f6"), C(0), C(7)}),
         "    PPC_PsqStInline<0u, 7u>(ctx, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[6]));\n"},
        {Call("", "PPC_PsqSt", {R("r1"), R("f1"), C(0), C(7)}),
         "    PPC_PsqStStackInline<0u, 7u>(ctx, ctx->gpr[1], PPC_PsForStoreInline(ctx->fpr[1]));\n"},
        {Call("cr", "PPC_PsCmpu1", {C(6), R("f1"), R("f2")}),
         "    SetCRFloatResident(ctx->cr, ctx, 6u & 7u, PpcGetPs1Inline(ctx->fpr[1]), "
         "PpcGetPs1Inline(ctx->fpr[2]));\n"},
        {Call("cr", "PPC_PsCmpo0", {C(1), R("f1"), R("f2")}),
         "    SetCRFloatResident(ctx->cr, ctx, 1u & 7u, PpcGetPs0Inline(ctx->fpr[1]), "
         "PpcGetPs0Inline(ctx->fpr[2]));\n"},
        // Results nobody receives: nothing to do.
        {Call("", "PPC_PsMr", {R("f1")}), ""},
    };
    for (const auto& [instruction, expected] : cases) EXPECT_EQ(f.EmitCall(instruction), expected) << instruction->ToString();

    // Declined: the ordinary call is written instead.
    const std::pair<IrInstructionPtr, const char*> declined[] = {
        {Call("", "PPC_Mcrf", {C(2), C(5)}), "    PPC_Mcrf(2, 5);\n"},
        {Call("", "PPC_Cntlzw", {R("r4")}), "    PPC_Cntlzw(ctx->gpr[4]);\n"},
        {Call("", "PPC_CrSetBit", {C(6), C(1)}), "    PPC_CrSetBit(6, 1);\n"},
        {Call("", "PPC_CrLogical", {C(4), C(0), C(1), C(2)}), "    PPC_CrLogical(4, 0, 1, 2);\n"},
        {Call("", "PPC_GetCarry"), "    PPC_GetCarry();\n"},
        {Call("", "PPC_UpdateCarrySub", {R("r4"), R("r5")}), "    PPC_UpdateCarrySub(ctx->gpr[4], ctx->gpr[5]);\n"},
        {Call("", "PPC_UpdateCarryAdd", {R("r4"), R("r5"), C(0)}),
         "    PPC_UpdateCarryAdd(ctx->gpr[4], ctx->gpr[5], 0);\n"},
        {Call("", "PPC_UpdateCarryShiftRight", {R("r4"), R("r5")}),
         "    PPC_UpdateCarryShiftRight(ctx->gpr[4], ctx->gpr[5]);\n"},
        {Call("", "PPC_Fcmp", {C(1), R("f2"), R("f3")}), "    PPC_Fcmp(1, ctx->fpr[2].d, ctx->fpr[3].d);\n"},
        {Call("", "PPC_PsCmpu0", {C(1), R("f2"), R("f3")}),
         "    PPC_PsCmpu0(1, ctx->fpr[2], ctx->fpr[3]);\n"},
        {Call("f5", "PPC_PsqL", {R("r4"), C(2), C(5)}),
         "    PpcSetPairedFprInline(ctx->fpr[5], PPC_PsqL(ctx->gpr[4], 2, 5));\n"},
        {Call("f5", "PPC_PsqL", {R("r4"), C(0), C(8)}),
         "    PpcSetPairedFprInline(ctx->fpr[5], PPC_PsqL(ctx->gpr[4], 0, 8));\n"},
    };
    // Most rows decline because nothing receives the result; unlike PPC_PsMr above, these helpers
    // are then still called. The last two have a destination, but their operands 2 and 8 lie
    // outside the values that the inline load takes.
    for (const auto& [instruction, expected] : declined) {
        EXPECT_EQ(f.EmitCall(instruction), expected) << instruction->ToString();
    }
    // With residency the float compare writes the resident CR.
    ResidentScope resident;
    // The field number is reduced to three bits while emitting, so 9 is written as 1. The target
    // is the local cr and not ctx->cr, and the operands are the locals f2 and f3.
    EXPECT_EQ(f.EmitCall(Call("", "PPC_Fcmp", {C(9), R("f2"), R("f3")})),
              "    SetCRFloatResident(cr, ctx, 1, f2.d, f3.d);\n");
    // Here the & 7u stays in the emitted text instead of being worked out first; the ps1 halves
    // are what gets compared.
    EXPECT_EQ(f.EmitCall(Call("", "PPC_PsCmpo1", {C(7), R("f2"), R("f3")})),
              "    SetCRFloatResident(cr, ctx, 7u & 7u, PpcGetPs1Inline(f2), "
              "PpcGetPs1Inline(f3));\n");
    EXPECT_EQ(f.EmitCall(Call("r3_ca", "PPC_GetCarry")), "    r3_ca = (xer >> 29) & 1u;\n");
    // The compares name no destination in the IR, so their emission itself has to note that the
    // body writes CR.
    EXPECT_TRUE(resident.Residency().WritesCr());
}

TEST(InlineHelperExpansion, KnownAndGuardedQuantisedAccesses) {
    CallFixture f;
    // Only GQR 5 has a local, so the row with index 3 shows what the fallback looks like without
    // one.
    std::set<int32_t> hoisted{5};
    // The hex suffix of the name is the value of the GQR and is written with eight digits, so _4
    // becomes 0x00000004u. An unguarded known access uses that value alone and ignores the hoisted
    // local, even for GQR 5. A guarded one tests a flag named after index and value,
    // gqr_entry_5_00070007, and keeps both forms: an expression for loads, an if and else for
    // stores.
    const std::pair<IrInstructionPtr, const char*> cases[] = {
        {Call("f2", "PPC_PsqLKnown_00040004", {R("r4"), C(0), C(5)}),
         "    PpcSetPairedFprInline(ctx->fpr[2], PPC_PsqLKnownInline<0u, 5u, 0x00040004u>(ctx, ctx->gpr[4]));\n"},
        {Call("f2", "ppc_psqlknown_4", {R("sp8"), C(1), C(5)}),
         "    PpcSetPairedFprInline(ctx->fpr[2], PPC_PsqLKnownStackInline<1u, 5u, 0x00000004u>(ctx, sp8));\n"},
        // Guarded: the known form while the entry value holds, the hoisted local otherwise.
        {Call("f2", "PPC_PsqLKnownGuarded_00070007", {R("r4"), C(0), C(5)}),
         "    PpcSetPairedFprInline(ctx->fpr[2], gqr_entry_5_00070007 ? PPC_PsqLKnownInline<0u, 5u, 0x00070007u>(ctx, "
         "ctx->gpr[4]) : PPC_PsqLGqrInline<0u, 5u>(ctx, guest_ram, zrq_gqr5, ctx->gpr[4]));\n"},
        // GQR 3 is not hoisted: the fallback reads the register.
        {Call("f2", "PPC_PsqLKnownGuarded_00070007", {R("r4"), C(0), C(3)}),
         "    PpcSetPairedFprInline(ctx->fpr[2], gqr_entry_3_00070007 ? PPC_PsqLKnownInline<0u, 3u, 0x00070007u>(ctx, "
         "ctx->gpr[4]) : PPC_PsqLInline<0u, 3u>(ctx, ctx->gpr[4]));\n"},
        {Call("", "PPC_PsqStKnown_00050005", {R("r4"), R("f6"), C(1), C(5)}),
         "    PPC_PsqStKnownInline<1u, 5u, 0x00050005u>(ctx, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[6]));\n"},
        {Call("", "PPC_PsqStKnownGuarded_00050005", {R("r4"), R("f1"), C(0), C(5)}),
         "    if (gqr_entry_5_00050005) PPC_PsqStKnownInline<0u, 5u, 0x00050005u>(ctx, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[1]));\n"
         "    else PPC_PsqStGqrInline<0u, 5u>(ctx, guest_ram, zrq_gqr5, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[1]));\n"},
        // A stack address never takes the hoisted local.
        {Call("", "PPC_PsqStKnownGuarded_00050005", {R("sp8"), R("f1"), C(0), C(5)}),
         "    if (gqr_entry_5_00050005) PPC_PsqStKnownStackInline<0u, 5u, 0x00050005u>(ctx, sp8, PPC_PsForStoreInline(ctx->fpr[1]));\n"
         "    else PPC_PsqStStackInline<0u, 5u>(ctx, sp8, PPC_PsForStoreInline(ctx->fpr[1]));\n"},
        {Call("f5", "PPC_PsqL", {R("r4"), C(0), C(5)}),
         "    PpcSetPairedFprInline(ctx->fpr[5], PPC_PsqLGqrInline<0u, 5u>(ctx, guest_ram, zrq_gqr5, ctx->gpr[4]));\n"},
        {Call("", "PPC_PsqSt", {R("r4"), R("f1"), C(1), C(5)}),
         "    PPC_PsqStGqrInline<1u, 5u>(ctx, guest_ram, zrq_gqr5, ctx->gpr[4], PPC_PsForStoreInline(ctx->fpr[1]));\n"},
        // A non-constant or out-of-range field is no known access: the ordinary call.
        {Call("f2", "PPC_PsqLKnown_00040004", {R("r4"), C(0), R("r5")}),
         "    PpcSetPairedFprInline(ctx->fpr[2], PPC_PsqLKnown_00040004(ctx->gpr[4], 0, ctx->gpr[5]));\n"},
        {Call("f2", "PPC_PsqLKnown_00040004", {R("r4"), C(0), C(8)}),
         "    PpcSetPairedFprInline(ctx->fpr[2], PPC_PsqLKnown_00040004(ctx->gpr[4], 0, 8));\n"},
    };
    EmissionSlots slots;
    slots.HoistedGqrs = &hoisted;
    for (const auto& [instruction, expected] : cases) {
        // EmitCall copies the slots in force, which is how the hoisted set set up here reaches the
        // emitter.
        EmissionContextScope scope(slots);
        EXPECT_EQ(f.EmitCall(instruction), expected) << instruction->ToString();
    }
}

}  // namespace
}  // namespace recomp

namespace recomp {
namespace {

using namespace test;

// A body keeping r3, r4 and f1 in locals, with r3 and r4 written (dirty) before the call.
struct ResidentCallFixture : CallFixture {
    // Made in two steps: Recorded notes which registers the body uses, and the snapshot turns
    // those notes into the residency under which r3, r4 and f1 are emitted as locals.
    RegisterResidency Real = Recorded().Snapshot();
    GuestAbiContractMap Contracts;

    static RegisterResidency Recorded() {
        RegisterResidency recorder = RegisterResidency::CreateRecorder("0x80000000");
        recorder.BeginBlock("0x80000000");
        recorder.Gpr(3, true);
        recorder.Gpr(4, true);
        // Brings f1 into the residency. EmitResident does not mark it as written again, which is
        // why the expected texts reload f1 after a call but do not store it before one.
        recorder.FprStorage(1, true);
        return recorder;
    }

    // The counterpart of EmitCall for a body with locals. It passes no call-site variants and no
    // link value, so a state-free call uses its general symbol and contract.
    std::string EmitResident(const IrInstructionPtr& instruction) {
        // Opens the block anew for each emission and marks r3 and r4 as written, so several calls
        // in one test start from the same state and expect the same stores.
        Real.BeginBlock("0x80000000");
        Real.Gpr(3, true);
        Real.Gpr(4, true);
        EmissionSlots slots;
        slots.Residency = &Real;
        EmissionContextScope scope(slots);
        FunctionEmissionFacts facts = Facts();
        facts.AbiProvider = &Provider;
        facts.GuestAbiContracts = &Contracts;
        facts.StateFreeContracts = &StateFreeContracts;
        facts.StateFreeSymbols = &StateFreeSymbols;
        InstructionSite site;
        site.BlockLabel = "0x80000000";
        site.CallOrdinal = 0;
        std::string out;
        InstructionEmitter::EmitInstruction(site, *instruction, out, facts);
        return out;
    }
};

TEST(CallEmission, ResidentCallsSyncWhatTheCalleeReadsAndWrites) {
    ResidentCallFixture f;
    GuestAbiContract readsR3WritesR4;
    // Bit 3 is r3, which the callee reads, and bit 4 is r4, which it may write.
    readsR3WritesR4.GprReadBeforeWriteMask = 0x8;
    readsR3WritesR4.GprPossibleWriteMask = 0x10;
    f.Contracts[0x80500000u] = readsR3WritesR4;
    // r4 is stored although the callee does not read it: the write is only possible, and if it
    // does not happen the reload would otherwise fetch an outdated ctx->gpr[4] over the local. r3
    // is not reloaded, because the contract rules out a write to it.
    EXPECT_EQ(f.EmitResident(Call("", "0x80500000")), "    ZrqSyncGpr(ctx->gpr[3], r3);\n"
                                                      "    ZrqSyncGpr(ctx->gpr[4], r4);\n"
                                                      "    InvokeDirectCpu<0x80500000u>(ctx);\n"
                                                      "    r4 = ctx->gpr[4];\n");
    // Without a contract the whole residency crosses, f1 included.
    EXPECT_EQ(f.EmitResident(Call("", "0x80600000")), "    ZrqSyncGpr(ctx->gpr[3], r3);\n"
                                                      "    ZrqSyncGpr(ctx->gpr[4], r4);\n"
                                                      "    InvokeDirectCpu<0x80600000u>(ctx);\n"
                                                      "    r3 = ctx->gpr[3];\n"
                                                      "    r4 = ctx->gpr[4];\n"
                                                      "    f1 = ctx->fpr[1];\n");
    // A helper the catalogue does not know needs everything, but its own destination is
    // not reloaded over the result.
    EXPECT_EQ(f.EmitResident(Call("r3_2", "PPC_SomethingNew", {R("r4")})), "    ZrqSyncGpr(ctx->gpr[3], r3);\n"
                                                                          "    ZrqSyncGpr(ctx->gpr[4], r4);\n"
                                                                          "    r3 = PPC_SomethingNew(r4);\n"
                                                                          "    r4 = ctx->gpr[4];\n"
                                                                          "    f1 = ctx->fpr[1];\n");
    // Both changed locals are stored, but nothing is reloaded, since the body returns right after
    // the jump. The target itself is taken from the local r3.
    EXPECT_EQ(f.EmitResident(std::make_shared<IrIndirectJump>(R("r3"))),
              "    ZrqSyncGpr(ctx->gpr[3], r3);\n    ZrqSyncGpr(ctx->gpr[4], r4);\n    InvokeIndirectJump(r3, ctx);\n    return;\n");
}

TEST(CallEmission, ResidentStateFreeCallPassesTheLocals) {
    ResidentCallFixture f;
    GuestAbiContract contract;  // reads r3, writes r4 and f1
    // The masks again use bit n for register n: 0x8 is r3, 0x10 is r4, and 0x2 in the FPR mask is
    // f1.
    contract.GprReadBeforeWriteMask = 0x8;
    contract.GprPossibleWriteMask = 0x10;
    contract.FprPossibleWriteMask = 0x2;
    f.StateFreeContracts[0x80700000u] = contract;
    f.StateFreeSymbols[0x80700000u] = "func_80700000_sf";
    const std::string text = f.EmitResident(Call("", "0x80700000"));
    const std::string head =
        "    if (ZrqStateFreeAbiEnabled(0x80700000u) && KnownTranslatedCpuCall<0x80700000u>::kAvailable && "
        "!KnownTranslatedCpuCall<0x80700000u>::kMustRemainDynamicallyDispatchable && "
        "IsBaseTranslatedCpuTargetActive<0x80700000u>()) {\n";
    // EmitResident sets no body offset, so the suffix is the length of the if line alone.
    const std::string result = fmt::format("state_free_result_80700000_{:X}", head.size());
    // In the direct branch values pass between locals and callee without touching the context, so
    // no stores are needed. With two outputs the result is read by member, .r4 and .f1, where a
    // single output was used as the value itself. f1 is also an argument, although the contract
    // lists r3 as the register read. The else branch stores and reloads everything, because
    // Contracts has no entry for this callee.
    EXPECT_EQ(text, head + "        const auto " + result + " = func_80700000_sf(r3, f1);\n"
                         "        r4 = static_cast<uint32_t>(" + result + ".r4);\n"
                         "        f1 = " + result + ".f1;\n"
                         "    } else {\n"
                         "        ZrqSyncGpr(ctx->gpr[3], r3);\n"
                         "        ZrqSyncGpr(ctx->gpr[4], r4);\n"
                         "        InvokeDirectCpu<0x80700000u>(ctx);\n"
                         "        r3 = ctx->gpr[3];\n"
                         "        r4 = ctx->gpr[4];\n"
                         "        f1 = ctx->fpr[1];\n"
                         "    }\n");
    // Without a residency the resident form is an internal invariant broken.
    EXPECT_THROW(StateFreeResidentCalls::EmitResidentStateFreeCall(f.Text, "    ", 0, 0x80700000u, "s", contract,
                                                                    std::nullopt, std::nullopt, nullptr, nullptr),
                 TranslatorError);
}

}  // namespace
}  // namespace recomp
