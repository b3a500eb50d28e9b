/*
 * Turns one function's IR into the text of a C++ source, together with the facts a caller needs
 * about it. Passes first rewrite the IR one after another, each taking the result of the one
 * before. Analyses of the final IR then fill the plans and tables that the body emitter reads
 * through pointers. The printed text is in turn wrapped with prototypes, an alias entry and a
 * registration line, and for a state-free function it is rewritten again as text. Order matters
 * throughout: IR positions hold only once the passes are done, and text offsets only until the
 * indentation is halved.
 */
#include "codegen/pipeline/CxxLinearCodeGenerator.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>

#include "analysis/GuestAbiContractAnalyzer.h"
#include "analysis/IrCfg.h"
#include "analysis/StackAddressFacts.h"
#include "codegen/body/FunctionBodyEmitter.h"
#include "codegen/calls/NonLocalReturns.h"
#include "codegen/emit/BlockEdges.h"
#include "codegen/emit/GeneratedIndentation.h"
#include "codegen/emit/GeneratedMarkers.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/gqr/GqrEntryGuards.h"
#include "codegen/gqr/HoistedGqrs.h"
#include "codegen/leaf/LeafRegisterCacheEligibility.h"
#include "codegen/leaf/LeafRegisterCacheRewrite.h"
#include "codegen/leaf/LeafRegisterCacheSelection.h"
#include "codegen/leaf/LeafStackFprSaveRestore.h"
#include "codegen/leaf/NonvolatileFprWriteMasks.h"
#include "codegen/memory/GpuFifoBurstPlan.h"
#include "analysis/KnownUIntConstants.h"
#include "codegen/memory/PointerChainLoads.h"
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "codegen/passes/DeadPureLocalTemps.h"
#include "codegen/passes/FctiwStackRoundTrip.h"
#include "codegen/passes/SignedCompareIdioms.h"
#include "codegen/passes/WordPairStackLoads.h"
#include "codegen/passes/DeferredCarryUpdates.h"
#include "codegen/passes/FlagElision.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/stack_slots/OverwrittenPsqStackLoads.h"
#include "codegen/statefree/StateFreeCalls.h"
#include "codegen/statefree/StateFreeVariantEmitter.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

// Folds only ASCII A to Z, so the result does not depend on the locale and other bytes pass
// through unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Callees named by a symbol of their own ("func_" and not only hexadecimal digits) need a
// prototype; calls by address and runtime helpers are declared by the runtime headers.
std::vector<std::string> CalleePrototypeNames(const IrFunction& function, std::string_view symbol) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            const auto* call = instruction->As<IrCall>();
            // A target that is empty or only whitespace names no callee, so there is nothing to
            // declare.
            if (call == nullptr || call->Target().find_first_not_of(" \t\r\n") == std::string::npos) continue;
            std::string name = CxxIdentifiers::FormatSymbol(call->Target());
            uint32_t address = 0;
            if (name.size() < 5 || Lower(name.substr(0, 5)) != "func_" || name == symbol ||
                GuestTargetParser::TryParseAddress(name, address))
                continue;
            // Names that differ only in case count as one, and the first spelling met is the one
            // declared.
            if (seen.insert(Lower(name)).second) names.push_back(std::move(name));
        }
    // Sorting makes the prototypes independent of the order of the calls. No two names compare
    // equal here, since the set above already dropped those that match without case, so the
    // unstable sort still gives one fixed order.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    return names;
}

// A body that never reaches the guest state (a bare return) still compiles warning-free.
void MarkContextUsed(std::string& body) {
    // Position 2 is just past the opening brace and its newline, so the statement becomes the
    // first of the body. The test is a plain text search: "ctx" inside a longer word also counts
    // as a use.
    if (body.find("ctx") == std::string::npos && body.starts_with("{\n")) body.insert(2, "    (void)ctx;\n");
}

// Register n becomes bit n: {14, 31} gives 0x80004000. The numbers have to lie in 0 to 31, because
// a wider shift of a 32-bit value is undefined.
uint32_t RegisterMask(const std::set<int32_t>& registers) {
    uint32_t mask = 0;
    for (int32_t n : registers) mask |= 1u << n;
    return mask;
}

// The map is static so that the reference stays valid after the return. Callers can then use one
// reference whether or not contracts were given.
const GuestAbiContractMap& EmptyContracts() {
    static const GuestAbiContractMap empty;
    return empty;
}

}  // namespace

CxxLinearCodeGenerator::CxxLinearCodeGenerator(std::shared_ptr<const IGuestFunctionAbiProvider> abiProvider)
    : abiProvider_(std::move(abiProvider)) {}

CxxEmissionResult CxxLinearCodeGenerator::EmitWithFacts(uint32_t entryPoint, const SsaResult& ssa,
                                                        const FunctionAbiClassification& classification,
                                                        const RepresentationEnvironment& givenRepresentations,
                                                        const CxxEmissionInputs& inputs) const {
    const GuestAbiContractMap& contracts = inputs.GuestAbiContracts != nullptr ? *inputs.GuestAbiContracts : EmptyContracts();
    // The clean-up passes record the representations of the temporaries they make.
    RepresentationEnvironment representations = givenRepresentations;

    // The passes work on this local function, and the caller's SSA result keeps its own.
    IrFunction f = ssa.Function;
    if (inputs.EnableStackSlotElision) {
        if (inputs.EnableLeafAbiSpillElision) f = LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore(f, representations);
        f = OverwrittenPsqStackLoads::ElideOverwrittenPsqStackLoads(f);
        f = WordPairStackLoads::ElideWordPairStackLoads(f, representations);
    }
    f = FctiwStackRoundTrip::ElideFctiwStackLowWordLoads(f, representations);
    f = DeadPureLocalTemps::ElideDeadPureLocalTemps(f);
    // The fold leaves the old carry computations in place, so it has to run before the flag
    // elision plan is made: only then can the plan drop the carries that the new compares leave
    // unread.
    if (inputs.EnableFlagElision) f = SignedCompareIdioms::FoldSignedCompares(f, representations);
    // Eligibility is judged before the GQR constants are applied below, and its answer, combined
    // with whether there are any such constants, sets the limits given to the memory range
    // lowering.
    const bool eligible = LeafRegisterCacheEligibility::FunctionEligibleForLeafRegisterCache(f);
    const bool leafWithGqr =
        eligible && inputs.GqrEntryConstantValues != nullptr && !inputs.GqrEntryConstantValues->empty();
    f = GqrConstantPropagation::Specialize(f, inputs.GqrEntryConstantValues, inputs.GqrCalleeWriteMasks,
                                           inputs.GqrConstantsRequireRuntimeGuard, false);
    if (inputs.EnableMemoryRangeLowering) f = GuestMemoryRangeLowering::Lower(f, leafWithGqr ? 2 : 8, true, !leafWithGqr);
    // Starts out with the current function and an empty second member, so the body inputs can
    // point at OnTableFallback even when flag elision is off. The object has to live until the
    // last emission because of that pointer.
    DeferredCarries deferredCarries{f, {}};
    if (inputs.EnableFlagElision) {
        deferredCarries = DeferredCarryUpdates::DeferCarryUpdates(f, contracts, representations);
        f = deferredCarries.Function;
    }

    // From here on the function is no longer rewritten. The contract, the CFG, the flag plan and
    // the suppression masks all describe this exact form, and the masks go by block label and
    // instruction position, so a pass added below this point would make them refer to the wrong
    // instructions.
    const GuestAbiContract contract = GuestAbiContractAnalyzer::Analyze(f, &contracts);
    const IrCfgPtr cfg = IrCfg::Build(f);
    const FlagElisionPlan plan = inputs.EnableFlagElision
                                     ? FlagElision::PlanFlagElision(f, *cfg, representations, contracts)
                                     : FlagElisionPlan{};
    const SuppressedInstructionMasks suppressed = FlagElision::BuildSuppressedInstructionMasks(f, plan);
    const std::string symbol = CxxIdentifiers::SanitizeIdentifier(classification.Name);
    // Keeps the written registers that the function does not itself preserve on its stack. With a
    // write mask of 0xC000 and a preserved mask of 0x8000, 0x4000 remains and the function does
    // not count as preserving; it does only when the result is 0.
    const uint32_t fprMask = NonvolatileFprWriteMasks::FunctionNonvolatileFprWriteMask(f) &
                             ~NonvolatileFprWriteMasks::LeafStackPreservedFprMask(f);
    const bool preserves = fprMask == 0;
    const StackAddressFacts stack = StackAddressFacts::Build(f);
    // Only a function that gets a state-free entry keeps its registers in a leaf cache: the
    // variant is derived from the cached text.
    const bool ownsLandingPads = inputs.LandingPads != nullptr && !inputs.LandingPads->empty();
    // Landing pads rule out the state-free form: such a function is emitted under a guarded
    // signature, with a guard appended after its body. Without the state-free form the leaf cache
    // below stays empty as well.
    const bool stateFree = inputs.EmitStateFreeLeafVariant && !ownsLandingPads;
    const LeafRegisterCache cache = stateFree
                                        ? LeafRegisterCacheSelection::CollectLeafRegisterCacheRegisters(f, &contracts)
                                        : LeafRegisterCache{};
    const LeafRegisterCacheInitializers initializers =
        cache.IsEmpty() ? LeafRegisterCacheInitializers{}
                        : LeafRegisterCacheSelection::BuildLeafRegisterCacheInitializers(f, *cfg, cache, &contracts);

    std::string code = "#include <cstdint>\n#include \"guest_abi/guest_abi.h\"\n\n";
    const std::vector<std::string> prototypes = CalleePrototypeNames(f, symbol);
    for (const std::string& name : prototypes) code += fmt::format("extern \"C\" void {}(CpuContext* ctx);\n", name);
    if (!prototypes.empty()) code += "\n";
    // Only the variants are needed for the declarations, so the call-site keys are dropped here;
    // the emitter gets the full map further down.
    std::vector<GuestStateFreeCallVariant> siteVariants;
    if (inputs.StateFreeCallSiteVariants != nullptr)
        for (const auto& [key, variant] : *inputs.StateFreeCallSiteVariants) siteVariants.push_back(variant);
    StateFreeCalls::AppendStateFreeCalleeDeclarations(code, contract, inputs.StateFreeAbiContracts,
                                                      inputs.StateFreeCallSymbols, siteVariants);

    const CxxLabelMap labels = FunctionBodyEmitter::BuildLabelMap(f);
    const NextBlockLabelMap next = BlockEdges::BuildNextBlockLabelMap(f);
    const KnownUIntConstants known = KnownUIntConstantBuilder::BuildKnownUIntConstants(f);
    const IgnoreCaseSet chained = PointerChainLoads::CollectChainedNames(f);
    const std::shared_ptr<const GpuFifoBurstPlan> fifo =
        GpuFifoStores::BuildGpuFifoBurstPlan(f, known, inputs.EnableGpuFifoBursts);
    std::set<uint32_t> directCalls, localLabels;

    // This holds mostly pointers to locals of this method and to the caller's inputs. Those locals
    // must stay in place until the last emission, which for a state-free function comes after the
    // alias and the registration line are written.
    FunctionBodyInputs body;
    body.Function = &f;
    body.Cfg = cfg.get();
    body.TableFallbackInstructions = &deferredCarries.OnTableFallback;
    body.Labels = &labels;
    body.FunctionSymbol = symbol;
    body.NonRegisterLocals = RegisterNames::CollectNonRegisterLocals(f);
    body.RangePointers = FunctionBodyEmitter::CollectRangePointers(f);
    body.GqrGuards = GqrEntryGuards::CollectGqrEntryGuards(f);
    body.FifoPlan = fifo.get();
    body.HoistedGqrIndices = HoistedGqrs::CollectHoistableGqrIndices(f, stack, !stateFree);
    body.GqrCalleeWriteMasks = inputs.GqrCalleeWriteMasks;
    body.Suppressed = &suppressed;
    body.NextBlocks = &next;
    body.Facts.Representations = &representations;
    body.Facts.AbiProvider = abiProvider_.get();
    body.Facts.KnownValues = &known;
    body.Facts.StackFacts = &stack;
    body.Facts.ChainedNames = &chained;
    body.Facts.GuestAbiContracts = &contracts;
    body.Facts.StateFreeContracts = inputs.StateFreeAbiContracts;
    body.Facts.StateFreeSymbols = inputs.StateFreeCallSymbols;
    body.Facts.StateFreeCallSiteVariants = inputs.StateFreeCallSiteVariants;
    // These two sets start empty and are copied into the result at the end. A body may be emitted
    // twice, and a set still holds each address once.
    body.DirectCallTargets = &directCalls;
    body.LocalLabelAddresses = &localLabels;
    body.FlagPlan = &plan;
    // One switch governs these three loop options and the range lowering done on the IR above.
    body.CountedLoopRanges = inputs.EnableMemoryRangeLowering;
    body.LoopInvariantLoads = inputs.EnableMemoryRangeLowering;
    body.LoopPointerSpans = inputs.EnableMemoryRangeLowering;

    const std::string signature = ownsLandingPads ? NonLocalReturns::GuardedBodySignature(symbol)
                                                  : CxxIdentifiers::FunctionDefinitionSignature(symbol);
    // The offset in the whole text at which the body begins; the 1 is the newline written after
    // the signature. With 100 characters so far and a signature of 40, the body starts at 141.
    // Anything added to the text between here and the body would make the offset wrong.
    const int32_t bodyStart = static_cast<int32_t>(code.size() + signature.size() + 1);
    code += signature + "\n";
    std::optional<RegisterResidency> residency =
        inputs.EnableRegisterResidency ? FunctionBodyEmitter::SolveResidency(body, entryPoint, bodyStart) : std::nullopt;
    // Points into the local optional, and is null when residency is off or the solver returned
    // nothing.
    RegisterResidency* const resident = residency ? &*residency : nullptr;
    // A state-free function's text is emitted against the context alone: its variants are
    // rewritten from it, and its ordinary entry gets a body of its own afterwards.
    std::string bodyText = FunctionBodyEmitter::EmitFunctionBody(body, stateFree ? nullptr : resident, bodyStart, false);
    // For a state-free function the mark goes on the fallback body instead, since here it would
    // add a mention of the context to the text the variants are derived from.
    if (!stateFree) MarkContextUsed(bodyText);
    code += bodyText;
    code += "\n";
    if (ownsLandingPads) code += "\n" + NonLocalReturns::LandingPadGuard(symbol, *inputs.LandingPads);

    // The address name is padded to eight uppercase hexadecimal digits: entry 0x3100 gives
    // func_00003100. A forwarder is written only when the symbol is not already that name, as it
    // would otherwise define the same function again.
    const std::string alias = fmt::format("func_{:08X}", entryPoint);
    if (Lower(symbol) != Lower(alias))
        code += fmt::format("\n{}\n{{\n    {}(ctx);\n}}\n", CxxIdentifiers::FunctionDefinitionSignature(alias), symbol);
    const std::string marker = GeneratedMarkers::GuestAbi(contract);
    code += fmt::format("\n// {}\n{}\n", marker, GeneratedMarkers::BaseRegistration(entryPoint, symbol, preserves, fprMask));

    CxxEmissionResult result;
    if (stateFree) {
        // The ordinary entry's body has to be taken before the leaf cache rewrites the text below,
        // or it would be the cached form. With residency it is emitted anew from the same inputs;
        // without, the body already in the text serves.
        std::optional<std::string> fallback =
            resident != nullptr ? FunctionBodyEmitter::EmitFunctionBody(body, resident, bodyStart, false)
                                : StateFreeVariantEmitter::ExtractFunctionBody(code, symbol);
        MarkContextUsed(*fallback);
        if (!cache.IsEmpty()) code = LeafRegisterCacheRewrite::ApplyLeafRegisterCache(code, symbol, cache, initializers);
        // Stays null when no contracts were given or none is listed for this entry point;
        // otherwise it points into the caller's map.
        const GuestAbiContract* planned = nullptr;
        if (inputs.StateFreeAbiContracts != nullptr)
            if (auto found = inputs.StateFreeAbiContracts->find(entryPoint); found != inputs.StateFreeAbiContracts->end())
                planned = &found->second;
        // Packs the register sets into masks: the GPRs and FPRs that the cache initializes, and
        // the GPRs it writes.
        StateFreeVariantEmitter::LeafCacheRegisters cached{RegisterMask(initializers.Gprs), RegisterMask(cache.WrittenGprs),
                                                           RegisterMask(initializers.Fprs)};
        const GuestAbiContract variantContract = StateFreeVariantEmitter::BuildStateFreeVariantContract(
            contract, cached, StateFreeCalls::HasBlankDestinationCall(f), planned);
        // A named empty vector lets the conditional below yield a reference in both cases, without
        // copying the caller's list.
        static const std::vector<GuestStateFreeCallVariant> kNoVariants;
        StateFreeVariantEmitter::StateFreeDefinitions definitions = StateFreeVariantEmitter::AppendStateFreeDefinitions(
            code, symbol, entryPoint, inputs.StateFreeCallSymbols, variantContract,
            inputs.StateFreeEntryVariants != nullptr ? *inputs.StateFreeEntryVariants : kNoVariants, fallback);
        // The returned text takes the place of the whole source so far, not just of the function's
        // body.
        code = std::move(definitions.Text);
        result.StateFree = std::move(definitions.Primary);
        result.StateFreeEntryVariants = std::move(definitions.EntryVariants);
    }

    // Versioning edits the finished text, so it follows the state-free definitions. The guards
    // were collected from the IR after its GQR constants had been specialized.
    if (GqrEntryGuards::CanVersionGuardedGqrFunction(f, body.GqrGuards))
        code = GqrEntryGuards::ApplyGuardedGqrFunctionVersioning(code, symbol, body.GqrGuards);

    // Halving comes last because the earlier steps work on full-width text: the inserted context
    // line is indented by four spaces, and the body offset counts unhalved characters.
    result.Code = GeneratedIndentation::Halve(code);
    result.GuestAbiContract = contract;
    result.GuestAbiMarker = marker;
    // The same symbol, flag and mask as in the registration line printed above; the two have to
    // agree.
    result.Registration = CxxBuildRegistrationFacts{symbol, preserves, fprMask};
    // Copying from the ordered sets gives ascending addresses without duplicates, so the result
    // does not depend on the order of emission.
    result.EmittedDirectCallTargets.assign(directCalls.begin(), directCalls.end());
    result.EmittedLocalLabelAddresses.assign(localLabels.begin(), localLabels.end());
    return result;
}

}  // namespace recomp
