#pragma once

#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tbb/concurrent_hash_map.h>
#include <tbb/enumerable_thread_specific.h>

#include "analysis/CanonicalIrStore.h"
#include "guest/ProgramImage.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp {

// What one prewarm did: distinct addresses, the seconds of its parallel and sequential
// phases, and how many addresses the sequential phase had to analyse.
struct GuestAbiPrewarmReport {
    int32_t AddressCount = 0;
    double PhaseASeconds = 0;
    double PhaseBSeconds = 0;
    int32_t PhaseBComputedCount = 0;

    bool operator==(const GuestAbiPrewarmReport&) const = default;
};

std::string ToString(const GuestAbiPrewarmReport& report);

// Answers any guest function's calling-convention facts by analysing its own code: the
// canonical SSA from the store when it holds the function, else the function decoded and
// lifted here. Every answer is memoised for the provider's life, a failed analysis as
// "unknown" so that it answers false to every caller alike. Safe for concurrent use.
//
// An analysis asks this provider about its callees, so analyses nest; recursion is cut by
// a per-thread set of functions in flight. A cut makes the asked call answer false; in the
// prewarm's parallel phase the results that depended on a cut are not memoised, so that
// which thread met the cycle first cannot shape the memo. Phase B then gives them the
// results one thread walking the addresses in ascending order would: members of a call
// cycle depend on where that walk enters the cycle, so phase B replays the walk over the
// callees phase A recorded and analyses each function with the walk's cuts, in parallel,
// as soon as the callees it reads are memoised; a function whose recorded answers are the
// walk's keeps the result phase A computed from them.
class InferredGuestFunctionAbiProvider final : public IGuestFunctionAbiProvider {
public:
    static constexpr int32_t kMaxInstructions = 8192;
    static constexpr int32_t kMaxBytes = 0x10000;

    // `store` may be null: every callee is then decoded and lifted. The budget bounds each
    // function decoded here, as it bounds the run's own walks.
    InferredGuestFunctionAbiProvider(std::shared_ptr<const ProgramImage> image,
                                     std::shared_ptr<const ICanonicalIrProvider> store = nullptr,
                                     int32_t maxInstructions = kMaxInstructions, int32_t maxBytes = kMaxBytes);
    InferredGuestFunctionAbiProvider(const InferredGuestFunctionAbiProvider&) = delete;
    InferredGuestFunctionAbiProvider& operator=(const InferredGuestFunctionAbiProvider&) = delete;

    // False with the empty ABI for a target that is no "0x"/"func_" address inside the
    // loaded executable, for a function whose analysis failed, and for a recursion cut.
    bool TryGetGuestFunctionAbi(std::string_view target, SharedGuestFunctionAbi& abi) const override;

    // Fills the memo for the addresses: first on up to `maxDegree` workers (the processor
    // count when not above 0) keeping only results no recursion cut touched, then, for
    // whatever is still missing, with the results of an ascending walk on one thread (on
    // the same workers, callees first). The computed count is the addresses that walk
    // would analyse, not those another one's analysis pulled in.
    GuestAbiPrewarmReport Prewarm(const std::vector<uint32_t>& addresses, int32_t maxDegree) const;

    // While set, an analysis takes its function from `decoded` before asking the store: a
    // caller that holds the store's functions decoded already (and does not change them
    // while set) spares every analysis a decode. Set and cleared while no analysis runs.
    void UseDecodedFunctions(const std::map<uint32_t, IrFunction>* decoded) const { decoded_ = decoded; }

    // The memo: every analysed address with its ABI, null for a failed analysis.
    std::map<uint32_t, SharedGuestFunctionAbi> MemoContents() const;
    bool IsMemoised(uint32_t address) const;

    // The facts of the function at `address`; errors of its IR or argument facts propagate,
    // errors of its return facts only clear both return flags.
    GuestFunctionAbi Analyze(uint32_t address) const;
    // The function decoded from the image without known entries, split into blocks and
    // lifted with unsupported instructions allowed; every label it branches to exists.
    IrFunction BuildLinearIr(uint32_t address) const;

    // Appends a block for every branch, jump and jump-table label that names no block: a
    // value-less return for "return", else a block holding only a comment.
    static void AddMissingReferencedBlocks(std::vector<IrBasicBlock>& blocks);

    static std::string FunctionTargetName(uint32_t address);
    static std::string LabelFor(uint32_t address);

private:
    using RecursiveSet = tbb::concurrent_hash_map<uint32_t, bool>;

    // One analysis phase A did not memoise: the callee addresses it asked, in the order
    // asked (an analysis asks its callees in an order its answers do not change), what each
    // ask answered (null for false), and its result (null for a failure). An analysis is a
    // function of its code and of those answers, so where phase B would give it the same
    // answers its result is this one.
    struct DeferredAnalysis {
        std::vector<uint32_t> Callees;
        std::vector<SharedGuestFunctionAbi> Answers;
        SharedGuestFunctionAbi Result;
    };

    // What phase A leaves for phase B: the addresses whose results depend on a recursion
    // cut, and each analysis not memoised.
    struct PrewarmDeferrals {
        RecursiveSet RecursiveAddresses;
        tbb::concurrent_hash_map<uint32_t, DeferredAnalysis> Analyses;
    };

    // One thread's recursion state, never shared. Tracking is on only while a prewarm task
    // runs on the thread: frames then record whether they saw a recursion cut, and what
    // they asked.
    struct ThreadAnalysisState {
        std::unordered_set<uint32_t> InFlight;
        bool Tracking = false;
        std::vector<bool> FrameTaints;
        std::vector<uint32_t> FrameStack;
        std::vector<DeferredAnalysis> FrameAsks;  // Callees and Answers so far
        PrewarmDeferrals* Deferrals = nullptr;  // the prewarm's while tracking

        void TaintFramesInFlight() { std::fill(FrameTaints.begin(), FrameTaints.end(), true); }
    };

    bool TryResolveTargetAddress(std::string_view target, uint32_t& address) const;
    // TryGetGuestFunctionAbi past its resolution and the tracked frame's own asks.
    bool Answer(uint32_t address, ThreadAnalysisState& state, SharedGuestFunctionAbi& abi) const;
    // Null when the memo holds a failure; false when it holds nothing.
    bool TryGetMemo(uint32_t address, SharedGuestFunctionAbi& abi) const;
    void StoreMemo(uint32_t address, SharedGuestFunctionAbi abi) const;
    void PrewarmTracked(uint32_t address, PrewarmDeferrals& deferrals) const;
    // Phase B over phase A's deferrals; false, with nothing analysed, when an address to
    // analyse has no recorded callees (its phase A task failed), and then phase B walks the
    // addresses itself.
    bool PrewarmDeferred(const std::vector<uint32_t>& sorted, const PrewarmDeferrals& deferrals, int degree,
                         int32_t& computed) const;
    // The analysis of `address` on this thread as if the `cut` addresses were in flight:
    // phase A's result when every ask it recorded would answer the same now, else analysed.
    void AnalyzeWithCuts(uint32_t address, const std::vector<uint32_t>& cut, const DeferredAnalysis& recorded) const;

    std::shared_ptr<const ProgramImage> image_;
    std::shared_ptr<const ICanonicalIrProvider> store_;
    int32_t maxInstructions_;
    int32_t maxBytes_;
    // Address -> ABI; a null ABI records a failed analysis ("unknown").
    mutable tbb::concurrent_hash_map<uint32_t, SharedGuestFunctionAbi> abiCache_;
    // Target text -> address, or -1 when it names no function of the image.
    mutable tbb::concurrent_hash_map<std::string, int64_t> targetAddressCache_;
    mutable tbb::enumerable_thread_specific<ThreadAnalysisState> threadState_;
    mutable const std::map<uint32_t, IrFunction>* decoded_ = nullptr;
};

using SharedInferredGuestFunctionAbiProvider = std::shared_ptr<const InferredGuestFunctionAbiProvider>;

}  // namespace recomp
