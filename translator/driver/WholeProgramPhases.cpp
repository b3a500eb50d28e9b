// The whole-program phases of translate-recursive and its emission wave: everything that
// needs every committed function at once.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "analysis/GuestAbiContractAnalyzer.h"
#include "analysis/GuestAbiInterproceduralAnalyzer.h"
#include "codegen/context/CxxEmissionResult.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "driver/StartupState.h"
#include "driver/TranslateRecursiveRunner.h"
#include "ir/IrInstructions.h"
#include "native/RuntimeNativeGuestEffectAnalyzer.h"
#include "output/FileOutput.h"
#include "output/TranslationSourceBundle.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// Counts over all blocks. The result serves as the cost that orders the emission wave, taken from
// the canonical function, and as the metadata's instruction count, taken from the lowered one, so
// the two numbers may differ for one address.
int32_t CountInstructions(const IrFunction& function) {
    int32_t count = 0;
    for (const IrBasicBlock& block : *function.Blocks()) count += static_cast<int32_t>(block.Instructions()->size());
    return count;
}

// Counts the IrUndefined instructions, which the metadata later reports in total as unsupported
// instructions.
int32_t CountUndefined(const IrFunction& function) {
    int32_t count = 0;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions()) count += instruction->Is<IrUndefined>() ? 1 : 0;
    return count;
}

// `what` is the middle of the sentence, so both phases that look up canonical IR share one
// wording, as in "Missing canonical SSA while building ABI contract for" followed by the address.
std::string MissingCanonical(std::string_view what, uint32_t address) {
    return fmt::format("Missing canonical SSA {} {}.", what, FormatAddress(address));
}

// A manual-reset event: the bundle writer waits on it for the next ready slot.
class ResettableEvent {
public:
    // The flag changes under the mutex, so a waiter that has just tested it and is about to sleep
    // cannot miss the notification. Notifying after the unlock lets a woken thread take the mutex
    // at once.
    void Set() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        condition_.notify_all();
    }
    // Wipes out any earlier Set, so the caller must test its own condition again between Reset and
    // Wait. Otherwise a signal that arrived just before the Reset would be lost.
    void Reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }
    // Returns at once while the flag is up and leaves it up. The predicate also sends spurious
    // wake-ups back to sleep.
    void Wait() {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return signalled_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool signalled_ = false;
};

// Both paths are made absolute and normalised first, because lexically_relative compares path
// elements as text and never asks the file system. For example, "/out/a/../b/f.cpp" against "/out"
// gives "b/f.cpp". Backslashes become slashes so that the stored text has the same form on every
// host.
std::string RelativeSlashPath(const std::string& path, const std::string& base) {
    std::string relative = fs::absolute(path).lexically_normal().lexically_relative(fs::absolute(base).lexically_normal()).string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
}

}  // namespace

// Hides the two IR modes from the analyses: bounded mode goes through the dictionary over the IR
// store, buffered mode through the functions kept in memory. It works only after the canonical
// decode phase has filled one of them; `at` throws for an address that was not buffered.
IrFunction TranslateRecursiveRunner::CanonicalFunction(uint32_t address) const {
    if (facts_.BoundedFunctions) return (*facts_.BoundedFunctions)[address];
    return facts_.BufferedFunctions.at(address);
}

// ---- GQR interprocedural x2 ----

void TranslateRecursiveRunner::GqrInterprocedural() {
    std::ostream& out = state_.Out();
    out << "[translator] Computing interprocedural GQR constants and callee write summaries...\n";
    std::vector<uint32_t> unreachedMap;
    // Functions the map lists but the walk never reached have no caller that the walk saw, so they
    // are handed to the root selection along with the start address.
    if (const std::shared_ptr<const FunctionMap>& map = state_.Map())
        for (uint32_t address : map->Addresses())
            if (!run_.ReachedByWalk.contains(address)) unreachedMap.push_back(address);
    facts_.GqrRoots = GqrInterproceduralAnalysis::SelectUnknownEntryRoots(run_.GqrSummaries, {settings_.Start}, unreachedMap);
    // A callback or any function whose address is taken (by code, or by a word of data: a
    // vtable, a table of callbacks) can be entered with whatever the GQRs hold at the
    // indirect call, so its direct callers alone cannot fix its entry state.
    for (const auto& [caller, callbacks] : run_.CallbackTargets)
        for (uint32_t target : callbacks)
            if (run_.GqrSummaries.contains(target)) facts_.GqrRoots.insert(target);
    if (const std::shared_ptr<const ProgramImage> image = state_.Image())
        for (uint32_t address : image->CodeAddressesInData())
            if (run_.GqrSummaries.contains(address)) facts_.GqrRoots.insert(address);
    // The first analysis starts from every function that may be entered in an unknown state, so
    // its entry constants can be used without a check at run time. All roots must be in the set
    // before this call.
    facts_.FirstGqr = GqrInterproceduralAnalysis::Analyze(
        run_.GqrSummaries, std::vector<uint32_t>(facts_.GqrRoots.begin(), facts_.GqrRoots.end()));

    // The second analysis looks at direct calls alone. Say the start function A calls B directly
    // and B also sits in a callback table: B is a root of the first analysis but not of the
    // second, where A's call alone fixes its entry state. What is found that way does not cover an
    // indirect entry, hence the runtime guard on such constants.
    for (const auto& [address, summary] : run_.GqrSummaries)
        for (uint32_t target : summary->DirectCallTargets)
            if (run_.GqrSummaries.contains(target)) facts_.DirectCallTargets.insert(target);
    std::vector<uint32_t> secondRoots;
    // Functions without a direct caller have nobody to supply an entry state, so they are roots.
    // The start address is one even if something calls it.
    for (const auto& [address, summary] : run_.GqrSummaries)
        if (!facts_.DirectCallTargets.contains(address) || address == settings_.Start) secondRoots.push_back(address);
    // The loop above sees only addresses with a summary, so a start address without one is added
    // here. The two cases exclude each other, and it is listed once.
    if (!run_.GqrSummaries.contains(settings_.Start)) secondRoots.push_back(settings_.Start);
    facts_.SecondGqr = GqrInterproceduralAnalysis::Analyze(run_.GqrSummaries, secondRoots);

    // `guarded` uses the same comparison as SelectGqrConstants, so the logged number matches the
    // choice made at emission. With 1 constant from the first analysis and 3 from the second the
    // function counts; with 2 and 2 it does not.
    int64_t constants = 0, withConstants = 0, guarded = 0;
    for (const auto& [address, first] : *facts_.FirstGqr.EntryConstants) {
        size_t count = first ? first->size() : 0;
        constants += static_cast<int64_t>(count);
        withConstants += count > 0 ? 1 : 0;
        auto second = facts_.SecondGqr.EntryConstants->find(address);
        size_t secondCount =
            second != facts_.SecondGqr.EntryConstants->end() && second->second ? second->second->size() : 0;
        guarded += secondCount > count ? 1 : 0;
    }
    out << "[translator] Proven GQR entry constants: " << FormatCount(constants) << " across "
        << FormatCount(withConstants) << " function(s); reachable functions: "
        << FormatCount(static_cast<int64_t>(facts_.FirstGqr.ReachableFunctions->size())) << ".\n";
    out << "[translator] Runtime-guarded direct-call GQR contexts: " << FormatCount(guarded) << " function(s).\n";
    // The callee write masks come from the first analysis, even for functions that later take
    // their entry constants from the second.
    gqrWriteMasks_ = facts_.FirstGqr.WriteMasks;
    LogPhase("GQR interprocedural x2");
}

// ---- canonical decode + local contracts ----

void TranslateRecursiveRunner::CanonicalDecodeAndLocalContracts() {
    // Fixes the order that the later phases share: position i in their result vectors, the bundle
    // slots and the metadata entries means EmissionOrder[i]. Nothing may reorder or extend it
    // after this phase.
    for (const auto& [address, summary] : run_.GqrSummaries) facts_.EmissionOrder.push_back(address);
    const std::vector<uint32_t>& order = facts_.EmissionOrder;
    if (settings_.BoundedIr) facts_.BoundedFunctions.emplace(state_.SharedIrStore(), order);
    state_.Out() << "[translator] Canonical IR mode: " << (settings_.BoundedIr ? "bounded" : "buffered") << ".\n";

    // Empty in bounded mode, so it may be indexed only where the mode has been tested. The same
    // holds for `prepared`.
    std::vector<std::optional<IrFunction>> functions(settings_.BoundedIr ? 0 : order.size());
    // Buffered mode keeps what the local contracts are computed from for the interprocedural
    // rounds; bounded mode holds nothing between the phases.
    std::vector<GuestAbiContractAnalyzer::Prepared> prepared(settings_.BoundedIr ? 0 : order.size());
    // Each worker writes only the slot of its own index, so the loop needs no lock. The shared
    // maps are filled afterwards on one thread.
    std::vector<GuestAbiContract> contracts(order.size());
    std::vector<int32_t> sizes(order.size());
    IndexedParallel::For(static_cast<int32_t>(order.size()), settings_.Loop, [&](int32_t i) {
        const uint32_t address = order[static_cast<size_t>(i)];
        std::optional<IrFunction> function = state_.IrStore().TryGet(address);
        // The order was built from the summaries, and each of them must have its function in the
        // IR store. A gap stops the run here, since later phases would otherwise work with a
        // contract that describes nothing.
        if (!function) Fail(ErrorKind::BrokenInvariant, MissingCanonical("while building ABI contract for", address));
        if (settings_.BoundedIr) {
            contracts[static_cast<size_t>(i)] = GuestAbiContractAnalyzer::Analyze(*function);
        } else {
            prepared[static_cast<size_t>(i)] = GuestAbiContractAnalyzer::Prepare(*function);
            contracts[static_cast<size_t>(i)] = GuestAbiContractAnalyzer::Analyze(prepared[static_cast<size_t>(i)]);
        }
        sizes[static_cast<size_t>(i)] = CountInstructions(*function);
        if (!settings_.BoundedIr) functions[static_cast<size_t>(i)] = std::move(function);
    });
    // The loop fails on a missing function, so each buffered optional holds a value by now. IR and
    // preparations are moved out of their slots to avoid a second copy of the whole program.
    for (size_t i = 0; i < order.size(); ++i) {
        if (!settings_.BoundedIr) facts_.BufferedFunctions.emplace(order[i], std::move(*functions[i]));
        facts_.LocalContracts.emplace(order[i], contracts[i]);
        if (!settings_.BoundedIr) facts_.PreparedFunctions.emplace(order[i], std::move(prepared[i]));
        facts_.IrSizes.emplace(order[i], sizes[i]);
    }
    LogPhase("canonical decode + local contracts");
}

// ---- interprocedural guest ABI ----

std::set<uint32_t> TranslateRecursiveRunner::UnknownDirectCallees(const GuestAbiContractMap& localContracts,
                                                                  const GuestAbiContractMap& knownContracts) {
    // A target is unknown only when neither map describes it. If A calls B, C and D, with B
    // translated and C known as native, only D is returned, and only once however many functions
    // call it.
    std::set<uint32_t> unknown;
    for (const auto& [address, contract] : localContracts)
        for (uint32_t target : *contract.DirectCallTargets)
            if (!localContracts.contains(target) && !knownContracts.contains(target)) unknown.insert(target);
    return unknown;
}

// Turns the local contracts into the final table for liveness and emission. Contracts of native
// functions and of unknown callees go in as given facts, the analysis works out the translated
// functions against them, and the three groups are then merged.
void TranslateRecursiveRunner::InterproceduralGuestAbi() {
    std::shared_ptr<const RuntimeNativeGuestEffectSet> effects = state_.GuestEffects();
    GuestAbiContractMap known(effects->Contracts->begin(), effects->Contracts->end());
    // The analyses read a callee without a contract as touching only its arguments, which
    // is sound only when every callee is described. One that is neither translated nor
    // native (a map entry that did not translate, say) may do anything: it gets the
    // contract of a call that needs the complete context.
    facts_.UnknownDirectCallees = UnknownDirectCallees(facts_.LocalContracts, known);
    const GuestAbiContract complete = RuntimeNativeGuestEffectAnalyzer::CompleteContextContract(kNoBoundaryFlags);
    for (uint32_t target : facts_.UnknownDirectCallees) known.emplace(target, complete);

    // Both modes hand over the local contracts of the previous phase, buffered mode also
    // what they were computed from: the analysis would only compute the same pure results
    // again. Bounded mode holds no function's IR or preparation through the rounds, which
    // decode each function whenever they evaluate it.
    GuestAbiInterproceduralResult result;
    if (settings_.BoundedIr)
        result = GuestAbiInterproceduralAnalyzer::Analyze(GuestFunctionSource::FromDictionary(*facts_.BoundedFunctions),
                                                          &known, false, settings_.Loop.MaxDegreeOfParallelism,
                                                          &facts_.LocalContracts);
    else
        result = GuestAbiInterproceduralAnalyzer::Analyze(GuestFunctionSource::FromMap(facts_.BufferedFunctions), &known,
                                                          true, settings_.Loop.MaxDegreeOfParallelism,
                                                          &facts_.LocalContracts, &facts_.PreparedFunctions);
    // The preparations served the rounds above; dropping them here frees their memory before the
    // following phases.
    facts_.PreparedFunctions.clear();
    auto contracts = std::make_shared<GuestAbiContractMap>(std::move(result.Contracts));
    facts_.Components = std::move(result.StronglyConnectedComponents);
    int64_t recursive = 0;
    // A component of several functions is recursive by definition, as each can reach the others. A
    // component of one counts only if the function calls itself: {A, B} counts, {C} does so only
    // with a direct call from C to C.
    for (const std::vector<uint32_t>& component : facts_.Components) {
        bool selfCall = false;
        if (component.size() == 1)
            if (auto found = contracts->find(component[0]); found != contracts->end())
                for (uint32_t target : *found->second.DirectCallTargets) selfCall = selfCall || target == component[0];
        recursive += component.size() > 1 || selfCall ? 1 : 0;
    }
    state_.Out() << "[translator] SSA guest-state call graph: " << FormatCount(static_cast<int64_t>(facts_.Components.size()))
                 << " component(s), " << FormatCount(recursive) << " recursive.\n";
    LogPhase("interprocedural guest ABI");
    // The order of the merge matters. Assignment lets a native contract replace the analysed one
    // for the same address, while the emplace after it only fills addresses that have no entry
    // yet.
    for (const auto& [address, contract] : *effects->Contracts) (*contracts)[address] = contract;
    for (uint32_t target : facts_.UnknownDirectCallees) contracts->emplace(target, complete);
    facts_.Contracts = std::move(contracts);
}

// ---- guest state liveness ----

void TranslateRecursiveRunner::GuestStateLiveness() {
    const std::vector<uint32_t>& order = facts_.EmissionOrder;
    std::vector<GuestStateLivenessResult> results(order.size());
    IndexedParallel::For(static_cast<int32_t>(order.size()), settings_.Loop, [&](int32_t i) {
        const uint32_t address = order[static_cast<size_t>(i)];
        // Each function is analysed against the finished contract table, with the writes of its
        // own contract as input, so this phase must follow the interprocedural one. `at` throws if
        // a function has no contract.
        results[static_cast<size_t>(i)] = GuestStateLivenessAnalyzer::Analyze(
            CanonicalFunction(address), *facts_.Contracts, FromContractWrites(facts_.Contracts->at(address)));
    });
    for (size_t i = 0; i < order.size(); ++i) {
        // Collects per callee what any of its direct call sites needs back. If one site uses r3
        // and another r4, the callee's mask holds both. The sites must be read before the result
        // is moved into the map below, and the loop is serial because different callers update the
        // same mask.
        for (const GuestCallSiteStateContract& site : results[i].DirectCalls) {
            GuestStateMask& mask = facts_.CalleeOutputMasks[site.Target];
            mask = GuestStateMask::Union(mask, site.Outputs);
        }
        facts_.Liveness.emplace(order[i], std::move(results[i]));
    }
    LogPhase("guest state liveness");
}

// Asks the ABI provider about all functions up front, so that the emission workers find the
// answers in its memo.
void TranslateRecursiveRunner::AbiPrewarm() {
    // In buffered mode the provider reads the functions decoded from its store here instead
    // of decoding each again (most are analysed twice); only for the prewarm, as later
    // questions find the memo.
    const SharedInferredGuestFunctionAbiProvider provider = state_.InferenceAbiProvider();
    if (!settings_.BoundedIr) provider->UseDecodedFunctions(&facts_.BufferedFunctions);
    GuestAbiPrewarmReport report;
    try {
        report = provider->Prewarm(facts_.EmissionOrder, settings_.Loop.MaxDegreeOfParallelism);
    } catch (...) {
        // The provider holds a bare pointer into facts_, so it is withdrawn on the failure path as
        // well as after success.
        provider->UseDecodedFunctions(nullptr);
        throw;
    }
    provider->UseDecodedFunctions(nullptr);
    if (report.AddressCount > 1024)
        state_.Out() << fmt::format("[translator] ABI prewarm: {} address(es); phase A {:.1f}s, phase B {:.1f}s over {} "
                                    "deferred address(es).\n",
                                    FormatCount(report.AddressCount), report.PhaseASeconds, report.PhaseBSeconds,
                                    FormatCount(report.PhaseBComputedCount));
    LogPhase("ABI prewarm");
}

// ---- emission ----

std::pair<std::shared_ptr<const GqrConstantMap>, bool> TranslateRecursiveRunner::SelectGqrConstants(
    uint32_t address) const {
    // Treats an address without an entry and an entry with a null pointer alike: both mean no
    // known constants.
    auto lookup = [address](const GqrInterproceduralResult& result) -> GqrEntryConstantsPtr {
        auto found = result.EntryConstants->find(address);
        return found == result.EntryConstants->end() ? nullptr : found->second;
    };
    GqrEntryConstantsPtr first = lookup(facts_.FirstGqr);
    GqrEntryConstantsPtr second = lookup(facts_.SecondGqr);
    size_t firstCount = first ? first->size() : 0;
    size_t secondCount = second ? second->size() : 0;
    // The second result wins only with strictly more constants. On a tie the first is taken,
    // because its constants need no check at run time.
    bool guarded = secondCount > firstCount;
    const GqrEntryConstantsPtr& chosen = guarded ? second : first;
    // A new map is returned even when there are no constants, so the caller may dereference the
    // pointer without testing it.
    auto constants = std::make_shared<GqrConstantMap>();
    if (chosen) constants->insert(chosen->begin(), chosen->end());
    return {std::move(constants), guarded};
}

// Lays the results of the whole-program phases over the options planned for this function.
// Emission workers call it at the same time, so it only looks things up in the shared maps with
// find or contains and never inserts.
TranslationOptions TranslateRecursiveRunner::BuildEmissionOptions(
    uint32_t address, const std::shared_ptr<const GuestAbiContractMap>& stateFreeContracts) const {
    TranslationOptions options = PlannedOptions(address);
    options.GuestAbiContracts = facts_.Contracts;
    options.EmitStateFreeLeafVariant = facts_.StateFreeFunctions.contains(address);
    if (auto pads = run_.LandingPadOwners.find(address); pads != run_.LandingPadOwners.end())
        options.LandingPads = pads->second;
    options.StateFreeAbiContracts = stateFreeContracts;
    options.StateFreeCallSymbols = facts_.StateFreeSymbols;
    if (auto found = facts_.CallSiteVariants.find(address); found != facts_.CallSiteVariants.end())
        options.StateFreeCallSiteVariants = found->second;
    if (auto found = facts_.EntryVariants.find(address); found != facts_.EntryVariants.end())
        options.StateFreeEntryVariants = found->second;
    auto [constants, guarded] = SelectGqrConstants(address);
    // Must come before the next line, which moves `constants` away.
    options.GqrConstantsRequireRuntimeGuard = guarded && !constants->empty();
    options.GqrEntryConstants = std::move(constants);
    options.GqrCalleeWriteMasks = gqrWriteMasks_;
    options.DiscoveryOnly = false;
    options.LeafInliningBlockedTargets = nullptr;
    // The project policy is applied last, so it sees the options with all the facts above filled
    // in.
    return WithProjectCodegenPolicy(std::move(options));
}

// Does nothing unless the run collects its output paths. Paths are stored absolute and normalised,
// so two spellings of one file compare equal; that work is done before taking the lock the workers
// share.
void TranslateRecursiveRunner::TrackEmittedPath(const std::string& path) {
    if (!run_.EmittedPaths) return;
    std::string full = fs::absolute(path).lexically_normal().string();
    std::lock_guard lock(run_.EmittedLock);
    run_.EmittedPaths->insert(std::move(full));
}

// Workers emit functions in an order chosen by cost, while one writer thread puts them into the
// bundle in EmissionOrder. Each function has a slot and a ready flag through which its source
// passes from worker to writer. The metadata is built only after both sides have finished.
void TranslateRecursiveRunner::EmissionWaveAndBundle() {
    const std::vector<uint32_t>& order = facts_.EmissionOrder;
    const size_t n = order.size();
    const bool withMetadata = settings_.MetadataPath.has_value();
    std::vector<BaseTranslationFunctionMetadata> entries(withMetadata ? n : 0);
    std::unique_ptr<TranslationSourceBundleWriter> writer;
    if (settings_.BundlePath && !IsBlank(*settings_.BundlePath))
        writer = TranslationSourceBundle::CreateWriter(*settings_.BundlePath, static_cast<int32_t>(n));
    std::vector<std::string> bundleSlots(writer ? n : 0);
    std::unique_ptr<std::atomic<uint8_t>[]> ready(new std::atomic<uint8_t>[writer ? n : 0]);
    // Cleared before the writer starts, as it reads a flag of 0 as "not emitted yet".
    for (size_t i = 0; writer && i < n; ++i) ready[i].store(0);
    facts_.UnsupportedCounts.assign(n, 0);
    ResettableEvent event;
    std::atomic<bool> abort{false};

    // Set by the writer thread and read only after the join, so it needs no lock.
    std::exception_ptr writerError;
    std::thread writerThread;
    if (writer && n > 0)
        writerThread = std::thread([&] {
            try {
                for (size_t i = 0; i < n; ++i) {
                    while (ready[i].load(std::memory_order_acquire) == 0) {
                        // The flag is tested again after the Reset because a worker may have
                        // published the slot just before it, and its Set would then be wiped out.
                        // If the worker publishes later, its Set comes after the Reset and Wait
                        // returns. `abort` is tested at the same point for the same reason.
                        event.Reset();
                        if (ready[i].load(std::memory_order_acquire) == 1) break;
                        if (abort.load()) return;
                        event.Wait();
                    }
                    TranslationSourceBundleEntry entry;
                    entry.EntryPoint = order[i];
                    entry.VirtualPath = RelativeSlashPath(run_.PlannedOutputs.at(order[i]).OutputPath,
                                                          settings_.OutputDirectory);
                    // The source is moved out and the slot emptied after the write, so finished
                    // functions do not stay in memory until the end of the wave.
                    entry.Source = std::move(bundleSlots[i]);
                    writer->Write(entry);
                    bundleSlots[i] = std::string();
                }
            } catch (...) {
                // An exception leaving a thread function would end the process, so it is kept and
                // rethrown on the calling thread after the join. The workers go on emitting
                // meanwhile.
                writerError = std::current_exception();
            }
        });

    // Emission time grows with a function's size, and the largest take many times the
    // median's: one of them started late would run alone at the end of the wave. The
    // functions are taken from as many stretches of the address order as there are workers,
    // one from each in turn, as a split of the range would hand them out: the large functions
    // lie close together, and a sweep in address order would emit them all at once and raise
    // the peak memory.
    const size_t degree = static_cast<size_t>(settings_.Loop.MaxDegreeOfParallelism);
    // Rounds up so that the stretches cover all functions. With n = 10 and degree = 4 a stretch is
    // 3 long, and `spread` becomes 0 3 6 9 1 4 7 2 5 8: the bounds test drops 10 and 11, and each
    // index occurs once. The degree must be at least 1.
    const size_t region = (n + degree - 1) / degree;
    std::vector<int32_t> spread;
    for (size_t k = 0; k < region; ++k)
        for (size_t r = 0; r < degree; ++r)
            if (r * region + k < n) spread.push_back(static_cast<int32_t>(r * region + k));
    // The costs are listed in the order of `spread`, so StartOrderForCosts answers with positions
    // in `spread`, not with function indices. The loop below translates them back: in the example
    // above, position 3 stands for function 9.
    std::vector<int64_t> sizes(n);
    for (size_t k = 0; k < n; ++k) sizes[k] = facts_.IrSizes.at(order[static_cast<size_t>(spread[k])]);
    std::vector<int32_t> startOrder =
        IndexedParallel::StartOrderForCosts(sizes, settings_.Loop.MaxDegreeOfParallelism);
    for (int32_t& k : startOrder) k = spread[static_cast<size_t>(k)];
    try {
        IndexedParallel::ForInStartOrder(startOrder, settings_.Loop, [&](int32_t index) {
            const size_t i = static_cast<size_t>(index);
            const uint32_t address = order[i];
            TranslationOptions options = BuildEmissionOptions(address, facts_.StateFreeContracts);
            const PlannedFunctionOutput& planned = run_.PlannedOutputs.at(address);
            // Buffered mode decoded every function from the store once already, and nothing
            // has written the store since boundary repair: decoding it again would give the
            // same function.
            std::optional<IrFunction> canonical;
            if (settings_.BoundedIr) {
                canonical = state_.IrStore().TryGet(address);
            } else if (auto kept = facts_.BufferedFunctions.find(address); kept != facts_.BufferedFunctions.end()) {
                canonical = kept->second;
            }
            if (!canonical) Fail(ErrorKind::BrokenInvariant, MissingCanonical("for final lowering at", address));
            // Counted on the canonical function, before lowering can change it.
            facts_.UnsupportedCounts[i] = CountUndefined(*canonical);
            FunctionTranslationResult result = lowering_(address, *canonical, options);
            // The source is taken from the emission result only when CxxCode is empty and such a
            // result exists. `code` refers into `result`, which must stay alive and unchanged
            // until the end of this lambda.
            const std::string& code =
                !result.CxxCode.empty() || !result.Emission ? result.CxxCode : result.Emission->Code;
            if (withMetadata) {
                TranslatedFunctionFacts facts;
                facts.EntryPoint = address;
                facts.CxxCode = code;
                for (const IrBasicBlock& block : *result.Ssa.Function.Blocks()) facts.BlockLabels.push_back(block.Label());
                facts.IrInstructionCount = CountInstructions(result.Ssa.Function);
                facts.HasEmissionResult = result.Emission != nullptr;
                if (result.Emission) {
                    const CxxBuildRegistrationFacts& registration = result.Emission->Registration;
                    facts.Registration = TranslatedFunctionRegistration{
                        registration.Symbol, registration.PreservesNonvolatileFprs, registration.NonvolatileFprWriteMask};
                    facts.EmittedDirectCallTargets = result.Emission->EmittedDirectCallTargets;
                    facts.GuestAbiMarker = result.Emission->GuestAbiMarker;
                }
                BaseTranslationFunctionMetadata entry =
                    BaseTranslationFunctionMetadata::FromTranslation(settings_.OutputDirectory, planned.OutputPath, facts);
                entry.InteriorToOtherTranslation = facts_.InteriorEntryPoints.contains(address);
                entries[i] = std::move(entry);
            }
            // The slot must be filled before its flag is raised, and the flag raised before the
            // event is set: the writer reads the slot as soon as it sees the 1. From then on the
            // slot belongs to the writer. It gets a copy, as `code` is still needed for the file
            // below.
            if (writer) {
                bundleSlots[i] = code;
                ready[i].store(1, std::memory_order_seq_cst);
                event.Set();
            }
            if (settings_.WriteFunctionFiles) {
                if (FileOutput::WriteTextIfChanged(planned.OutputPath, code))
                    run_.FilesWritten.fetch_add(1);
                else
                    run_.FilesUnchanged.fetch_add(1);
                // Recorded for unchanged files too, since they belong to this run's output just as
                // the rewritten ones do.
                TrackEmittedPath(planned.OutputPath);
            }
        });
    } catch (...) {
        // `abort` is stored before the event is set, so the woken writer finds it. The thread must
        // be joined before the exception leaves, because it uses locals of this function and
        // destroying a joinable std::thread ends the process. The bundle is disposed without
        // Complete.
        abort.store(true, std::memory_order_seq_cst);
        event.Set();
        if (writerThread.joinable()) writerThread.join();
        if (writer) writer->Dispose();
        throw;
    }

    if (writerThread.joinable()) writerThread.join();
    if (writerError) {
        writer->Dispose();
        std::rethrow_exception(writerError);
    }
    // Reached only when the writer thread has written all entries without an error.
    if (writer) writer->Complete();
    LogPhase("emission wave + bundle write");

    if (withMetadata) {
        std::optional<std::string> bundlePath;
        if (writer) {
            // The bundle path is stored relative to the directory of the metadata file, not the
            // output directory. With the metadata at "/out/meta/m.json" and the bundle at
            // "/out/all.bundle" it reads "../all.bundle".
            std::string directory = fs::absolute(*settings_.MetadataPath).lexically_normal().parent_path().string();
            bundlePath = RelativeSlashPath(*settings_.BundlePath, directory);
        }
        TranslationQualityMetadata quality;
        int64_t unsupported = 0;
        for (int32_t count : facts_.UnsupportedCounts) unsupported += count;
        quality.UnsupportedInstructionCount = static_cast<int32_t>(unsupported);
        quality.InvalidSsaFunctionCount = 0;
        facts_.Metadata = BaseTranslationOutputMetadata::Create(std::move(entries), quality, std::nullopt, bundlePath);
    }
    if (writer) writer->Dispose();
}

}  // namespace recomp
