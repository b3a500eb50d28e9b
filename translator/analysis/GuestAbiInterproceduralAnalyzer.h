#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "analysis/CanonicalIrStore.h"
#include "analysis/GuestAbiContract.h"
#include "analysis/GuestAbiContractAnalyzer.h"
#include "ir/IrFunction.h"

namespace recomp {

// The translated functions as a read-only map: their addresses and a way to fetch one.
// Fetching may decode anew on every call (the bounded-memory mode).
struct GuestFunctionSource {
    std::vector<uint32_t> Addresses;
    std::function<IrFunction(uint32_t)> Fetch;

    // Both keep a reference: the map or dictionary must outlive the source.
    static GuestFunctionSource FromMap(const std::map<uint32_t, IrFunction>& functions);
    static GuestFunctionSource FromDictionary(const CanonicalIrDictionary& dictionary);
};

struct GuestAbiInterproceduralResult {
    // Exactly the analysed functions.
    GuestAbiContractMap Contracts;
    // Strongly connected components of the direct call graph, each ascending, ordered by
    // their smallest address.
    std::vector<std::vector<uint32_t>> StronglyConnectedComponents;
};

// Makes the contracts of all translated functions consistent with each other: every
// function is re-analysed with its callees' current contracts until none changes. Contracts
// of functions that are not translated (native replacements) enter as fixed known
// contracts. Iterations run in parallel; each worker fills its own slot and slots are
// merged in address order, so the result is the same at any degree of parallelism.
class GuestAbiInterproceduralAnalyzer {
public:
    // What the contract needs of each function's IR, by address (GuestAbiContractAnalyzer::Prepare).
    using PreparedFunctions = std::map<uint32_t, GuestAbiContractAnalyzer::Prepared>;

    // `knownContracts`, `localContracts` and `prepared` may be null; without local contracts
    // they are computed here. With `prepared` (every function's, as the local contracts were
    // computed from) the iterations read no IR, and functions are fetched only to find their
    // callees. Otherwise, with `materialize` every function is fetched and prepared once up
    // front, else fetched whenever it is needed. `maxDegreeOfParallelism` absent means the
    // processor count.
    static GuestAbiInterproceduralResult Analyze(const GuestFunctionSource& functions,
                                                 const GuestAbiContractMap* knownContracts, bool materialize,
                                                 std::optional<int> maxDegreeOfParallelism = std::nullopt,
                                                 const GuestAbiContractMap* localContracts = nullptr,
                                                 const PreparedFunctions* prepared = nullptr);

    // For each of `count` functions (fetched by index), the indices of the analysed
    // functions it calls directly, that is `indexOf` of its guest-address call targets,
    // each once, in order of first call.
    static std::vector<std::vector<uint32_t>> DirectCallees(size_t count,
                                                            const std::function<IrFunction(size_t)>& function,
                                                            const std::unordered_map<uint32_t, uint32_t>& indexOf,
                                                            std::optional<int> maxDegreeOfParallelism);

    // Equal in every field, with target lists that are the same list or equal element-wise.
    static bool AreEquivalent(const GuestAbiContract& a, const GuestAbiContract& b) noexcept;
};

}  // namespace recomp
