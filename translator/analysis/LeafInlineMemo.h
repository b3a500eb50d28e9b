#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include <tbb/concurrent_hash_map.h>

#include "analysis/LeafFunctionInliner.h"
#include "ppc/BoundaryProbeLog.h"
#include "ppc/KnownFunctionEntries.h"

namespace recomp {

// What decides how a callee is probed and judged: the policy's callee limits and the
// caller's decoding options. The sets compare by identity, so a run that replaces them
// starts afresh.
struct LeafInlineMemoContext {
    std::shared_ptr<const KnownFunctionEntries> KnownFunctionEntryPoints;
    std::shared_ptr<const std::unordered_set<uint32_t>> BlockedTargets;
    int32_t MaxCalleeGuestInstructions = 0;
    int32_t MaxCalleeBlocks = 0;
    bool AllowAcyclicMultiBlockCallees = false;
    int32_t MaxCalleeAcyclicBlocks = 0;
    int32_t MaxInstructions = 0;
    int32_t MaxBytes = 0;
    bool AllowUnsupportedInstructions = false;

    bool operator==(const LeafInlineMemoContext&) const = default;
};

// A probed callee: its candidate (null when it cannot be inlined) and the addresses its
// disassembly found not to be known entries.
struct LeafInlineMemoEntry {
    LeafInlineCandidatePtr Candidate;
    std::shared_ptr<const BoundaryProbeLog> Probes;
};

// Candidates of every callee across all functions and threads of a run, per context.
// Grows only; an entry is replaced when its probe log is no longer valid. Safe for
// concurrent use; two workers probing one callee at once both store, the later wins.
class LeafInlineMemo {
public:
    using Entry = std::shared_ptr<const LeafInlineMemoEntry>;

    class CalleeMap {
    public:
        // The stored entry, or null.
        Entry Find(uint32_t callee) const;
        void Store(uint32_t callee, Entry entry);

    private:
        tbb::concurrent_hash_map<uint32_t, Entry> entries_;
    };

    // The context's callee map, added empty on first use; stays valid for the memo's life.
    CalleeMap& CalleesOf(const LeafInlineMemoContext& context);

private:
    struct ContextHash {
        size_t hash(const LeafInlineMemoContext& context) const noexcept;
        bool equal(const LeafInlineMemoContext& a, const LeafInlineMemoContext& b) const noexcept { return a == b; }
    };
    tbb::concurrent_hash_map<LeafInlineMemoContext, std::unique_ptr<CalleeMap>, ContextHash> contexts_;
};

}  // namespace recomp
