#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>
#include <unordered_set>

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrNode.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// The leaf inliner's limits. BlockedTargets compares by identity.
struct LeafInliningPolicy {
    // The defaults the translation options start from.
    static constexpr int32_t kDefaultMaxCalleeGuestInstructions = 56;
    static constexpr int32_t kDefaultMaxCallerGrowthPercent = 50;

    int32_t MaxCalleeGuestInstructions = kDefaultMaxCalleeGuestInstructions;
    int32_t MaxCallerGrowthPercent = kDefaultMaxCallerGrowthPercent;
    int32_t MinCallerGrowthInstructions = 48;
    // Guest addresses never spliced; absent blocks nothing.
    std::shared_ptr<const std::unordered_set<uint32_t>> BlockedTargets;
    int32_t MaxCalleeBlocks = 4;
    bool AllowAcyclicMultiBlockCallees = true;
    int32_t MaxCalleeAcyclicBlocks = 8;

    bool operator==(const LeafInliningPolicy&) const = default;
};

// A callee that may replace its call sites. Straight-line: Body without the final return,
// Blocks absent. Acyclic: Body empty, Blocks with fall-throughs made explicit jumps.
// Lists compare by identity.
struct LeafInlineCandidate {
    uint32_t EntryPoint = 0;
    IrInstructionList Body;
    int32_t GuestInstructionCount = 0;
    IrBasicBlockList Blocks;
    // Instructions a splice adds: over Blocks when present, else Body.
    int32_t SplicedInstructionCount = 0;

    bool operator==(const LeafInlineCandidate&) const = default;
};

struct LeafInliningResult {
    IrFunction Function;
    int32_t InlinedCallSites = 0;
    int32_t InlinedGuestInstructions = 0;

    bool operator==(const LeafInliningResult&) const = default;
};

enum class LeafInlineRejection : int32_t {
    Accepted = 0,
    Blocked = 2,
    UnsupportedShape = 4,
    MissingReturn = 5,
    IrregularControlFlow = 6,
    ContainsCall = 7,
    BoundaryHelper = 8,
    LinkRegister = 9,
    StackPointerWrite = 10,
    UndefinedInstruction = 11,
    TooManyInstructions = 12,
    RequiresCompleteContext = 13,
    Cycle = 14,
};

std::string_view ToString(LeafInlineRejection rejection) noexcept;

using LeafInlineCandidatePtr = std::shared_ptr<const LeafInlineCandidate>;
// Callee address -> its candidate, or null when it cannot be inlined. Must answer the same
// for one address every time within one Inline call.
using LeafInlineCandidateProvider = std::function<LeafInlineCandidatePtr(uint32_t)>;

// Splices short call-free leaf callees into linear IR in place of their direct calls. Relies
// on the linear IR's shape: each guest instruction's IR followed by its trace record, the
// trace before the instruction's control transfer, so a linking call at A is "lr = A + 4",
// the call, the trace of A, and a tail call is the call, the trace and a return. Pure.
class LeafFunctionInliner {
public:
    // Every site whose candidate fits the caller's growth budget, in block and instruction
    // order; the caller itself (same blocks list) when nothing is spliced. An empty
    // provider is an invalid-argument error.
    static LeafInliningResult Inline(const IrFunction& function, const LeafInliningPolicy& policy,
                                     const LeafInlineCandidateProvider& candidateProvider);

    // The candidate's body as blocks of their own, for a site that branches to it: labels
    // under `prefix`, every return a jump to `continuation`, the entry block first and the
    // comments that name the leaf around the body.
    static std::vector<IrBasicBlock> SpliceAsBlocks(const LeafInlineCandidate& candidate, std::string_view prefix,
                                                    const std::string& continuation);

    // The candidate for the callee at `entryPoint` from its linear IR and, when given, its
    // decoded instructions; null with the reason in `rejection` when it cannot be inlined.
    static LeafInlineCandidatePtr TryCreateCandidate(uint32_t entryPoint, const IrFunction& callee,
                                                     const PpcInstructionList& instructions,
                                                     const LeafInliningPolicy& policy, LeafInlineRejection& rejection);

    // "0x"/"0X" followed by a hexadecimal uint32 (blanks around the digits allowed).
    static bool TryParseGuestAddress(std::string_view text, uint32_t& address) noexcept;
    // Hardware base "lr", in any case.
    static bool IsLinkRegister(std::string_view name) noexcept;
};

}  // namespace recomp
