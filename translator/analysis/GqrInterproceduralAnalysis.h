#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/GqrConstantPropagation.h"
#include "analysis/GqrFunctionSummary.h"

namespace recomp {

// Function summaries by guest address; the address order is the order every table of the
// analysis is built in.
using GqrSummaryMap = std::map<uint32_t, GqrFunctionSummaryPtr>;

// Compared by identity of the maps and the set.
struct GqrInterproceduralResult {
    // Every summarised function: the registers ("gqr0" .. "gqr7") known on every direct
    // entry; empty for roots and for functions no root reaches.
    std::shared_ptr<const std::map<uint32_t, GqrEntryConstantsPtr>> EntryConstants;
    // Every summarised function: bit n set when calling it may change gqr n.
    GqrWriteMasksPtr WriteMasks;
    // The functions the roots reach through direct calls.
    std::shared_ptr<const std::set<uint32_t>> ReachableFunctions;

    bool operator==(const GqrInterproceduralResult&) const = default;
};

std::string ToString(const GqrInterproceduralResult& result);

// Which quantization registers hold which constant whenever a function is entered through
// a direct call, and which registers each function may write itself or through its
// callees, over the summaries of the whole program. Entry states only grow from "nothing
// known" as callers learn more, round by round; a round re-evaluates only the callers
// whose entry state changed. Each round's per-function work runs in parallel, every
// iteration filling only its own function's call sites, and is merged on the calling
// thread in index order, so the result is the same at any degree of parallelism.
class GqrInterproceduralAnalysis {
public:
    // Roots are entered with nothing known. `degree` bounds the parallel loops; absent, it
    // is the processor count, whatever degree the rest of the translator uses. Fails with
    // a broken-invariant error when the rounds do not converge.
    static GqrInterproceduralResult Analyze(const GqrSummaryMap& summaries, const std::vector<uint32_t>& roots,
                                            std::optional<int> degree = std::nullopt);

    // The roots for functions that may be entered with unknown registers: the entry points,
    // the candidates nothing calls, and then, in ascending order, each candidate that is
    // still unreached (so of a cycle only the lowest becomes a root). Addresses without
    // summaries are ignored.
    static std::set<uint32_t> SelectUnknownEntryRoots(const GqrSummaryMap& summaries,
                                                      const std::vector<uint32_t>& entryPoints,
                                                      const std::vector<uint32_t>& candidates);
};

}  // namespace recomp
