// Call, helper and quantised-access cases of the compiled statement program. Every inline
// expansion is run next to the ordinary call of the helper it replaces, from the same
// state, and must leave the same registers, FPSCR and memory; calls, GQR reloads and edge
// conversions are checked against values worked out by hand.

#include <bit>

#include <fmt/format.h>

#include "CodegenTestSupport.h"
#include "StatementCases.h"
#include "codegen/calls/CallEmitter.h"
#include "codegen/calls/InlineCallSpecs.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp::test {

namespace {

// A register of two singles (ps0 widened exactly), as a statement of the setup.
std::string SetPair(int n, uint32_t ps0, uint32_t ps1) {
    return fmt::format("PpcSetPairedFprInline(ctx->fpr[{}], PpcBitCastToDoubleInline(0x{:08X}{:08X}ull));", n, ps0, ps1);
}
std::string SetPair(int n, float ps0, float ps1) {
    return SetPair(n, std::bit_cast<uint32_t>(ps0), std::bit_cast<uint32_t>(ps1));
}
// The check that register n holds two singles.
std::string IsPair(int n, float ps0, float ps1) {
    return fmt::format("(PpcBitCastToU64Inline(PPC_PsForStoreInline(ctx->fpr[{}])) == 0x{:08X}{:08X}ull)", n,
                       std::bit_cast<uint32_t>(ps0), std::bit_cast<uint32_t>(ps1));
}

// Every register the helpers can touch, compared between the state after the inline form
// (saved in `inlined`) and the state after the ordinary call.
const char* kSameRegisters =
    "[&] { for (int n = 0; n < 32; ++n) if (inlined.gpr[n] != ctx->gpr[n] || inlined.fpr[n].raw != ctx->fpr[n].raw || "
    "inlined.fpr[n].ps1 != ctx->fpr[n].ps1) "
    "return false; for (int n = 0; n < 8; ++n) if (inlined.gqr[n] != ctx->gqr[n]) return false; return inlined.cr == "
    "ctx->cr && inlined.xer == ctx->xer && inlined.ctr == ctx->ctr; }() && inlinedMemory == Memory::Read64(0x80007000u)";
const std::string kSameState = std::string(kSameRegisters) + " && inlined.fpscr == ctx->fpscr";

// The inline form of `expanded`, then, from the state before it, the ordinary call
// `ordinary`; both must end in the same state.
RunCase Equivalent(std::string name, std::string setup, std::vector<IrInstructionPtr> before, IrInstructionPtr expanded,
                   IrInstructionPtr ordinary) {
    RunCase c = Case(std::move(name), std::move(setup),
                     "CpuContext saved = *ctx; CpuContext inlined = *ctx; uint64_t savedMemory = Memory::Read64(0x80007000u); "
                     "uint64_t inlinedMemory = 0;",
                     std::move(before), kSameState);
    c.Instructions.push_back(expanded);
    c.More = [ordinary](std::string& out) {
        out += "    inlined = *ctx; inlinedMemory = Memory::Read64(0x80007000u); *ctx = saved; "
               "Memory::Write64(0x80007000u, savedMemory);\n";
        const RepresentationEnvironment representations;
        const KnownUIntConstants known;
        IrFunction function = Function({Block("0x80000000", {Binary("sp", R("r1"), C(16), "add")})});
        const StackAddressFacts stack = StackAddressFacts::Build(function);
        FunctionEmissionFacts facts;
        facts.Representations = &representations;
        facts.KnownValues = &known;
        facts.StackFacts = &stack;
        CallEmitter::EmitOrdinaryHelperCall(*ordinary->As<IrCall>(), out, "    ", facts);
        // A single-precision result writes ps1 too, as the inline form's instruction does.
        for (const std::string& ps1 : FloatValueExpressions::Ps1OfSingleResult(*ordinary)) out += "    " + ps1 + "\n";
    };
    return c;
}

RunCase Equivalent(std::string name, std::string setup, IrInstructionPtr call) {
    return Equivalent(std::move(name), std::move(setup), {}, call, call);
}

// Callees of the call cases: 0x80100000 takes f1 as a scalar and returns a float.
class CalleeAbis : public IGuestFunctionAbiProvider {
public:
    bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const override {
        if (target != "0x80100000") return false;
        abi = std::make_shared<GuestFunctionAbi>(std::vector<std::string>{"f1"}, false, true,
                                                 std::vector<std::string>{"f1"});
        return true;
    }
};

const CalleeAbis kCalleeAbis;
const GqrWriteMasks kGqrMasks{{0x80100200u, 0x08}};

}  // namespace

std::vector<RunCase> CallCases() {
    std::vector<RunCase> cases;
    // The callee reads ps0 of f1 and leaves (3, 7) in it; the caller adds ps0.
    RunCase direct = Case("direct call with a paired float argument and result",
                          SetPair(1, 1.5f, 2.5f) +
                              " ZrqRegisterNativeFunction(0x80100000u, [](CpuContext* c) { c->gpr[3] = "
                              "static_cast<uint32_t>(c->fpr[1].d * 4.0); c->fpr[1].d = 3.0; c->fpr[1].ps1 = 0x40E00000u; }, "
                              "\"callee\");",
                          "", {Call("", "0x80100000", {R("f1_1")}), Binary("f2", R("f1"), R("f1"), "add")},
                          "ctx->gpr[3] == 6u && " + IsPair(1, 3.0f, 7.0f) + " && ctx->fpr[2].d == 6.0");
    direct.AbiProvider = &kCalleeAbis;
    cases.push_back(direct);
    cases.push_back(Case("indirect call",
                         "ctx->ctr = 0x80100107u; ZrqRegisterNativeFunction(0x80100104u, [](CpuContext* c) { "
                         "c->gpr[4] = 77u; }, \"indirect\");",
                         "", {std::make_shared<IrIndirectCall>("", R("ctr"), nullptr)}, "ctx->gpr[4] == 77u"));
    // u8 elements 0x10, 0x20 at r4. The GQR changes under the hoisted local: by mtspr, and
    // by a callee whose write mask names it.
    const char* bytes = "Memory::Write32(0x80007000u, 0x10200000u); ctx->gpr[4] = 0x80007000u; ctx->gpr[5] = 0x00040000u;";
    RunCase spr = Case("mtspr to a GQR reloads its hoisted local", bytes, "",
                       {Call("", "PPC_WriteSpr", {C(914), R("r5")}), Call("f1", "PPC_PsqL", {R("r4"), C(0), C(2)})},
                       IsPair(1, 16.0f, 32.0f));
    spr.HoistedGqrs = {2};
    cases.push_back(spr);
    RunCase callee = Case("a callee that may write a GQR reloads its hoisted local",
                          std::string(bytes) + " ZrqRegisterNativeFunction(0x80100200u, [](CpuContext* c) { "
                                               "c->gqr[3] = 0x00040000u; }, \"gqr writer\");",
                          "", {Call("", "0x80100200"), Call("f1", "PPC_PsqL", {R("r4"), C(0), C(3)})},
                          IsPair(1, 16.0f, 32.0f));
    callee.HoistedGqrs = {3};
    callee.GqrMasks = &kGqrMasks;
    cases.push_back(callee);
    // lfs and fadds write both halves: ps_mr and ps_add see the value in each.
    cases.push_back(Case("lfs, ps_mr, ps_add", "Memory::Write32(0x80007000u, 0x3FC00000u); ctx->gpr[4] = 0x80007000u;", "",
                         {Load("f1", "r4", 0, 4), Call("f2", "PPC_PsMr", {R("f1_1")}),
                          Call("f3", "PPC_PsAdd", {R("f2_1"), R("f2_1"), R("f3")})},
                         IsPair(2, 1.5f, 1.5f) + " && " + IsPair(3, 3.0f, 3.0f)));
    cases.push_back(Case("fadds, ps_mr, ps_add", "ctx->fpr[4].d = 1.25; ctx->fpr[5].d = 0.5;", "",
                         {Call("f1", "PPC_Fadds", {R("f4"), R("f5"), R("f1")}), Call("f2", "PPC_PsMr", {R("f1_1")}),
                          Call("f3", "PPC_PsAdd", {R("f2_1"), R("f2_1"), R("f3")})},
                         IsPair(3, 3.5f, 3.5f)));
    // Resident compares write the resident CR: cr6 from ps1 (2 < 3), cr1 from the doubles.
    RunCase compare = Case("resident float compares",
                           SetPair(1, 1.0f, 2.0f) + SetPair(2, 1.0f, 3.0f) + " ctx->fpr[3].d = 2.0; ctx->fpr[4].d = 1.0;",
                           "",
                           {Call("", "PPC_PsCmpu1", {C(6), R("f1"), R("f2")}), Call("", "PPC_Fcmp", {C(1), R("f3"), R("f4")})},
                           "ctx->cr == 0x04000080u");
    compare.Resident = true;
    cases.push_back(compare);
    return cases;
}

std::vector<RunCase> InlineHelperCases() {
    std::vector<RunCase> cases;
    struct Inputs {
        const char* Name;
        std::string Setup;
    };
    const uint32_t nan = 0x7FC00001u, inf = 0x7F800000u, denormal = 0x00000001u, negativeZero = 0x80000000u;
    const Inputs paired[] = {
        {"pairs", SetPair(1, 1.5f, -2.25f) + SetPair(2, 3.0f, 0.1f) + SetPair(3, -0.5f, 1e30f)},
        // Rounding toward minus infinity, for the inexact halves (3 * 0.1, 1.5 / 0.1, ...).
        {"pairs rounded down",
         "ctx->fpscr = 0x3u; " + SetPair(1, 1.5f, -2.25f) + SetPair(2, 3.0f, 0.1f) + SetPair(3, -0.5f, 1e30f)},
        // NaN, infinity, denormal and signed zero halves, with FPSCR[NI] set.
        {"specials under NI",
         "ctx->fpscr = 0x4u; " + SetPair(1, nan, inf) + SetPair(2, denormal, negativeZero) +
             SetPair(3, 0x006CE3EEu, 0x40000000u)},
        // Doubles in ps0 (one that does not fit a single, one beyond its range), which the
        // halves reading them compute with as they are.
        {"doubles in ps0", "ctx->fpr[1].d = 0.1; ctx->fpr[1].ps1 = 0x3F800000u; " + SetPair(2, 1.0f, 2.0f) +
                               " ctx->fpr[3].d = 1e300; ctx->fpr[3].ps1 = 0x40400000u;"},
        // A double ps0 with inexact enabled: the double halves round (kept from f10, whose
        // ps0 is a double too), the single halves may not.
        {"doubles in ps0, inexact enabled",
         "ctx->fpscr = 0x8u; ctx->fpr[1].d = 0.1; ctx->fpr[1].ps1 = 0x3F800000u; " + SetPair(2, 1.0f, 2.0f) +
             " ctx->fpr[3].d = 3.0; ctx->fpr[3].ps1 = 0x40400000u; ctx->fpr[10].d = 1.0 / 3.0; ctx->fpr[10].ps1 = "
             "0x12345678u;"},
        // Every exception enabled: ps0 exact, ps1 overflowing (FLT_MAX + FLT_MAX, FLT_MAX *
        // FLT_MAX, ...), so each form keeps ps1 of the target (f10) and writes ps0.
        {"enabled exceptions, one slot raising",
         "ctx->fpscr = 0xF8u; " + SetPair(1, 0x3F800000u, 0x7F7FFFFFu) + SetPair(2, 0x40000000u, 0x7F7FFFFFu) +
             SetPair(3, 0x3F000000u, 0x7F7FFFFFu) + SetPair(10, 0x12345678u, 0x9ABCDEF0u)},
        // Inexact enabled alone: 1/3 and 0.1 * 3 round, 1 + 2 does not.
        {"inexact enabled",
         "ctx->fpscr = 0x8u; " + SetPair(1, 1.0f, 0.1f) + SetPair(2, 2.0f, 3.0f) + SetPair(3, 3.0f, 3.0f) +
             SetPair(10, 0x12345678u, 0x9ABCDEF0u)},
    };
    const std::vector<IrValue> operands{R("f1"), R("f2"), R("f3")};
    auto firstOperands = [&](size_t count) { return std::vector<IrValue>(operands.begin(), operands.begin() + count); };
    // The arithmetic takes frD (f10 here) as it was last, as the lifter passes it; the
    // merges and sign changes take no such operand. A no-NI form does not read it, but the
    // ordinary helper it is compared with does.
    auto pairedArguments = [&](const PairedInlineSpec& spec) {
        const size_t count = spec.ArgumentOrder.size();
        const bool readsTarget = spec.NoNiVariant || count >= 3;
        std::vector<IrValue> arguments = firstOperands(spec.NoNiVariant || !readsTarget ? count : count - 1);
        if (readsTarget) arguments.push_back(R("f10"));
        return arguments;
    };
    // The runtime's helper of each inline form is its name without "Inline". The no-NI
    // forms have no helper of their own: they round to nearest whatever FPSCR says, so
    // they must equal the ordinary helper while FPSCR is clear.
    for (const auto& [key, spec] : InlineCallSpecs::Paired()) {
        const std::string helper = spec.Helper.substr(0, spec.Helper.size() - 6);
        const std::string ordinary = spec.NoNiVariant ? helper.substr(0, helper.size() - 4) : helper;
        const std::vector<IrValue> arguments = pairedArguments(spec);
        for (const Inputs& in : paired) {
            if (spec.NoNiVariant && in.Setup.find("fpscr") != std::string::npos) continue;
            cases.push_back(Equivalent(fmt::format("{} over {}", helper, in.Name), in.Setup, {},
                                       Call("f10", helper, arguments), Call("f10", ordinary, arguments)));
            // Where no exception is enabled, the form without the target equals the helper
            // too, under the flush and with doubles in ps0.
            if (!spec.TakesContext || std::string_view(in.Name).find("enabled") != std::string_view::npos) continue;
            RunCase clear = Equivalent(fmt::format("{} without the target over {}", helper, in.Name), in.Setup, {},
                                       Call("f10", helper, arguments), Call("f10", ordinary, arguments));
            clear.EnablesClear = true;
            cases.push_back(clear);
        }
    }
    const Inputs scalar[] = {
        {"doubles", "ctx->fpr[1].d = 0.1; ctx->fpr[2].d = 3.0; ctx->fpr[3].d = -7.5;"},
        {"specials", "ctx->fpr[1].d = 1e308; ctx->fpr[2].d = 4.9e-324; ctx->fpr[3].raw = 0x7FF8000000000001ull;"},
        {"a paired operand", SetPair(1, 1.5f, 9.0f) + " ctx->fpr[2].d = 0.3; ctx->fpr[3].d = 2.0;"},
        // Every exception enabled: 0.1 + 3 and 0.1 * 3 are inexact, 0.1 / 0 divides by zero,
        // so the forms keep f10; the fused forms' 0.1 * 3 - 7.5 too.
        {"enabled exceptions", "ctx->fpscr = 0xF8u; ctx->fpr[1].d = 0.1; ctx->fpr[2].d = 3.0; ctx->fpr[3].d = -7.5; "
                               "ctx->fpr[10].raw = 0x1111111122222222ull;"},
        // Inexact alone enabled: 2 + 3 and 2 * 3 are exact and written, 2 / 3 is kept.
        {"inexact enabled", "ctx->fpscr = 0x8u; ctx->fpr[1].d = 2.0; ctx->fpr[2].d = 3.0; ctx->fpr[3].d = 1.0; "
                            "ctx->fpr[10].raw = 0x1111111122222222ull;"},
        // Overflow and underflow enabled, inexact not: 1e-200 * 1e-200 is below every double
        // (tiny, and inexact zero) and kept, 1e-200 / 1e-200 and the sums are written.
        {"underflow enabled", "ctx->fpscr = 0x60u; ctx->fpr[1].d = 1e-200; ctx->fpr[2].d = 1e-200; ctx->fpr[3].d = 1e300; "
                              "ctx->fpr[10].raw = 0x1111111122222222ull;"},
        // 1e300 * 1e300 and 1e300 / 1e-300 overflow and are kept; 1e300 + 1e-300 is written.
        {"overflow enabled", "ctx->fpscr = 0x60u; ctx->fpr[1].d = 1e300; ctx->fpr[2].d = 1e-300; ctx->fpr[3].d = 1e300; "
                             "ctx->fpr[10].raw = 0x1111111122222222ull;"},
        // Invalid enabled: a signalling NaN operand and inf - inf keep the target.
        {"invalid enabled", "ctx->fpscr = 0x80u; ctx->fpr[1].raw = 0x7FF0000000000001ull; ctx->fpr[2].d = INFINITY; "
                            "ctx->fpr[3].d = INFINITY; ctx->fpr[10].raw = 0x1111111122222222ull;"},
    };
    // The forms an enabled exception suppresses take frD (f10) as it was last.
    const std::pair<const char*, size_t> scalarHelpers[] = {
        {"PPC_Fadds", 3}, {"PPC_FaddsNoNi", 2}, {"PPC_Fsubs", 3}, {"PPC_FsubsNoNi", 2}, {"PPC_Fmuls", 3},
        {"PPC_FmulsNoNi", 2}, {"PPC_Fdivs", 3}, {"PPC_FdivsNoNi", 2}, {"PPC_Fsqrt", 1}, {"PPC_Fmadd", 4},
        {"PPC_Fmsub", 4}, {"PPC_Fnmadd", 4}, {"PPC_Fnmsub", 4}, {"PPC_Fadd", 3}, {"PPC_Fsub", 3},
        {"PPC_Fmul", 3}, {"PPC_Fdiv", 3},
    };
    auto scalarArguments = [&](std::string_view helper, size_t arity) {
        if (arity < 3 || helper.ends_with("NoNi")) return firstOperands(arity);
        std::vector<IrValue> arguments = firstOperands(arity - 1);
        arguments.push_back(R("f10"));
        return arguments;
    };
    // The scalar inline forms leave FPSCR's status bits alone where the helpers record
    // them, so only registers and memory are compared.
    for (const auto& [helper, arity] : scalarHelpers)
        for (const Inputs& in : scalar) {
            RunCase c = Equivalent(fmt::format("{} over {}", helper, in.Name), in.Setup,
                                   Call("f10", helper, scalarArguments(helper, arity)));
            c.Check = kSameRegisters;
            cases.push_back(c);
        }
    // ps_mr copies the whole register, a double ps0 included.
    for (bool isPaired : {true, false}) {
        const std::string setup = isPaired ? SetPair(1, 1.5f, -2.0f) : "ctx->fpr[1].d = 0.1; ctx->fpr[1].ps1 = 0x7F800001u;";
        cases.push_back(Equivalent(fmt::format("PPC_PsMr of {}", isPaired ? "two singles" : "a double ps0"), setup,
                                   Call("f10", "PPC_PsMr", {R("f1")})));
    }
    // Integer, condition-register and carry helpers over edge values.
    const char* words = "ctx->gpr[4] = 0x80000001u; ctx->gpr[5] = 0x00000021u; ctx->gpr[6] = 0xFFFFFFFFu; "
                        "ctx->gpr[7] = 0u; ctx->gpr[8] = 32u; ctx->gpr[9] = 63u; ctx->cr = 0x9A3C5E71u; ctx->xer = 0xE0000000u;";
    cases.push_back(Equivalent("cntlzw of 0", words, Call("r3", "PPC_Cntlzw", {R("r7")})));
    cases.push_back(Equivalent("cntlzw of a high bit", words, Call("r3", "PPC_Cntlzw", {R("r4")})));
    cases.push_back(Equivalent("mcrf", words, Call("cr", "PPC_Mcrf", {C(7), C(0)})));
    cases.push_back(Equivalent("crsetbit", words, Call("cr", "PPC_CrSetBit", {C(31), C(0)})));
    for (int op = 0; op < 8; ++op)
        cases.push_back(Equivalent(fmt::format("crlogical {}", op), words,
                                   Call("cr", "PPC_CrLogical", {C(op), C(2), C(0), C(31)})));
    cases.push_back(Equivalent("getcarry", words, Call("r3", "PPC_GetCarry")));
    // As the lifter writes them: a constant is a subfic minuend, an addic addend or a
    // srawi amount (0 to 31); wider shift amounts come in registers.
    const std::pair<IrValue, IrValue> words2[] = {{R("r4"), R("r5")}, {R("r6"), C(1)}, {R("r7"), R("r6")},
                                                  {R("r5"), R("r5")}, {R("r4"), R("r8")}, {R("r4"), R("r9")},
                                                  {C(0), R("r7")},    {R("r4"), C(31)},   {R("r4"), C(0)}};
    int k = 0;
    for (const auto& [a, b] : words2) {
        // No instruction subtracts a constant 0 (and the form would compare an unsigned >= 0).
        if (!b.Constant() || *b.Constant() != 0)
            cases.push_back(
                Equivalent(fmt::format("carry of sub {}", k), words, Call("xer", "PPC_UpdateCarrySub", {a, b})));
        cases.push_back(Equivalent(fmt::format("carry of add {}", k), words,
                                   Call("xer", "PPC_UpdateCarryAdd", {a, b, C(k & 1)})));
        cases.push_back(Equivalent(fmt::format("carry of sraw {}", k), words,
                                   Call("xer", "PPC_UpdateCarryShiftRight", {a, b})));
        ++k;
    }
    return cases;
}

std::vector<RunCase> QuantizedAccessCases() {
    std::vector<RunCase> cases;
    // Elements at r4 = 0x80007000 for loads; for stores f1 holds (300.75, -5.5), which
    // saturates the integer types.
    const std::string memory = "Memory::Write32(0x80007000u, 0x80FF7F01u); Memory::Write32(0x80007004u, 0xC0001234u); "
                               "ctx->gpr[4] = 0x80007000u; " + SetPair(1, 300.75f, -5.5f);
    auto gqr = [](uint32_t type, uint32_t scale) { return type | scale << 8 | type << 16 | scale << 24; };
    for (uint32_t type : {0u, 4u, 5u, 6u, 7u})
        for (uint32_t scale : {0u, 6u, 0x3Au})
            for (int w : {0, 1}) {
                if (w == 1 && scale != 6u) continue;
                const uint32_t value = gqr(type, scale);
                const std::string setup = memory + fmt::format(" ctx->gqr[5] = 0x{:08X}u;", value);
                const std::string tag = fmt::format("type {} scale 0x{:02X} w {}", type, scale, w);
                cases.push_back(Equivalent("psq_l " + tag, setup, Call("f10", "PPC_PsqL", {R("r4"), C(w), C(5)})));
                cases.push_back(
                    Equivalent("psq_st " + tag, setup, Call("", "PPC_PsqSt", {R("r4"), R("f1"), C(w), C(5)})));
                // The known forms give what the generic access gives with that GQR value.
                const std::string known = fmt::format("{:08X}", value);
                cases.push_back(Equivalent("known psq_l " + tag, setup, {},
                                           Call("f10", "PPC_PsqLKnown_" + known, {R("r4"), C(w), C(5)}),
                                           Call("f10", "PPC_PsqL", {R("r4"), C(w), C(5)})));
                cases.push_back(Equivalent("known psq_st " + tag, setup, {},
                                           Call("", "PPC_PsqStKnown_" + known, {R("r4"), R("f1"), C(w), C(5)}),
                                           Call("", "PPC_PsqSt", {R("r4"), R("f1"), C(w), C(5)})));
            }
    // A scalar source beyond the single's range (2^129, f2 holding a double): every form
    // stores it with the exponent truncated, float and integer types alike.
    for (uint32_t type : {0u, 4u, 7u}) {
        const uint32_t value = gqr(type, 0);
        const std::string setup = memory + fmt::format(" ctx->gqr[5] = 0x{:08X}u; ctx->fpr[2].raw = 0x4800000000000000ull;", value);
        const std::string known = fmt::format("{:08X}", value);
        cases.push_back(Equivalent(fmt::format("psq_st of a double beyond the single's range, type {}", type), setup, {},
                                   Call("", "PPC_PsqStKnown_" + known, {R("r4"), R("f2"), C(0), C(5)}),
                                   Call("", "PPC_PsqSt", {R("r4"), R("f2"), C(0), C(5)})));
    }
    // Guarded forms with the guard true and false (the GQR then differs from the known
    // value), through the hoisted local and on the stack.
    const std::string setup = memory + " ctx->gqr[5] = 0x00050005u; Memory::Write64(0x80080010u, 0x4000000040400000ull);";
    for (const char* entry : {"00050005", "00070007"}) {
        const std::string guard = fmt::format("bool gqr_entry_5_{} = ctx->gqr[5] == 0x{}u;", entry, entry);
        for (bool hoisted : {false, true}) {
            const std::string tag = fmt::format("entry {} {}", entry, hoisted ? "hoisted" : "read");
            RunCase load = Equivalent("guarded psq_l " + tag, setup, {},
                                      Call("f10", fmt::format("PPC_PsqLKnownGuarded_{}", entry), {R("r4"), C(0), C(5)}),
                                      Call("f10", "PPC_PsqL", {R("r4"), C(0), C(5)}));
            RunCase store = Equivalent("guarded psq_st " + tag, setup, {},
                                       Call("", fmt::format("PPC_PsqStKnownGuarded_{}", entry), {R("r4"), R("f1"), C(0), C(5)}),
                                       Call("", "PPC_PsqSt", {R("r4"), R("f1"), C(0), C(5)}));
            for (RunCase* c : {&load, &store}) {
                c->Locals += " " + guard + " (void)gqr_entry_5_" + entry + ";";
                if (hoisted) c->HoistedGqrs = {5};
                cases.push_back(*c);
            }
        }
    }
    RunCase stackLoad = Equivalent("psq_l from the stack", setup, {Binary("sp", R("r1"), C(16), "add")},
                                   Call("f10", "PPC_PsqL", {R("sp"), C(0), C(5)}),
                                   Call("f10", "PPC_PsqL", {R("sp"), C(0), C(5)}));
    stackLoad.Locals += " uint32_t sp = 0;";
    cases.push_back(stackLoad);
    RunCase stackStore = Equivalent("psq_st to the stack", setup, {Binary("sp", R("r1"), C(16), "add")},
                                    Call("", "PPC_PsqStKnown_00050005", {R("sp"), R("f1"), C(0), C(5)}),
                                    Call("", "PPC_PsqSt", {R("sp"), R("f1"), C(0), C(5)}));
    stackStore.Locals += " uint32_t sp = 0;";
    // u16 elements, scale 0: 300.75 truncates to 300, -5.5 saturates to 0.
    stackStore.Check += " && Memory::Read32(0x80080010u) == 0x012C0000u";
    cases.push_back(stackStore);
    return cases;
}

}  // namespace recomp::test
