// The two state-free phases of translate-recursive: which functions of the whole program
// get a context-free interface, and with which contracts and call-site specialisations.
// Both run on the driver's thread, one emission at a time, so the plan does not depend on
// the degree of parallelism.
#include <algorithm>
#include <exception>
#include <unordered_map>

#include <fmt/format.h>

#include "analysis/GuestStateLivenessAnalyzer.h"
#include "codegen/context/CxxEmissionResult.h"
#include "codegen/statefree/StateFreeCalls.h"
#include "core/IndexedParallel.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "driver/StartupState.h"
#include "driver/TranslateRecursiveRunner.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

// The registers of a state-free signature: callers declare it from the contract, the
// definition is written from what the emission found.
bool SameSignature(const GuestAbiContract& a, const GuestAbiContract& b) {
    // The four-iterator form of std::equal also compares lengths, and order counts: r3, r4 does
    // not match r4, r3, just as two parameter lists in a different order would not.
    const auto same = [](const std::vector<StateFreeRegister>& x, const std::vector<StateFreeRegister>& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const StateFreeRegister& l, const StateFreeRegister& r) {
            return l.Kind == r.Kind && l.Number == r.Number;
        });
    };
    return same(StateFreeCalls::StateFreeInputs(a), StateFreeCalls::StateFreeInputs(b)) &&
           same(StateFreeCalls::StateFreeOutputs(a), StateFreeCalls::StateFreeOutputs(b));
}

}  // namespace

// The callbacks capture this and read the runner's facts when called, so a graph must not outlive
// the runner and sees later changes to those facts.
StateFreePlanning::CallGraph TranslateRecursiveRunner::StateFreeCallGraph() const {
    StateFreePlanning::CallGraph graph;
    graph.Components = facts_.Components;
    // The explicit reference return type avoids copying the target list on each query; the shared
    // empty list gives the fallback something that outlives the call.
    graph.DirectCallTargets = [this](uint32_t address) -> const std::vector<uint32_t>& {
        auto found = facts_.LocalContracts.find(address);
        if (found == facts_.LocalContracts.end() || found->second.DirectCallTargets == nullptr)
            return *GuestAbiContract::EmptyTargets();
        return *found->second.DirectCallTargets;
    };
    graph.IsCommitted = [this](uint32_t address) { return run_.Committed.contains(address); };
    return graph;
}

// A function without a recorded callee output mask is planned with an empty one, whereas its
// ordinary contract must exist.
GuestAbiContract TranslateRecursiveRunner::PlannedStateFreeContract(uint32_t address) const {
    auto outputs = facts_.CalleeOutputMasks.find(address);
    return StateFreePlanning::PlannedStateFreeContract(
        facts_.Contracts->at(address), outputs == facts_.CalleeOutputMasks.end() ? GuestStateMask{} : outputs->second);
}

// Reads DirectlyCalled, so StateFreeSelection has to fill that set first. The set lookups come
// before the test that needs the canonical body, which spares that work for functions already
// ruled out.
bool TranslateRecursiveRunner::StateFreeEligible(uint32_t address) const {
    if (run_.Excluded && run_.Excluded->contains(address)) return false;
    // A call of a state-free variant would skip the guard that resumes at the landing pads.
    if (run_.LandingPadOwners.contains(address)) return false;
    auto local = facts_.LocalContracts.find(address);
    if (local == facts_.LocalContracts.end() || local->second.HasFullSynchronizationFence()) return false;
    if (!GuestStateLivenessAnalyzer::CanDeconstructWithoutContext(CanonicalFunction(address))) return false;
    // Compactness matters only for directly called functions, since they alone receive a
    // state-free symbol. Another member may pass without it and so does not keep its component
    // from being selected.
    return !facts_.DirectlyCalled.contains(address) || StateFreePlanning::IsCompact(PlannedStateFreeContract(address));
}

void TranslateRecursiveRunner::StateFreeSelection() {
    // Only targets committed to this run count; a call to any other address does not make it a
    // candidate.
    for (const auto& [address, contract] : facts_.LocalContracts)
        if (contract.DirectCallTargets != nullptr)
            for (uint32_t target : *contract.DirectCallTargets)
                if (run_.Committed.contains(target)) facts_.DirectlyCalled.insert(target);
    for (size_t i = 0; i < facts_.Components.size(); ++i)
        for (uint32_t member : facts_.Components[i]) facts_.ComponentOf[member] = static_cast<int32_t>(i);

    if (planStateFree_) {
        // Eligibility reads each function's whole body, and is pure: every member is asked on
        // the pool beforehand, and the selection finds the answer, or the failure, it would
        // have met asking itself.
        std::vector<uint32_t> members;
        for (const std::vector<uint32_t>& component : facts_.Components)
            members.insert(members.end(), component.begin(), component.end());
        // One char per member rather than vector<bool>, whose packed bits would make neighbouring
        // slots share memory and race between workers.
        std::vector<char> eligible(members.size(), 0);
        std::vector<std::exception_ptr> failures(members.size());
        IndexedParallel::For(static_cast<int32_t>(members.size()), settings_.Loop, [&](int32_t index) {
            const size_t i = static_cast<size_t>(index);
            // Catching here keeps the loop from stopping early. A failure is stored in its
            // member's slot and surfaces only if the selection really asks about that address.
            try {
                eligible[i] = StateFreeEligible(members[i]) ? 1 : 0;
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
        std::unordered_map<uint32_t, size_t> slotOf;
        slotOf.reserve(members.size());
        for (size_t i = 0; i < members.size(); ++i) slotOf.emplace(members[i], i);
        facts_.ClosedComponents =
            StateFreePlanning::SelectClosedComponents(StateFreeCallGraph(), [&](uint32_t address) {
                auto slot = slotOf.find(address);
                // An address outside the components has no prepared answer and is evaluated on the
                // spot.
                if (slot == slotOf.end()) return StateFreeEligible(address);
                if (failures[slot->second]) std::rethrow_exception(failures[slot->second]);
                return eligible[slot->second] != 0;
            });
    }
    // Without planning no component is selected here, yet the map is still published, so later
    // readers find an empty map rather than a null pointer.
    auto symbols = std::make_shared<StateFreeCallSymbolMap>();
    for (int32_t component : facts_.ClosedComponents)
        for (uint32_t member : facts_.Components[static_cast<size_t>(component)])
            if (facts_.DirectlyCalled.contains(member)) {
                facts_.StateFreeFunctions.insert(member);
                symbols->emplace(member, StateFreePlanning::StateFreeSymbol(run_.PlannedOutputs.at(member).Name));
            }
    facts_.StateFreeSymbols = std::move(symbols);
    state_.Out() << "[translator] Automatic state-free region ABI: "
                 << FormatCount(static_cast<int64_t>(facts_.StateFreeFunctions.size()))
                 << " directly called function(s) across "
                 << FormatCount(static_cast<int64_t>(facts_.ClosedComponents.size())) << " closed component(s).\n";
    LogPhase("state-free selection + leaf residency");
}

// Lowers the function once against the given contracts and merges what that emission found into
// the planned contract. The lowering must report state-free facts for this very address, otherwise
// the run fails.
GuestAbiContract TranslateRecursiveRunner::RefineStateFreeContract(
    uint32_t address, const std::shared_ptr<const GuestAbiContractMap>& stateFreeContracts) {
    std::optional<IrFunction> canonical = state_.IrStore().TryGet(address);
    if (!canonical)
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Missing canonical SSA for state-free ABI prepass at 0x{:08X}.", address));
    FunctionTranslationResult result = lowering_(address, *canonical, BuildEmissionOptions(address, stateFreeContracts));
    if (!result.Emission || !result.Emission->StateFree || result.Emission->StateFree->EntryPoint != address)
        Fail(ErrorKind::BrokenInvariant, fmt::format("Missing state-free ABI metadata for 0x{:08X}.", address));
    const GuestStateFreeEmissionFacts& emitted = *result.Emission->StateFree;
    // The unmerged contract is kept because StateFreeRefinement compares it with the converged one
    // afterwards.
    lastEmitted_[address] = emitted.Contract;
    GuestAbiContract refined = StateFreePlanning::RefinedStateFreeContract(PlannedStateFreeContract(address), emitted.Contract);
    // The emission's input mask replaces whatever the merge produced for GPR reads.
    refined.GprReadBeforeWriteMask = emitted.GprInputMask;
    return refined;
}

void TranslateRecursiveRunner::StateFreeRefinement() {
    // The emissions of this phase read the contracts as they stand; the members of the
    // component being refined are the only ones that change meanwhile.
    auto live = std::make_shared<GuestAbiContractMap>();
    // Two copies are kept: this map is the working set that ConvergeComponent updates, while live
    // is the view the emissions read. They have to be brought back in step before each emission.
    std::map<uint32_t, GuestAbiContract> contracts;
    // Every state-free function starts with its planned contract, so an emission finds an entry
    // even for a callee whose component has not been refined yet.
    for (uint32_t address : facts_.StateFreeFunctions) {
        contracts.emplace(address, PlannedStateFreeContract(address));
        live->emplace(address, contracts.at(address));
    }
    const StateFreePlanning::CallGraph graph = StateFreeCallGraph();
    for (int32_t component : StateFreePlanning::RefinementOrder(graph, facts_.ClosedComponents)) {
        std::vector<uint32_t> members;
        // A closed component can hold members that are not directly called; they have no
        // state-free interface to refine and are left out.
        for (uint32_t member : facts_.Components[static_cast<size_t>(component)])
            if (facts_.StateFreeFunctions.contains(member)) members.push_back(member);
        std::sort(members.begin(), members.end());
        if (members.empty()) continue;
        StateFreePlanning::ConvergeComponent(
            component, members,
            [&](uint32_t address) {
                // All members are copied, not just the one being refined, because functions that
                // call each other must see the newest contracts of their peers.
                for (uint32_t member : members) (*live)[member] = contracts.at(member);
                return RefineStateFreeContract(address, live);
            },
            contracts);
        // The refined contract keeps some outputs as planned that the emission may not have
        // found; callers would then declare another signature than the one defined. The
        // emission's own contract is what its next emission defines again.
        for (uint32_t member : members) {
            // If the converged contract returns r3 and r4 but the last emission returned only r3,
            // the emission's contract wins. The lookup relies on each member having been refined
            // at least once.
            if (!SameSignature(contracts.at(member), lastEmitted_.at(member)))
                contracts[member] = lastEmitted_.at(member);
            (*live)[member] = contracts.at(member);
        }
    }
    facts_.StateFreeContracts = live;

    // A separate copy lets the liveness analysis see the refined interfaces of callees while
    // facts_.Contracts keeps the ordinary ones, which the specialisation still needs.
    GuestAbiContractMap calleeView = *facts_.Contracts;
    for (const auto& [address, contract] : contracts) calleeView[address] = contract;
    int64_t variants = 0;
    SpecialiseStateFreeCallSites(calleeView, variants);
    if (!facts_.StateFreeFunctions.empty())
        state_.Out() << "[translator] Derived " << FormatCount(static_cast<int64_t>(facts_.StateFreeFunctions.size()))
                     << " state-free interfaces and " << FormatCount(variants)
                     << " compact call-site specialization(s) from liveness.\n";
    LogPhase("state-free refinement");
}

// Derives narrower variants of a state-free function from the outputs its call sites use, then
// maps each matching site to its variant. It needs the refined contracts in calleeView and adds
// the number of accepted variants to variantCount.
void TranslateRecursiveRunner::SpecialiseStateFreeCallSites(const GuestAbiContractMap& calleeView,
                                                            int64_t& variantCount) {
    // Target -> (caller, site), callers ascending and each caller's sites in its order.
    std::map<uint32_t, std::vector<std::pair<uint32_t, const GuestCallSiteStateContract*>>> byTarget;
    // The stored pointers refer into facts_.Liveness, so that map must stay unchanged until the
    // sites have been assigned below.
    for (const auto& [caller, liveness] : facts_.Liveness)
        for (const GuestCallSiteStateContract& site : liveness.DirectCalls)
            if (facts_.StateFreeFunctions.contains(site.Target)) byTarget[site.Target].emplace_back(caller, &site);

    std::map<uint32_t, std::shared_ptr<StateFreeCallSiteVariantMap>> siteMaps;
    for (const auto& [target, sites] : byTarget) {
        std::vector<GuestCallSiteStateContract> list;
        for (const auto& [caller, site] : sites) list.push_back(*site);
        const IrFunction function = CanonicalFunction(target);
        const GuestAbiContract& stateFree = calleeView.at(target);
        const bool blankCall = StateFreeCalls::HasBlankDestinationCall(function);
        std::map<std::string, GuestStateFreeCallVariant> byMask;
        StateFreeCallVariantList entryVariants;
        int32_t n = 0;
        for (const GuestStateMask& mask : StateFreePlanning::RankCallSiteMasks(list)) {
            // The mask stands for the state wanted after the call. Analysing the body with it
            // shows what must be live on entry, from which the variant's contract is derived.
            const GuestStateLivenessResult liveness = GuestStateLivenessAnalyzer::Analyze(function, calleeView, mask);
            auto entry = liveness.BlockLiveIn.find(function.EntryLabel());
            const GuestStateMask liveIn = entry == liveness.BlockLiveIn.end() ? GuestStateMask{} : entry->second;
            GuestAbiContract derived = StateFreePlanning::DeriveCallSiteContract(facts_.Contracts->at(target), stateFree,
                                                                                 liveIn, mask, blankCall);
            // A rejected mask uses up no number: if the second of three masks is turned down, the
            // other two become _v0 and _v1.
            if (!StateFreePlanning::AcceptsSpecialisation(derived, stateFree, facts_.IrSizes.at(target))) continue;
            GuestStateFreeCallVariant variant{target, fmt::format("{}_v{}", facts_.StateFreeSymbols->at(target), n++),
                                              std::move(derived)};
            // The list takes a copy because the variant is moved into byMask next, where the call
            // sites look it up by mask.
            entryVariants.push_back(variant);
            byMask.emplace(StateFreePlanning::StateMaskSortKey(mask), std::move(variant));
        }
        if (entryVariants.empty()) continue;
        variantCount += static_cast<int64_t>(entryVariants.size());
        // The order is textual, not numeric: with eleven variants, _v10 comes before _v2.
        std::sort(entryVariants.begin(), entryVariants.end(),
                  [](const GuestStateFreeCallVariant& a, const GuestStateFreeCallVariant& b) { return a.Symbol < b.Symbol; });
        facts_.EntryVariants[target] = std::make_shared<const StateFreeCallVariantList>(std::move(entryVariants));
        for (const auto& [caller, site] : sites) {
            // A site whose mask was rejected finds nothing and gets no entry in the site map.
            auto variant = byMask.find(StateFreePlanning::StateMaskSortKey(site->Outputs));
            if (variant == byMask.end()) continue;
            // The map is created at a caller's first match, so callers without a specialised site
            // do not receive an empty one.
            std::shared_ptr<StateFreeCallSiteVariantMap>& map = siteMaps[caller];
            if (!map) map = std::make_shared<StateFreeCallSiteVariantMap>();
            // The ordinal belongs to the key because one block may call the same target more than
            // once, with different outputs in use after each call.
            map->insert_or_assign(GuestStateFreeCallSiteKey{site->BlockLabel, target, site->CallOrdinal}, variant->second);
        }
    }
    // One caller's map can gather sites from several targets, so the maps are published only after
    // the loop over all targets is done.
    for (auto& [caller, map] : siteMaps) facts_.CallSiteVariants[caller] = std::move(map);
}

}  // namespace recomp
