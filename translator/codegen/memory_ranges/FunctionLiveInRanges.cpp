/*
 * Replaces separate guest memory accesses off one base register with accesses into a shared
 * resolved range, across the blocks of a function. LowerFunctionLiveInRanges gathers the accesses,
 * groups them by base and direction, and picks seeds whose resolution can serve as many others as
 * possible. CollectInvalidators lists the spots that could make a resolved range stale, and
 * Compatibility puts pairs of members to the dominance and path tests. Plans and resolutions are
 * first recorded by block and instruction index, so those indices stay valid until a final pass
 * builds new blocks.
 */
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>

#include "analysis/IgnoreCase.h"
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrResolvedInstructions.h"

// Ranges served across blocks: a resolution placed before one member (the seed) serves
// every member the seed dominates and that no invalidator can separate from it.
namespace recomp {

namespace {

using FunctionAccess = GuestMemoryRangeLowering::FunctionAccess;
using InstructionSite = GuestMemoryRangeLowering::InstructionSite;

// The groups' compatibility tests walk every invalidator of the base, so each pair is
// decided once; beyond this many members the table would be too large and tests repeat.
constexpr size_t kMaxMemoMembers = 4096;

// A resolution waiting to be inserted, its position counted in the old block's instruction list.
struct PlacedResolve {
    int32_t AfterInstructionIndex = -1;  // -1: at the block's start
    IrInstructionPtr Resolve;
};

// Members share one base and are all loads or all stores, in block order and then instruction
// order.
struct Group {
    AccessClass Key;
    std::vector<FunctionAccess> Members;
};

// Answers whether a resolution at one member can serve another, both given as indices into the
// member list. It holds references, so graph, invalidators and members must outlive it and the
// members must keep their order.
class Compatibility {
public:
    Compatibility(const BlockGraph& graph, const std::vector<InstructionSite>& invalidators,
                  const std::vector<FunctionAccess>& members)
        : graph_(graph), invalidators_(invalidators), members_(members) {
        // One byte per ordered pair: 4096 members take 16,777,216 bytes. An empty table makes
        // operator() compute each answer afresh.
        if (members.size() <= kMaxMemoMembers) memo_.assign(members.size() * members.size(), 0);
    }

    bool operator()(size_t seed, size_t member) {
        if (memo_.empty()) return Compute(seed, member);
        // Rows are seeds, since dominance has a direction. 0 means undecided, 1 compatible and -1
        // not; with 10 members, seed 2 and member 5 use slot 25.
        int8_t& known = memo_[seed * members_.size() + member];
        if (known == 0) known = Compute(seed, member) ? 1 : -1;
        return known > 0;
    }

private:
    bool Compute(size_t seed, size_t member) const {
        return GuestMemoryRangeLowering::DominatesAccess(graph_, members_[seed], members_[member]) &&
               !GuestMemoryRangeLowering::HasInvalidatingBoundaryOnPath(graph_, invalidators_, members_[seed],
                                                                       members_[member]);
    }

    const BlockGraph& graph_;
    const std::vector<InstructionSite>& invalidators_;
    const std::vector<FunctionAccess>& members_;
    std::vector<int8_t> memo_;
};

// Index of the last phi before the first instruction that is not a phi, comment or trace.
int32_t LastLeadingPhi(const std::vector<IrInstructionPtr>& instructions) {
    // Stays -1 when no phi leads the block. For the list comment, phi, phi, trace, load the result
    // is 2.
    int32_t last = -1;
    for (size_t i = 0; i < instructions.size(); ++i) {
        const IrInstruction& instruction = *instructions[i];
        if (instruction.Is<IrPhi>()) last = static_cast<int32_t>(i);
        else if (!instruction.Is<IrComment>() && !instruction.Is<IrTracePpc>()) break;
    }
    return last;
}

}  // namespace

// Inside one block the list order decides, and equality counts, so a seed covers itself.
bool GuestMemoryRangeLowering::DominatesAccess(const BlockGraph& graph, const FunctionAccess& seed,
                                               const FunctionAccess& member) {
    if (seed.BlockIndex == member.BlockIndex) return member.Access.Index >= seed.Access.Index;
    return graph.Dominates(seed.BlockIndex, member.BlockIndex);
}

// True when some invalidator may run after the seed and before the member, judged by block
// reachability. With the seed at 2 and the member at 9 of one block, an invalidator at 5 of that
// block separates them but one at 12 does not: coming round again passes the seed first.
bool GuestMemoryRangeLowering::HasInvalidatingBoundaryOnPath(const BlockGraph& graph,
                                                             const std::vector<InstructionSite>& invalidators,
                                                             const FunctionAccess& seed, const FunctionAccess& member) {
    // A member in another block on a cycle can be reached again after anything in its own
    // block, whatever the order inside it.
    const bool cycle = seed.BlockIndex != member.BlockIndex && graph.OnCycle(member.BlockIndex);
    return std::any_of(invalidators.begin(), invalidators.end(), [&](const InstructionSite& v) {
        // An invalidator above the seed in the seed's own block does not count, because control
        // that passes it again also passes the seed before it leaves the block.
        const bool afterSeed = v.BlockIndex == seed.BlockIndex ? v.InstructionIndex > seed.Access.Index
                                                               : graph.Reaches(seed.BlockIndex, v.BlockIndex);
        if (!afterSeed) return false;
        return v.BlockIndex == member.BlockIndex ? (v.InstructionIndex < member.Access.Index || cycle)
                                                 : graph.Reaches(v.BlockIndex, member.BlockIndex);
    });
}

// The base is compared without its version suffix, so for base r3_1 a write to r3_5 counts as
// well.
std::vector<InstructionSite> GuestMemoryRangeLowering::CollectInvalidators(const IrFunction& function,
                                                                           std::string_view base) {
    std::vector<InstructionSite> sites;
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<IrInstructionPtr>& instructions = *blocks[b].Instructions();
        for (size_t i = 0; i < instructions.size(); ++i)
            if (IsMemoryEpochBoundary(*instructions[i]) || Defines(*instructions[i], base, true))
                sites.push_back({static_cast<int32_t>(b), static_cast<int32_t>(i)});
    }
    return sites;
}

// Groups below minimumGroupSize stay as they are. rangeCounter moves on once per placed
// resolution. If nothing is placed, the function comes back unchanged; otherwise the new function
// shares the instruction objects that were not replaced.
IrFunction GuestMemoryRangeLowering::LowerFunctionLiveInRanges(const IrFunction& function, int32_t& rangeCounter,
                                                               int32_t minimumGroupSize, bool skipTracesInPairing,
                                                               const KnownUIntConstants& known) {
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();

    std::vector<FunctionAccess> candidates;
    std::vector<Access> candidateAccesses;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<IrInstructionPtr>& instructions = *blocks[b].Instructions();
        for (Access& access : BuildAccesses(instructions, false, known)) {
            if (access.Psq) continue;
            // Copied before the move below, because the overlap test takes a flat list without
            // block numbers.
            candidateAccesses.push_back(access);
            candidates.push_back({static_cast<int32_t>(b), std::move(access)});
        }
    }

    std::vector<Group> groups;
    std::map<AccessClass, size_t> groupOf;
    for (const FunctionAccess& candidate : candidates) {
        AccessClass key{candidate.Access.Address.Base(), candidate.Access.IsStore};
        // A new key gets the index of the group about to be appended, so groups keep their order
        // of first appearance and range names are handed out in a repeatable order.
        auto [slot, inserted] = groupOf.emplace(key, groups.size());
        if (inserted) groups.push_back({std::move(key), {}});
        groups[slot->second].Members.push_back(candidate);
    }
    // A negative minimum would turn into a huge size_t, so it is raised to 0 first.
    const auto minimum = static_cast<size_t>(std::max(minimumGroupSize, 0));
    if (std::none_of(groups.begin(), groups.end(), [&](const Group& g) { return g.Members.size() >= minimum; }))
        return function;

    // Where each name is defined, and the graph, only for a function with a group to place.
    IgnoreCaseMap<std::vector<InstructionSite>> definitions;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<IrInstructionPtr>& instructions = *blocks[b].Instructions();
        for (size_t i = 0; i < instructions.size(); ++i)
            IrRegisterDataFlow::ForEachDefinition(*instructions[i], [&](std::string_view name) {
                definitions[std::string(name)].push_back({static_cast<int32_t>(b), static_cast<int32_t>(i)});
            });
    }
    const BlockGraph graph = BlockGraph::Build(function);
    // Keyed by positions in the old lists. An access belongs to one group and leaves it once
    // planned, so no key is written twice.
    std::map<std::pair<int32_t, int32_t>, Plan> planned;
    std::map<int32_t, std::vector<PlacedResolve>> placed;

    for (const Group& group : groups) {
        const std::vector<FunctionAccess>& members = group.Members;
        if (members.size() < minimum) continue;
        // One overlap anywhere in the function drops the whole group, whichever access comes
        // first. A load of bytes 8 to 11 and a store to bytes 10 to 13 off the same base are
        // enough.
        if (std::any_of(members.begin(), members.end(), [&](const FunctionAccess& m) {
                return HasOverlappingOppositeAccess(m.Access, candidateAccesses);
            }))
            continue;
        const std::vector<InstructionSite> invalidators = CollectInvalidators(function, group.Key.Base);
        // A base with no definition in the function keeps its incoming value throughout. A single
        // definition must come before all members, and with two or more the name could mean
        // different values, so the group is dropped.
        if (auto found = definitions.find(group.Key.Base); found != definitions.end()) {
            if (found->second.size() != 1) continue;
            const InstructionSite site = found->second.front();
            const bool precedesAll = std::all_of(members.begin(), members.end(), [&](const FunctionAccess& m) {
                return m.BlockIndex == site.BlockIndex ? m.Access.Index > site.InstructionIndex
                                                       : graph.Dominates(site.BlockIndex, m.BlockIndex);
            });
            if (!precedesAll) continue;
        }

        Compatibility compatible(graph, invalidators, members);
        std::vector<size_t> remaining(members.size());
        std::iota(remaining.begin(), remaining.end(), size_t{0});
        // Greedy rounds: the seed that serves the most members wins, its members leave, and the
        // rest compete again. Each completed round removes at least one member, so the loop ends
        // even with a minimum of 0.
        while (remaining.size() >= minimum) {
            std::optional<size_t> best;
            std::vector<size_t> bestChosen;
            for (size_t seed : remaining) {
                const FunctionAccess& s = members[seed];
                std::vector<size_t> candidatesOfSeed;
                // A seed in a loop that has an invalidator in another block of the same loop fails
                // even against itself, and so collects nothing.
                for (size_t x : remaining)
                    if (compatible(seed, x)) candidatesOfSeed.push_back(x);
                // Nearest first; ties by instruction index, then by list order.
                auto distance = [&](size_t x) {
                    return std::llabs(int64_t{members[x].Access.Address.Offset()} - s.Access.Address.Offset());
                };
                // Sorting by index has to come first: the stable sort by distance then keeps this
                // order among equal distances.
                std::stable_sort(candidatesOfSeed.begin(), candidatesOfSeed.end(), [&](size_t a, size_t b) {
                    return members[a].Access.Index < members[b].Access.Index;
                });
                std::stable_sort(candidatesOfSeed.begin(), candidatesOfSeed.end(),
                                 [&](size_t a, size_t b) { return distance(a) < distance(b); });

                // The span starts as the seed's own bytes and grows with each member taken. With
                // the seed at 16 and a member at 8, both 4 bytes long, it goes from 16..20 to
                // 8..20, which is 12 bytes. 64-bit arithmetic keeps offsets near the int32 limits
                // from wrapping.
                int64_t low = s.Access.Address.Offset();
                int64_t high = low + s.Access.SizeBytes;
                std::vector<size_t> chosen;
                for (size_t x : candidatesOfSeed) {
                    const Access& a = members[x].Access;
                    const int64_t newLow = std::min<int64_t>(low, a.Address.Offset());
                    const int64_t newHigh = std::max<int64_t>(high, int64_t{a.Address.Offset()} + a.SizeBytes);
                    // Skipping instead of stopping leaves the span untouched, so a later, shorter
                    // or differently placed member may still fit.
                    if (newHigh - newLow > kMaxRangeLength) continue;
                    low = newLow;
                    high = newHigh;
                    chosen.push_back(x);
                }
                // Strictly more, so a tie stays with the earlier seed.
                if (chosen.size() > bestChosen.size()) {
                    best = seed;
                    bestChosen = std::move(chosen);
                }
            }
            // best is unset when no members remain or no seed collected anything; this is what
            // ends the loop for a minimum of 0.
            if (!best || bestChosen.size() < minimum) break;

            int64_t low = INT64_MAX;
            int64_t high = INT64_MIN;
            for (size_t x : bestChosen) {
                const Access& a = members[x].Access;
                low = std::min<int64_t>(low, a.Address.Offset());
                high = std::max<int64_t>(high, int64_t{a.Address.Offset()} + a.SizeBytes);
            }
            Plan plan{NextRangeName(rangeCounter), static_cast<int32_t>(low), static_cast<int32_t>(high - low),
                      !group.Key.IsStore, group.Key.IsStore};
            const FunctionAccess& seed = members[*best];
            // Index minus 1 puts the resolution directly before the seed; a seed at index 0 gives
            // -1.
            placed[seed.BlockIndex].push_back(
                {seed.Access.Index - 1,
                 std::make_shared<IrResolveGuestMemoryRange>(plan.Range, IrValue::Register(group.Key.Base), plan.MinOffset,
                                                             plan.Length, plan.NeedsRead, plan.NeedsWrite)});
            for (size_t x : bestChosen) planned[{members[x].BlockIndex, members[x].Access.Index}] = plan;
            std::erase_if(remaining, [&](size_t x) {
                return std::find(bestChosen.begin(), bestChosen.end(), x) != bestChosen.end();
            });
        }
    }
    if (placed.empty()) return function;

    std::vector<IrBasicBlock> rewritten;
    rewritten.reserve(blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto blockIndex = static_cast<int32_t>(b);
        const std::vector<IrInstructionPtr>& instructions = *blocks[b].Instructions();
        std::map<int32_t, Access> accessAt;
        // The same arguments as in the first pass yield the same indices and folded offsets, so
        // the planned keys match and ToResolved can compute offsets within the range.
        for (Access& access : BuildAccesses(instructions, false, known)) accessAt.emplace(access.Index, std::move(access));

        const int32_t lastPhi = LastLeadingPhi(instructions);
        std::multimap<int32_t, IrInstructionPtr> resolutions;  // equal keys keep creation order
        if (auto found = placed.find(blockIndex); found != placed.end()) {
            for (const PlacedResolve& p : found->second) {
                int32_t key = p.AfterInstructionIndex;
                // Phis must stay together at the head of the block, so a resolution that would
                // land among them goes after the last one. Without leading phis lastPhi is -1 and
                // the block's start is kept.
                if (key < 0 || (key <= lastPhi && instructions[static_cast<size_t>(key)]->Is<IrPhi>())) key = lastPhi;
                resolutions.emplace(key, p.Resolve);
            }
        }
        auto emitAfter = [&](int32_t key, std::vector<IrInstructionPtr>& out) {
            auto [begin, end] = resolutions.equal_range(key);
            for (auto it = begin; it != end; ++it) out.push_back(it->second);
        };

        std::vector<IrInstructionPtr> output;
        output.reserve(instructions.size() + resolutions.size());
        // With leading phis, keys of -1 were already moved to lastPhi and are emitted in the loop.
        if (lastPhi == -1) emitAfter(-1, output);
        for (size_t i = 0; i < instructions.size(); ++i) {
            const auto index = static_cast<int32_t>(i);
            auto plan = planned.find({blockIndex, index});
            auto access = accessAt.find(index);
            if (plan != planned.end() && access != accessAt.end())
                output.push_back(ToResolved(instructions[i], access->second, plan->second));
            else
                output.push_back(instructions[i]);
            emitAfter(index, output);
        }
        // Pairing comes last because it looks for the resolved accesses that the loop has just
        // created.
        rewritten.emplace_back(blocks[b].Label(),
                               CombineAdjacentLoads(std::make_shared<const std::vector<IrInstructionPtr>>(std::move(output)),
                                                    skipTracesInPairing));
    }
    return IrFunction(function.Name(), function.EntryLabel(),
                      std::make_shared<const std::vector<IrBasicBlock>>(std::move(rewritten)));
}

}  // namespace recomp
