#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/CanonicalIrStore.h"
#include "analysis/GqrInterproceduralAnalysis.h"
#include "analysis/GuestAbiContract.h"
#include "analysis/GuestAbiInterproceduralAnalyzer.h"
#include "analysis/GuestStateLivenessAnalyzer.h"
#include "analysis/GuestStateMask.h"
#include "driver/FunctionTranslationResult.h"
#include "driver/StateFreePlanning.h"
#include "driver/TranslationOptions.h"
#include "driver/TranslationRunState.h"
#include "driver/TranslationTargetDiscovery.h"
#include "native/InferredGuestFunctionAbiProvider.h"
#include "output/BaseTranslationOutputMetadata.h"

namespace recomp {

class StartupState;
struct ProjectTranslation;

// What the whole-program phases learn, filled phase by phase on the driver's thread and
// only read while a parallel loop runs.
struct WholeProgramFacts {
    std::vector<uint32_t> EmissionOrder;  // the committed functions, ascending
    GqrInterproceduralResult FirstGqr;
    GqrInterproceduralResult SecondGqr;
    std::set<uint32_t> DirectCallTargets;
    // Buffered mode: decoded once and kept. Bounded mode: a view that decodes on each read.
    std::map<uint32_t, IrFunction> BufferedFunctions;
    std::optional<CanonicalIrDictionary> BoundedFunctions;
    GuestAbiContractMap LocalContracts;
    // Buffered mode: what the local contracts were computed from, kept for the
    // interprocedural rounds (which would otherwise prepare every function again) and let
    // go after them.
    GuestAbiInterproceduralAnalyzer::PreparedFunctions PreparedFunctions;
    std::map<uint32_t, int32_t> IrSizes;
    // Interprocedural contracts with the native replacements laid over them, and a
    // complete-context contract for every direct callee nothing else describes.
    std::shared_ptr<const GuestAbiContractMap> Contracts;
    std::set<uint32_t> UnknownDirectCallees;
    std::vector<std::vector<uint32_t>> Components;
    std::map<uint32_t, GuestStateLivenessResult> Liveness;
    std::map<uint32_t, GuestStateMask> CalleeOutputMasks;
    std::set<uint32_t> InteriorEntryPoints;
    std::set<uint32_t> GqrRoots;  // of the first GQR run
    // State-free planning: the functions called directly by a local contract, each
    // function's component, the components whose whole call closure can go without the
    // context, and the interfaces planned over them.
    std::set<uint32_t> DirectlyCalled;
    std::map<uint32_t, int32_t> ComponentOf;
    std::set<int32_t> ClosedComponents;
    std::set<uint32_t> StateFreeFunctions;
    std::shared_ptr<const StateFreeCallSymbolMap> StateFreeSymbols = std::make_shared<const StateFreeCallSymbolMap>();
    std::shared_ptr<const GuestAbiContractMap> StateFreeContracts = std::make_shared<const GuestAbiContractMap>();
    std::map<uint32_t, std::shared_ptr<const StateFreeCallSiteVariantMap>> CallSiteVariants;
    std::map<uint32_t, std::shared_ptr<const StateFreeCallVariantList>> EntryVariants;
    // Emission.
    std::vector<int32_t> UnsupportedCounts;
    std::optional<BaseTranslationOutputMetadata> Metadata;
    double LastPhaseEnd = 0;
};

// The final lowering of one function to C++, and one discovery translation; by default
// the per-function translator's. Tests replace them to inject emitters and failures.
struct TranslateRecursiveHooks {
    std::function<FunctionTranslationResult(uint32_t, const IrFunction&, const TranslationOptions&)> Lower;
    std::function<FunctionDiscoveryResult(uint32_t, const TranslationOptions&)> Discover;
    // Off: no function gets a state-free interface, as when none qualifies.
    bool PlanStateFree = true;
};

// The translator's main job: translates a whole guest program from its entry points and
// writes one C++ file per function. The run is a fixed list of phases (see Run); each
// phase is one member function, and everything a phase keeps lives in the run state or
// the whole-program facts, so the output is the same at any thread count.
struct SeedPrefetch;
struct SetjmpFamilyMemo;

class TranslateRecursiveRunner {
public:
    using Hooks = TranslateRecursiveHooks;
    using Lowering = decltype(Hooks::Lower);
    using Discoverer = decltype(Hooks::Discover);

    explicit TranslateRecursiveRunner(const StartupState& state, Hooks hooks = {});
    ~TranslateRecursiveRunner();

    // The command: usage refusal (1), set-up errors before the run starts, else the run
    // with its failure report; 0 when it completes.
    int Run(const std::optional<std::string>& positional);

    const TranslationRunState& RunState() const { return run_; }
    const WholeProgramFacts& Facts() const { return facts_; }

    // Preferred name, else fallback, else "func_" + eight hex digits; "_" + the digits
    // appended when the chosen name does not already hold them (ignoring case).
    static std::string ResolveFunctionName(uint32_t address, const std::optional<std::string>& preferred,
                                           const std::optional<std::string>& fallback);
    static InstructionRanges CoalesceRanges(const PpcInstructionList& instructions);
    // Largest instruction address + 4, or the entry without instructions.
    static uint32_t InstructionEnd(uint32_t entry, const PpcInstructionList& instructions);
    // Unconditional branches into a "stwu r1,..." of the function other than its entry.
    static std::vector<uint32_t> DiscoverSwallowedSiblingEntries(const FunctionDiscoveryResult& result);
    static bool ContainsInteriorBoundary(uint32_t entry, uint32_t end, const std::vector<uint32_t>& sortedKnown);
    static std::set<uint32_t> ComputeInteriorEntryPoints(const std::map<uint32_t, InstructionRanges>& ranges);
    // The direct call targets named by the contracts that no translated function, no known
    // contract and no native replacement describes.
    static std::set<uint32_t> UnknownDirectCallees(const GuestAbiContractMap& localContracts,
                                                   const GuestAbiContractMap& knownContracts);

private:
    // The phases, in run order.
    bool SetUp(const std::optional<std::string>& positional);
    void Discovery();
    void BoundaryRepair();
    void GqrInterprocedural();
    void CanonicalDecodeAndLocalContracts();
    void InterproceduralGuestAbi();
    void GuestStateLiveness();
    void StateFreeSelection();
    void AbiPrewarm();
    void StateFreeRefinement();
    void EmissionWaveAndBundle();
    int Summary();

    void RemoveAbandonedTemporaries();
    // Discovery.
    void ProcessQueue(bool speculative);
    void ProcessSpeculativeSeeds();
    void TranslateDataTableStarts();
    void TranslateLandingPads();
    void TranslateBatch(const std::vector<DiscoveryWorkItem>& items, bool speculative);
    // The map seeds a wave of the walk may translate ahead on its idle workers.
    std::vector<uint32_t> SeedsToPrefetch(const std::vector<DiscoveryWorkItem>& items) const;
    void LogDepth(int32_t depth);
    std::optional<FunctionDiscoveryResult> Attempt(const std::string& name, uint32_t address, bool speculative);
    TranslationOptions DiscoveryOptions(const std::string& name) const;
    // The settings the function was committed with, leaf inlining as discovery had it.
    TranslationOptions PlannedOptions(uint32_t address) const;
    TranslationOptions WithProjectFrontEndPolicy(TranslationOptions options) const;
    TranslationOptions WithProjectCodegenPolicy(TranslationOptions options) const;
    void Drop(uint32_t address, const std::string& message);
    // A discovery translation whose error ends the run: the walk is recorded for the report.
    FunctionDiscoveryResult DiscoverReported(uint32_t address, const TranslationOptions& options);
    void ReportSkipped(std::vector<SkippedMapEntry> entries, std::string_view detail, std::string_view total);
    void ReportFailure(const std::exception_ptr& failure);
    std::optional<std::string> WhyNotCode(uint32_t address) const;

    // Whole-program helpers.
    IrFunction CanonicalFunction(uint32_t address) const;
    TranslationOptions BuildEmissionOptions(uint32_t address,
                                            const std::shared_ptr<const GuestAbiContractMap>& stateFreeContracts) const;
    // State-free planning.
    GuestAbiContract PlannedStateFreeContract(uint32_t address) const;
    GuestAbiContract RefineStateFreeContract(uint32_t address,
                                             const std::shared_ptr<const GuestAbiContractMap>& stateFreeContracts);
    bool StateFreeEligible(uint32_t address) const;
    StateFreePlanning::CallGraph StateFreeCallGraph() const;
    void SpecialiseStateFreeCallSites(const GuestAbiContractMap& calleeView, int64_t& variantCount);
    std::pair<std::shared_ptr<const GqrConstantMap>, bool> SelectGqrConstants(uint32_t address) const;
    void LogPhase(const std::string& name);
    double Elapsed() const;
    std::string LocalTime() const;
    void TrackEmittedPath(const std::string& path);

    const StartupState& state_;
    Lowering lowering_;
    Discoverer discover_;
    bool planStateFree_ = true;
    // The contract of each state-free function's latest emission during the refinement.
    std::map<uint32_t, GuestAbiContract> lastEmitted_;
    TranslateRecursiveSettings settings_;
    TranslationRunState run_;
    WholeProgramFacts facts_;
    std::unique_ptr<TranslationTargetDiscovery> targets_;
    std::chrono::steady_clock::time_point started_;
    std::shared_ptr<const GqrWriteMaskMap> gqrWriteMasks_;
    // While the walk runs: map seeds translated ahead, for their own batch to take.
    std::unique_ptr<SeedPrefetch> prefetch_;
    // Whether a call target is of the setjmp family, asked by every translation's workers.
    std::unique_ptr<SetjmpFamilyMemo> setjmpFamily_;
};

// The translate-recursive command over the start-up state.
int RunTranslateRecursive(const StartupState& state, const std::optional<std::string>& positional,
                          TranslateRecursiveRunner::Hooks hooks);

}  // namespace recomp
