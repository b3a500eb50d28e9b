/*
 * Turns call and indirect jump instructions into C++ text appended to `out`, keeping registers
 * held in locals consistent with the guest context around each call. EmitCall sorts a target by
 * its spelling into a guest address, a guest symbol or a runtime helper, and tries the cheaper
 * forms before the general one. The general forms share one order: flush the locals the callee may
 * read, write the call, reload what it may have changed, and for guest calls append the return
 * check. The current residency comes from EmissionContext rather than a parameter, so the same
 * call can produce different text depending on it.
 */
#include "codegen/calls/CallEmitter.h"

#include <algorithm>

#include <fmt/format.h>

#include "analysis/GuestHelperEffectCatalog.h"
#include "analysis/PpcFloatCallSemantics.h"
#include "codegen/calls/InlineHelperCalls.h"
#include "codegen/calls/NonLocalReturns.h"
#include "codegen/calls/StateFreeResidentCalls.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/expr/CxxExpressions.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/memory/MemoryAccessEmitter.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "codegen/registers/ResidencyBoundarySync.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestDirectCallText.h"
#include "native/GuestFunctionAbiInference.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp {

namespace {

using E = CxxExpressions;
using F = FloatValueExpressions;
using Sync = ResidencyBoundarySync;

// Evaluated only once a target has proved to be neither a guest address nor a guest symbol, so
// guest calls can be emitted without stack facts.
const StackAddressFacts& RequireStack(const FunctionEmissionFacts& facts) {
    if (facts.StackFacts == nullptr) Fail(ErrorKind::BrokenInvariant, "Instruction emission needs stack address facts.");
    return *facts.StackFacts;
}

// Both pointers refer to entries of the maps in FunctionEmissionFacts and own nothing, so a plan
// must not outlive those facts or a change to the maps.
struct StateFreePlan {
    const std::string* Symbol = nullptr;
    const GuestAbiContract* Contract = nullptr;
    bool Used() const { return Symbol != nullptr && Contract != nullptr && StateFreeCalls::IsStateFreeCallSafe(*Contract); }
};

// A variant made for this very call site, keyed by block label, target and ordinal, wins over the
// function-wide entries and supplies symbol and contract together. Otherwise the two are looked up
// separately, and if either is absent Used() is false and the ordinary call is written.
StateFreePlan PlanStateFree(const InstructionSite& site, uint32_t target, const FunctionEmissionFacts& facts) {
    StateFreePlan plan;
    if (facts.StateFreeCallSiteVariants != nullptr) {
        auto found = facts.StateFreeCallSiteVariants->find(
            GuestStateFreeCallSiteKey{std::string(site.BlockLabel), target, site.CallOrdinal});
        if (found != facts.StateFreeCallSiteVariants->end()) {
            plan.Symbol = &found->second.Symbol;
            plan.Contract = &found->second.Contract;
            return plan;
        }
    }
    if (facts.StateFreeSymbols != nullptr)
        if (auto found = facts.StateFreeSymbols->find(target); found != facts.StateFreeSymbols->end())
            plan.Symbol = &found->second;
    if (facts.StateFreeContracts != nullptr)
        if (auto found = facts.StateFreeContracts->find(target); found != facts.StateFreeContracts->end())
            plan.Contract = &found->second;
    return plan;
}

// The call through a state-free variant when the runtime allows it, the ordinary entry
// otherwise; every register is in the context here.
void EmitPlainStateFreeCall(const InstructionSite& site, uint32_t target, const StateFreePlan& plan, std::string& out,
                            std::string_view pad, const FunctionEmissionFacts& facts) {
    auto line = std::back_inserter(out);
    fmt::format_to(line, "{}if ({}) {{\n", pad,
                   StateFreeCalls::StateFreeAvailabilityCondition(target, facts.StateFreeContracts, facts.StateFreeSymbols));
    const std::string arguments = StateFreeCalls::StateFreeCallArguments(*plan.Contract, site.FallthroughLinkValue);
    if (!StateFreeCalls::StateFreeHasOutputs(*plan.Contract)) {
        fmt::format_to(line, "{}    {}({});\n", pad, *plan.Symbol, arguments);
    } else {
        // The name joins the target with the current length of `out` plus BodyOffset. Since `out`
        // grows with each call written, repeated calls of one target get different names: target
        // 0x82001000 at length 0x1F0 with BodyOffset 0x10 gives state_free_result_82001000_200.
        const std::string result = fmt::format("state_free_result_{:08X}_{:X}", target,
                                               static_cast<int64_t>(out.size()) + site.BodyOffset);
        fmt::format_to(line, "{}    const auto {} = {}({});\n", pad, result, *plan.Symbol, arguments);
        StateFreeCalls::AppendStateFreeResultStores(out, fmt::format("{}    ", pad), target, *plan.Contract, result);
    }
    fmt::format_to(line, "{}}} else {{\n", pad);
    // Only this arm names the ordinary entry, so the target is recorded here and not for the
    // state-free arm.
    EmissionContext::RecordEmittedDirectCallTarget(target);
    fmt::format_to(line, "{}    {};\n", pad, GuestDirectCallText{target});
    fmt::format_to(line, "{}}}\n", pad);
}

// Tries three forms in order. An inline thunk and a resident state-free call each return early, so
// the flush, reload and return check below are not added to them; the resident form is handed the
// checked return address instead. What remains is a plain state-free call without residency, or an
// ordinary direct call.
void EmitGuestAddressCall(const InstructionSite& site, uint32_t target, std::string& out, std::string_view pad,
                          const FunctionEmissionFacts& facts) {
    if (InlineGuestThunks::TryEmitInlineGuestThunk(target, out, pad, site.FrameBaseProven)) return;
    const StateFreePlan plan = PlanStateFree(site, target, facts);
    const bool stateFree = plan.Used();
    if (stateFree && EmissionContext::Residency() != nullptr) {
        StateFreeResidentCalls::EmitResidentStateFreeCall(out, pad, site.BodyOffset, target, *plan.Symbol, *plan.Contract,
                                                          site.FallthroughLinkValue, site.CheckedReturnAddress,
                                                          facts.StateFreeContracts, facts.StateFreeSymbols);
        return;
    }
    // One sync serves both the flush and the reload, so the two sides of the call agree on the
    // registers involved. For an ordinary call it is resolved from the target and the known ABI
    // contracts.
    const Sync sync = stateFree ? Sync::Full : Sync::ResolveDirectCallBoundarySync(target, facts.GuestAbiContracts);
    CurrentResidency::AppendFlush(out, pad, sync);
    if (stateFree) {
        EmitPlainStateFreeCall(site, target, plan, out, pad, facts);
    } else {
        EmissionContext::RecordEmittedDirectCallTarget(target);
        fmt::format_to(std::back_inserter(out), "{}{};\n", pad, GuestDirectCallText{target});
    }
    CurrentResidency::AppendReload(out, pad, sync);
    NonLocalReturns::AppendReturnCheck(out, pad, site.CheckedReturnAddress);
}

// A symbol gives no address by which to find a contract, so the flush and the reload are called
// without a narrowed sync.
void EmitGuestSymbolCall(const InstructionSite& site, const IrCall& call, std::string& out, std::string_view pad) {
    CurrentResidency::AppendFlush(out, pad);
    fmt::format_to(std::back_inserter(out), "{}{}(ctx);\n", pad, CxxIdentifiers::FormatSymbol(call.Target()));
    CurrentResidency::AppendReload(out, pad);
    NonLocalReturns::AppendReturnCheck(out, pad, site.CheckedReturnAddress);
}

// The text of one argument of an ordinary helper call. A paired consumer gets its float
// operands as whole registers, a scalar consumer their ps0 as doubles; the other
// arguments (a compare's field, an address, W and I) keep their plain value, which the
// helper's integer parameters expect. The estimates read their operand as a double:
// narrowing a double operand to a single first would lose its range and its signalling
// NaN, as the callee ABI inference knows.
std::string HelperArgument(std::string_view target, const IrValue& value, const RepresentationEnvironment* representations) {
    // The representations decide whether the value is a float when they are available; without
    // them the value itself has to tell. The order of the tests below matters, since the first
    // matching target class fixes the form of the argument.
    const bool isFloat = representations != nullptr ? RegisterNames::IsFloatValue(value, *representations)
                                                     : MemoryAccessEmitter::IsFloatSource(value);
    if (isFloat && GuestFunctionAbiInference::IsScalarHelperConsumer(target))
        return F::ToScalarFloatExpression(value);
    if (isFloat && EqualsIgnoreCase(target, "PPC_PsqSt")) return F::ToStoredPairedExpression(value);
    if (isFloat && PpcFloatCallSemantics::IsPairedConsumerTarget(target))
        return F::ToPairedFloatExpression(value, false);
    // Unlike the tests above, this one does not ask isFloat: for these targets each argument that
    // gets here takes the scalar form.
    if (PpcFloatCallSemantics::IsSinglePrecisionConsumerTarget(target) ||
        PpcFloatCallSemantics::IsScalarFloatConsumerTarget(target))
        return F::ToScalarFloatExpression(value);
    return E::ToExpression(value);
}

}  // namespace

void CallEmitter::EmitOrdinaryHelperCall(const IrCall& call, std::string& out, std::string_view pad,
                                         const FunctionEmissionFacts& facts) {
    std::vector<std::string> arguments;
    for (const IrValue& value : *call.Arguments())
        arguments.push_back(HelperArgument(call.Target(), value, facts.Representations));
    std::optional<Sync> sync;
    if (EmissionContext::Residency() != nullptr) {
        // The helper's analyzed effects decide what crosses between locals and context. An empty
        // sync writes neither flush nor reload, so such a helper costs just its call.
        sync = Sync::FromHelperEffect(GuestHelperEffectCatalog::Analyze(call));
        if (!sync->IsEmpty()) CurrentResidency::AppendFlush(out, pad, *sync);
    }
    const std::string text =
        fmt::format("{}({})", CxxIdentifiers::FormatSymbol(call.Target()), fmt::join(arguments, ", "));
    auto line = std::back_inserter(out);
    if (IsBlank(call.Destination())) fmt::format_to(line, "{}{};\n", pad, text);
    else if (PpcFloatCallSemantics::IsPairedProducerTarget(call.Target()))
        fmt::format_to(line, "{}{}\n", pad, F::PairedAssignment(call.Destination(), text));
    else fmt::format_to(line, "{}{} = {};\n", pad, E::ToDestination(call.Destination()), text);
    // The destination has just received the helper's result, which the context does not hold.
    // Reloading it would overwrite that result with the older context value, so it is left out.
    if (sync && !sync->IsEmpty())
        CurrentResidency::AppendReload(out, pad, Sync::ExcludeDestinationFromReload(*sync, call.Destination()));
}

void CallEmitter::EmitCall(const InstructionSite& site, const IrCall& call, std::string& out, std::string_view pad,
                           const FunctionEmissionFacts& facts) {
    // The order of the tests is the dispatch rule. TryEmitInlinePpc has already written its text
    // when it returns true, so the ordinary helper call must follow only on false.
    uint32_t address = 0;
    if (CxxIdentifiers::TryParseAddress(call.Target(), address))
        EmitGuestAddressCall(site, address, out, pad, facts);
    else if (CxxIdentifiers::IsGuestCallTarget(call.Target()))
        EmitGuestSymbolCall(site, call, out, pad);
    else if (!InlineHelperCalls::TryEmitInlinePpc(call, out, pad, RequireStack(facts)))
        EmitOrdinaryHelperCall(call, out, pad, facts);
}

void CallEmitter::EmitIndirectCall(const InstructionSite& site, const IrIndirectCall& call, std::string& out,
                                   std::string_view pad, const FunctionEmissionFacts&) {
    const std::string target = E::ToExpression(call.Target());
    RegisterResidency* residency = EmissionContext::Residency();
    if (residency == nullptr) {
        CurrentResidency::AppendFlush(out, pad);
        fmt::format_to(std::back_inserter(out), "{}InvokeIndirectCpu({}, ctx);\n", pad, target);
        CurrentResidency::AppendReload(out, pad);
    } else {
        // Most targets of a function pointer (a table of small integer functions, a
        // comparison callback) touch only the volatile GPRs: those and CR, CTR and XER go to
        // the context; the rest stays in its locals unless the target's registration says
        // otherwise, and then it is synced as for any unknown callee.
        constexpr uint32_t kVolatileGprs = 0x00003FFFu;  // r0 to r13, r1, r2 and r13 as they are
        const Sync narrow{kVolatileGprs, 0, true, true, kVolatileGprs, 0, true, true, true, true};
        const std::string inner = fmt::format("{}    ", pad);
        auto line = std::back_inserter(out);
        // This flush stands before the emitted condition because the call happens inside that
        // condition. Both arms therefore start with these registers already in the context, and
        // the alternatives are opened only after it.
        CurrentResidency::AppendFlush(out, pad, narrow);
        residency->BeginAlternatives();
        fmt::format_to(line, "{}if (InvokeIndirectVolatileGprs({}, ctx)) {{\n", pad, target);
        CurrentResidency::AppendReload(out, inner, narrow);
        fmt::format_to(line, "{}}} else {{\n", pad);
        // The arms are written one after the other but only one of them runs, so the residency is
        // told where the second begins; what the first arm's reload established does not hold
        // there.
        residency->NextAlternative();
        // The else arm makes the call itself, so the condition must yield false only when the
        // target has not run. The registers left in locals by the narrow flush must reach the
        // context before this call.
        CurrentResidency::AppendFlush(out, inner);
        fmt::format_to(line, "{}InvokeIndirectCpu({}, ctx);\n", inner, target);
        CurrentResidency::AppendReload(out, inner);
        residency->EndAlternatives();
        fmt::format_to(line, "{}}}\n", pad);
    }
    NonLocalReturns::AppendReturnCheck(out, pad, site.CheckedReturnAddress);
}

// Control does not come back to this function's body after the jump, so there is an exit flush but
// no reload and no return check. The emitted return keeps the generated function from running on
// into the text that follows.
void CallEmitter::EmitIndirectJump(const InstructionSite&, const IrIndirectJump& jump, std::string& out,
                                   std::string_view pad, const FunctionEmissionFacts&) {
    const std::string target = E::ToExpression(jump.Target());
    CurrentResidency::AppendExitFlush(out, pad);
    fmt::format_to(std::back_inserter(out), "{}InvokeIndirectJump({}, ctx);\n", pad, target);
    fmt::format_to(std::back_inserter(out), "{}return;\n", pad);
}

}  // namespace recomp
