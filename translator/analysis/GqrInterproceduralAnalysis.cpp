/*
 * Works out which register values hold on entry to each summarized function and which registers a
 * call to it may change. Analyze first spreads write masks from callees to callers, then limits
 * itself to the functions reachable from the roots and runs rounds over them. In a round the
 * active callers are evaluated in parallel, each noting the registers known at its own call sites;
 * then, on one thread, each callee's entry facts are recomputed from all its sites, and callees
 * whose facts changed become the next active set. Roots keep empty entry facts throughout.
 * SelectUnknownEntryRoots builds a root set from which every summarized candidate is reachable.
 */
#include "analysis/GqrInterproceduralAnalysis.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "analysis/GqrBlockFlow.h"
#include "core/IndexedParallel.h"
#include "core/RecordText.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

// Parallel loops pay off only past a handful of functions.
constexpr size_t kParallelThreshold = 8;

// Variable number -> value, sorted by variable; an absent variable is unknown.
class CompactState {
public:
    using Entry = std::pair<int32_t, uint32_t>;

    // The pointer refers into the vector, so it is valid only until the next change to this state.
    const uint32_t* Find(int32_t variable) const noexcept {
        auto it = LowerBound(variable);
        return it != entries_.end() && it->first == variable ? &it->second : nullptr;
    }
    // Inserting at the lower bound keeps the entries sorted with one entry per variable, which the
    // binary searches and the equality test depend on.
    void Set(int32_t variable, uint32_t value) {
        auto it = LowerBound(variable);
        if (it != entries_.end() && it->first == variable)
            it->second = value;
        else
            entries_.insert(it, Entry{variable, value});
    }
    void Remove(int32_t variable) {
        auto it = LowerBound(variable);
        if (it != entries_.end() && it->first == variable) entries_.erase(it);
    }
    // An unknown result has to erase the old value; leaving it would let a later read see a
    // constant that has been overwritten.
    void SetOrRemove(int32_t variable, std::optional<uint32_t> value) {
        if (value)
            Set(variable, *value);
        else
            Remove(variable);
    }
    void Clear() noexcept { entries_.clear(); }
    // Keeps only the variables 0 to 7 whose bit is set: the registers themselves.
    void KeepRegisters(uint8_t registers) {
        // The range tests come first so that the shift count stays within 0 to 7. With registers
        // 0x05, variables 0 and 2 survive and 1, 3 and 9 go.
        std::erase_if(entries_, [&](const Entry& entry) {
            return entry.first < 0 || entry.first >= 8 || ((registers >> entry.first) & 1u) == 0;
        });
    }
    // Keeps the entries that `with` holds with the same value.
    void IntersectWith(const CompactState& with) {
        // An entry missing on either side counts as a disagreement: {0: 5, 9: 1} met with {0: 5,
        // 9: 2} leaves {0: 5}. Erasing keeps the order, so the result is still sorted.
        std::erase_if(entries_, [&](const Entry& entry) {
            const uint32_t* other = with.Find(entry.first);
            return other == nullptr || *other != entry.second;
        });
    }

    // Comparing the vectors compares the facts, because the same facts are stored in the same
    // order however they were added.
    bool operator==(const CompactState&) const = default;

private:
    std::vector<Entry>::iterator LowerBound(int32_t variable) {
        return std::lower_bound(entries_.begin(), entries_.end(), variable,
                                [](const Entry& entry, int32_t v) { return entry.first < v; });
    }
    std::vector<Entry>::const_iterator LowerBound(int32_t variable) const {
        return std::lower_bound(entries_.begin(), entries_.end(), variable,
                                [](const Entry& entry, int32_t v) { return entry.first < v; });
    }

    std::vector<Entry> entries_;
};

using CompactStates = std::vector<CompactState>;

// Known register values as they travel between functions: bit r of Mask set when gqr r
// holds Values[r].
struct RegisterFacts {
    // A slot of Values means something only when its bit is set here; other slots may hold
    // leftovers and must not be read as facts.
    uint8_t Mask = 0;
    std::array<uint32_t, 8> Values{};
};

// Callees is fixed once built, while the masks and values are overwritten each time the caller is
// evaluated. The value of gqr3 at site 2 sits in slot 19.
struct CompactCallSites {
    std::vector<int32_t> Callees;     // callee function index per site, in site order
    std::vector<uint8_t> SiteMasks;   // registers known at each site
    std::vector<uint32_t> SiteValues; // gqr r at site i in slot 8i + r
};

// The tables every evaluation reads; nothing writes them while a parallel loop runs.
struct Tables {
    // This table covers every summarized function, whereas reachableIndex holds only those
    // reachable from the roots.
    const std::unordered_map<uint32_t, uint8_t>* writeMasks;
    const std::unordered_map<uint32_t, int32_t>* reachableIndex;
};

// An unknown operand and a variable absent from the state both give nullopt, so callers need no
// separate test.
std::optional<uint32_t> TryCompactValue(const GqrSummaryValue& value, const CompactState& state) {
    if (value.Kind == GqrSummaryValue::kConstant) return value.Constant;
    if (value.Kind == GqrSummaryValue::kVariable) {
        if (const uint32_t* known = state.Find(value.Variable)) return *known;
    }
    return std::nullopt;
}

// Each source is looked up in the exit state of its own predecessor, and the phi is known only if
// all of them are known and equal: 4 and 4 give 4, while 4 and 5, or 4 and unknown, give nothing.
std::optional<uint32_t> CompactPhiValue(const GqrSummaryInstruction& phi, const CompactStates& outStates) {
    if (!phi.PhiSources || phi.PhiSources->empty()) return std::nullopt;
    std::optional<uint32_t> agreed;
    for (const GqrPhiSource& source : *phi.PhiSources) {
        // Catches the -1 of a label that names no block before it is used as an index.
        if (source.Predecessor < 0 || static_cast<size_t>(source.Predecessor) >= outStates.size()) return std::nullopt;
        const uint32_t* value = outStates[static_cast<size_t>(source.Predecessor)].Find(source.Variable);
        if (value == nullptr || (agreed && *agreed != *value)) return std::nullopt;
        agreed = *value;
    }
    return agreed;
}

// Applies one instruction to the state in place. The state must be the one just before the
// instruction, so a block's instructions have to be passed in order.
void TransferCompact(const GqrSummaryInstruction& instruction, CompactState& state, const CompactStates* outStates,
                     const Tables& tables) {
    switch (instruction.Operation) {
    case GqrSummaryOperation::Assign:
        state.SetOrRemove(instruction.Destination, TryCompactValue(instruction.Left, state));
        break;
    case GqrSummaryOperation::Binary: {
        std::optional<uint32_t> result;
        // Both operands are read before the destination is written, so an instruction that
        // overwrites its own operand computes with the old value.
        std::optional<uint32_t> left = TryCompactValue(instruction.Left, state);
        std::optional<uint32_t> right = TryCompactValue(instruction.Right, state);
        if (left && right) result = EvaluateGqrBinary(instruction.BinaryOperation, *left, *right);
        state.SetOrRemove(instruction.Destination, result);
        break;
    }
    case GqrSummaryOperation::Phi:
        // Without exit states the destination becomes unknown, since its old value no longer
        // applies.
        state.SetOrRemove(instruction.Destination,
                          outStates != nullptr ? CompactPhiValue(instruction, *outStates) : std::nullopt);
        break;
    case GqrSummaryOperation::Kill: state.Remove(instruction.Destination); break;
    case GqrSummaryOperation::GuestCall: {
        // Assumes all eight registers may change, which stands for an unreadable target or a
        // callee without a mask. A known mask of 0x04 is inverted to 0xFB below, so only gqr2 is
        // forgotten among the registers.
        uint8_t mask = 0xFF;
        if (instruction.CallTargetKnown) {
            auto found = tables.writeMasks->find(instruction.CallTarget);
            if (found != tables.writeMasks->end()) mask = found->second;
        }
        // Only the registers themselves carry over, as in the per-function propagation.
        state.KeepRegisters(static_cast<uint8_t>(~mask));
        break;
    }
    // The callee could be any function, so even the registers are forgotten.
    case GqrSummaryOperation::IndirectCall: state.Clear(); break;
    }
}

// Decides what counts as a call site, and sets callee only when it returns true.
// BuildCompactCallSites and EvaluateCompactCaller must both use it with the same tables, because a
// site is identified only by its position in the sequence of accepted calls.
bool IsSite(const GqrSummaryInstruction& instruction, const Tables& tables, int32_t& callee) {
    if (instruction.Operation != GqrSummaryOperation::GuestCall || !instruction.CallTargetKnown) return false;
    auto found = tables.reachableIndex->find(instruction.CallTarget);
    if (found == tables.reachableIndex->end()) return false;
    callee = found->second;
    return true;
}

CompactCallSites BuildCompactCallSites(const GqrFunctionSummary& summary, const Tables& tables) {
    CompactCallSites sites;
    for (const GqrSummaryBlock& block : summary.Blocks)
        for (const GqrSummaryInstruction& instruction : *block.Instructions)
            if (int32_t callee = 0; IsSite(instruction, tables, callee)) sites.Callees.push_back(callee);
    // The arrays get their full size here, so each evaluation can write by index without growing
    // them. A zero mask means nothing is known at the site yet.
    sites.SiteMasks.assign(sites.Callees.size(), 0);
    sites.SiteValues.assign(sites.Callees.size() * 8, 0);
    return sites;
}

// Evaluates one function from its entry facts as the per-function propagation does, and
// records the registers known at each of its call sites.
void EvaluateCompactCaller(const GqrFunctionSummary& summary, const RegisterFacts& entry, const Tables& tables,
                           CompactCallSites& sites) {
    const size_t blockCount = summary.Blocks.size();
    CompactState entryState;
    for (int32_t r = 0; r < 8; ++r)
        if ((entry.Mask >> r) & 1u) entryState.Set(r, entry.Values[static_cast<size_t>(r)]);
    // Stays empty when the entry index names no block, as in a function without blocks.
    std::optional<size_t> entryBlock;
    if (summary.EntryBlock >= 0 && static_cast<size_t>(summary.EntryBlock) < blockCount)
        entryBlock = static_cast<size_t>(summary.EntryBlock);
    CompactStates in;
    CompactStates out;
    // The first phase computes the state at the entry of each block. The exit states in out serve
    // the phis while the passes run and are not read afterwards.
    RunGqrBlockPasses<CompactState>(
        blockCount, entryBlock, entryState,
        [&](size_t block) -> const std::vector<int32_t>& { return *summary.Blocks[block].Predecessors; },
        [](CompactState& into, const CompactState& with) { into.IntersectWith(with); },
        [&](size_t block, CompactState& state, const CompactStates& outStates) {
            for (const GqrSummaryInstruction& instruction : *summary.Blocks[block].Instructions)
                TransferCompact(instruction, state, &outStates, tables);
        },
        in, out);

    // The second phase replays each block from its entry state to see what holds just before each
    // call. The site counter runs on across blocks, so blocks and instructions must be visited in
    // the order BuildCompactCallSites used.
    size_t site = 0;
    CompactState state;
    for (size_t block = 0; block < blockCount; ++block) {
        state = in[block];
        for (const GqrSummaryInstruction& instruction : *summary.Blocks[block].Instructions) {
            // The site is recorded before the transfer, because the callee receives the registers
            // as they are before the call, and the transfer drops those it may write.
            if (int32_t callee = 0; IsSite(instruction, tables, callee)) {
                uint8_t mask = 0;
                for (int32_t r = 0; r < 8; ++r) {
                    const uint32_t* value = state.Find(r);
                    if (value == nullptr) continue;
                    mask = static_cast<uint8_t>(mask | (1u << r));
                    sites.SiteValues[site * 8 + static_cast<size_t>(r)] = *value;
                }
                // The mask is replaced as a whole, but value slots of registers now unknown keep
                // what an earlier round wrote, so readers must check the mask first.
                sites.SiteMasks[site] = mask;
                ++site;
            }
            TransferCompact(instruction, state, nullptr, tables);
        }
    }
}

// The two vectors run in parallel and index maps an address to its position in them. The summary
// pointers are borrowed, so the map they came from must outlive this object.
struct IndexedSummaries {
    std::vector<uint32_t> addresses;
    std::vector<const GqrFunctionSummary*> summaries;
    std::unordered_map<uint32_t, int32_t> index;
};

IndexedSummaries IndexSummaries(const GqrSummaryMap& summaries) {
    IndexedSummaries indexed;
    indexed.index.reserve(summaries.size());
    for (const auto& [address, summary] : summaries) {
        indexed.index.emplace(address, static_cast<int32_t>(indexed.addresses.size()));
        indexed.addresses.push_back(address);
        indexed.summaries.push_back(summary.get());
    }
    return indexed;
}

// Computes the smallest masks in which each function has its own bits plus those of all its
// callees. If f writes gqr1 (0x02) and calls g, which writes gqr4 (0x10), f ends with 0x12. Masks
// only gain bits, at most eight per function, so the loop ends even with recursion.
std::vector<uint8_t> ComputeCompactWriteMasks(const IndexedSummaries& indexed) {
    const size_t count = indexed.addresses.size();
    std::vector<uint8_t> local(count, 0);
    std::vector<std::vector<int32_t>> callees(count);
    std::vector<std::vector<int32_t>> callers(count);
    for (size_t f = 0; f < count; ++f) {
        const GqrFunctionSummary& summary = *indexed.summaries[f];
        local[f] = summary.HasUnknownCalls ? 0xFF : summary.DirectGqrWriteMask;
        for (uint32_t target : summary.DirectCallTargets) {
            auto found = indexed.index.find(target);
            if (found == indexed.index.end()) {
                local[f] = 0xFF;  // a callee we cannot see may write anything
                continue;
            }
            callees[f].push_back(found->second);
            // The reverse edge lets a changed callee requeue just the functions that depend on it.
            callers[static_cast<size_t>(found->second)].push_back(static_cast<int32_t>(f));
        }
    }
    std::vector<uint8_t> masks = local;
    std::deque<int32_t> queue;
    // Every function starts in the queue, and the flag keeps it from being there twice.
    std::vector<uint8_t> queued(count, 1);
    for (size_t f = 0; f < count; ++f) queue.push_back(static_cast<int32_t>(f));
    while (!queue.empty()) {
        const auto f = static_cast<size_t>(queue.front());
        queue.pop_front();
        // Cleared on removal, so that a later change in a callee can queue this function again.
        queued[f] = 0;
        uint8_t mask = local[f];
        for (int32_t callee : callees[f]) mask = static_cast<uint8_t>(mask | masks[static_cast<size_t>(callee)]);
        // An unchanged mask tells the callers nothing new, so the spread stops here.
        if (mask == masks[f]) continue;
        masks[f] = mask;
        for (int32_t caller : callers[f]) {
            if (queued[static_cast<size_t>(caller)]) continue;
            queued[static_cast<size_t>(caller)] = 1;
            queue.push_back(caller);
        }
    }
    return masks;
}

// Adds start and everything it reaches through direct calls to a set that may already hold earlier
// results. It does not walk past addresses already in the set, which is right only because their
// callees were followed when they were added.
void ExtendCompactReachable(const GqrSummaryMap& summaries, std::set<uint32_t>& reachable, uint32_t start) {
    std::deque<uint32_t> queue{start};
    while (!queue.empty()) {
        uint32_t address = queue.front();
        queue.pop_front();
        // An address can be queued by several callers before it is handled; only the first
        // insertion expands it.
        if (!reachable.insert(address).second) continue;
        auto found = summaries.find(address);
        // A start address without a summary stays in the set but leads nowhere.
        if (found == summaries.end()) continue;
        for (uint32_t target : found->second->DirectCallTargets)
            if (summaries.contains(target) && !reachable.contains(target)) queue.push_back(target);
    }
}

std::set<uint32_t> ComputeCompactReachable(const GqrSummaryMap& summaries, const std::set<uint32_t>& roots) {
    std::set<uint32_t> reachable;
    for (uint32_t root : roots) ExtendCompactReachable(summaries, reachable, root);
    return reachable;
}

template <typename Body>
void ForEachFunction(size_t count, std::optional<int> degree, const Body& body) {
    // With fewer than eight items the loop gets a degree of 1. Above that, bodies may run at the
    // same time, so a body may write only data that belongs to its own index.
    const LoopOptions loop = count >= kParallelThreshold ? LoopOptions::DegreeOrProcessorCount(degree) : LoopOptions{1};
    IndexedParallel::For(static_cast<int32_t>(count), loop, [&](int32_t i) { body(static_cast<size_t>(i)); });
}

// What every incoming site agrees on.
RegisterFacts Meet(const std::vector<std::pair<int32_t, int32_t>>& incoming, const std::vector<CompactCallSites>& sites) {
    // With no incoming sites the mask stays 0, so nothing is assumed on entry.
    RegisterFacts facts;
    bool first = true;
    for (const auto& [caller, site] : incoming) {
        const CompactCallSites& callerSites = sites[static_cast<size_t>(caller)];
        const uint8_t siteMask = callerSites.SiteMasks[static_cast<size_t>(site)];
        const uint32_t* siteValues = &callerSites.SiteValues[static_cast<size_t>(site) * 8];
        // The first site supplies the starting facts. Intersecting it with the empty default would
        // lose everything.
        if (first) {
            facts.Mask = siteMask;
            std::copy(siteValues, siteValues + 8, facts.Values.begin());
            first = false;
        } else {
            facts.Mask &= siteMask;
            // If two sites both have mask 0x05 and agree on gqr0 but hold 7 and 9 in gqr2, bit 2
            // is cleared and 0x01 remains.
            for (size_t r = 0; r < 8; ++r)
                if (((facts.Mask >> r) & 1u) && facts.Values[r] != siteValues[r])
                    facts.Mask = static_cast<uint8_t>(facts.Mask & ~(1u << r));
        }
        // The mask can only shrink, so once it is 0 the other sites cannot matter.
        if (facts.Mask == 0) break;
    }
    return facts;
}

// Values of unknown registers are ignored. They may be leftovers, and counting them as a
// difference would trigger needless rounds.
bool SameFacts(const RegisterFacts& a, const RegisterFacts& b) {
    if (a.Mask != b.Mask) return false;
    for (size_t r = 0; r < 8; ++r)
        if (((a.Mask >> r) & 1u) && a.Values[r] != b.Values[r]) return false;
    return true;
}

}  // namespace

std::string ToString(const GqrInterproceduralResult& result) {
    auto count = [](std::string_view kind, const auto& pointer) {
        return pointer ? fmt::format("{} (Count = {})", kind, pointer->size()) : std::string();
    };
    return RecordText("GqrInterproceduralResult")
        .Field("EntryConstants", count("Map", result.EntryConstants))
        .Field("WriteMasks", count("Map", result.WriteMasks))
        .Field("ReachableFunctions", count("Set", result.ReachableFunctions))
        .Done();
}

// Chooses roots in three steps: the entry points, the candidates no summary calls directly, and
// then the candidates still not reachable. The last step handles closed cycles: if A and B are
// called only by each other, neither passes the second step, so the one with the lower address
// becomes a root and covers the other.
std::set<uint32_t> GqrInterproceduralAnalysis::SelectUnknownEntryRoots(const GqrSummaryMap& summaries,
                                                                       const std::vector<uint32_t>& entryPoints,
                                                                       const std::vector<uint32_t>& candidates) {
    std::set<uint32_t> called;
    for (const auto& [address, summary] : summaries) called.insert(summary->DirectCallTargets.begin(), summary->DirectCallTargets.end());
    // Sorting the candidates makes the choice within a cycle independent of their order and of
    // duplicates in the input.
    std::set<uint32_t> ordered;
    for (uint32_t candidate : candidates)
        if (summaries.contains(candidate)) ordered.insert(candidate);
    std::set<uint32_t> roots;
    for (uint32_t entry : entryPoints)
        if (summaries.contains(entry)) roots.insert(entry);
    for (uint32_t candidate : ordered)
        if (!called.contains(candidate)) roots.insert(candidate);
    std::set<uint32_t> reachable = ComputeCompactReachable(summaries, roots);
    for (uint32_t candidate : ordered) {
        if (reachable.contains(candidate)) continue;
        roots.insert(candidate);
        // The reachable set must grow at once, or the other members of the same cycle would become
        // roots too.
        ExtendCompactReachable(summaries, reachable, candidate);
    }
    return roots;
}

GqrInterproceduralResult GqrInterproceduralAnalysis::Analyze(const GqrSummaryMap& summaries,
                                                             const std::vector<uint32_t>& roots,
                                                             std::optional<int> degree) {
    const IndexedSummaries all = IndexSummaries(summaries);
    // Masks are computed for every summarized function, reachable or not, because the result lists
    // them all.
    const std::vector<uint8_t> masks = ComputeCompactWriteMasks(all);
    std::unordered_map<uint32_t, uint8_t> maskByAddress;
    maskByAddress.reserve(all.addresses.size());
    for (size_t f = 0; f < all.addresses.size(); ++f) maskByAddress.emplace(all.addresses[f], masks[f]);

    // Roots without a summary are dropped here, which is what lets every reachable address be
    // looked up with at() below.
    std::set<uint32_t> rootSet;
    for (uint32_t root : roots)
        if (summaries.contains(root)) rootSet.insert(root);
    auto reachable = std::make_shared<const std::set<uint32_t>>(ComputeCompactReachable(summaries, rootSet));

    // Reachable functions, densely indexed in ascending address order.
    const std::vector<uint32_t> functions(reachable->begin(), reachable->end());
    const size_t count = functions.size();
    std::unordered_map<uint32_t, int32_t> reachableIndex;
    reachableIndex.reserve(count);
    std::vector<const GqrFunctionSummary*> functionSummaries(count);
    std::vector<uint8_t> isRoot(count, 0);
    for (size_t f = 0; f < count; ++f) {
        reachableIndex.emplace(functions[f], static_cast<int32_t>(f));
        functionSummaries[f] = summaries.at(functions[f]).get();
        isRoot[f] = rootSet.contains(functions[f]) ? 1 : 0;
    }
    // Holds pointers to the two local maps, which therefore stay unchanged from here to the end of
    // the rounds.
    const Tables tables{&maskByAddress, &reachableIndex};

    std::vector<CompactCallSites> sites(count);
    ForEachFunction(count, degree, [&](size_t f) { sites[f] = BuildCompactCallSites(*functionSummaries[f], tables); });
    // For each callee, the pairs of caller index and site number that lead to it; a function
    // calling it twice appears twice.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> incoming(count);
    std::vector<int32_t> active;
    for (size_t f = 0; f < count; ++f) {
        for (size_t s = 0; s < sites[f].Callees.size(); ++s)
            incoming[static_cast<size_t>(sites[f].Callees[s])].emplace_back(static_cast<int32_t>(f), static_cast<int32_t>(s));
        // A function without sites passes nothing on, so it is never evaluated.
        if (!sites[f].Callees.empty()) active.push_back(static_cast<int32_t>(f));
    }

    // All facts start as unknown and are filled in from there, so a value is added only once every
    // site is seen to supply it. A function that calls itself before writing gqr2 sees it as
    // unknown at its own site in the first round, and so it stays unknown even if all other
    // callers pass the same value.
    std::vector<RegisterFacts> entries(count);
    // The bound on rounds is 256 for 100 functions and 2016 for 1000; passing it is reported as a
    // broken invariant instead of looping on.
    const size_t limit = std::max<size_t>(256, 2 * summaries.size() + 16);
    std::vector<uint8_t> affected(count, 0);
    for (size_t round = 1; !active.empty(); ++round) {
        if (round > limit)
            Fail(ErrorKind::BrokenInvariant, "Interprocedural compact GQR entry propagation did not converge.");
        // Entry facts are only read here, and each body writes just sites[f]. This relies on
        // active having no duplicates, which the affected flags ensure when the next list is
        // built.
        ForEachFunction(active.size(), degree, [&](size_t a) {
            const auto f = static_cast<size_t>(active[a]);
            EvaluateCompactCaller(*functionSummaries[f], entries[f], tables, sites[f]);
        });

        // Collects each callee of the active functions once, since several of them may call the
        // same one.
        std::vector<int32_t> callees;
        for (int32_t caller : active)
            for (int32_t callee : sites[static_cast<size_t>(caller)].Callees)
                if (!affected[static_cast<size_t>(callee)]) {
                    affected[static_cast<size_t>(callee)] = 1;
                    callees.push_back(callee);
                }
        std::vector<int32_t> next;
        for (int32_t callee : callees) {
            const auto c = static_cast<size_t>(callee);
            // The flag is reset here so the array is all zero again for the next round.
            affected[c] = 0;
            // A root can be entered from places that have no site here, so its facts stay empty
            // whatever its known callers pass. For other functions the meet also covers callers
            // not active in this round, whose site records still hold from their last evaluation.
            RegisterFacts facts = isRoot[c] ? RegisterFacts{} : Meet(incoming[c], sites);
            if (SameFacts(facts, entries[c])) continue;
            entries[c] = facts;
            // The new facts of a function without sites are stored, but it need not be evaluated
            // again.
            if (!sites[c].Callees.empty()) next.push_back(callee);
        }
        active = std::move(next);
    }

    auto entryConstants = std::make_shared<std::map<uint32_t, GqrEntryConstantsPtr>>();
    // One shared empty map serves every function with nothing known, including those no root
    // reaches, so each summarized address has a non-null entry.
    const auto none = std::make_shared<const GqrEntryConstants>();
    for (uint32_t address : all.addresses) {
        auto found = reachableIndex.find(address);
        const RegisterFacts* facts = found == reachableIndex.end() ? nullptr : &entries[static_cast<size_t>(found->second)];
        if (facts == nullptr || facts->Mask == 0) {
            entryConstants->emplace_hint(entryConstants->end(), address, none);
            continue;
        }
        // Register numbers turn back into their keys here, and only registers with a set bit get
        // an entry; an absent key means unknown.
        auto constants = std::make_shared<GqrEntryConstants>();
        for (uint32_t r = 0; r < 8; ++r)
            if ((facts->Mask >> r) & 1u) constants->emplace(std::string(GqrRegisterKey(r)), facts->Values[r]);
        entryConstants->emplace_hint(entryConstants->end(), address, std::move(constants));
    }
    auto writeMasks = std::make_shared<GqrWriteMasks>();
    for (size_t f = 0; f < all.addresses.size(); ++f) writeMasks->emplace_hint(writeMasks->end(), all.addresses[f], masks[f]);
    return GqrInterproceduralResult{std::move(entryConstants), std::move(writeMasks), std::move(reachable)};
}

}  // namespace recomp
