/*
 * Rewrites a function so that guest loads or stores through one base share a single resolved
 * range. Function-wide ranges are placed first; each block of that result is then cut into
 * segments, the accesses of a segment are grouped by base and direction, and neighbouring resolved
 * accesses are paired last. One range counter runs through both placements, so their names stay
 * distinct.
 */
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "core/TranslatorError.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

IrFunction GuestMemoryRangeLowering::Lower(const IrFunction& function, int32_t minimumGroupSize, bool skipTracesInPairing,
                                           bool excludeQuantizedFromBlockRanges) {
    const KnownUIntConstants known = KnownUIntConstantBuilder::BuildKnownUIntConstants(function);
    int32_t rangeCounter = 0;
    const IrFunction wide = LowerFunctionLiveInRanges(function, rangeCounter, minimumGroupSize, skipTracesInPairing, known);

    const std::vector<IrBasicBlock>& blocks = *wide.Blocks();
    std::vector<IrBasicBlock> lowered;
    lowered.reserve(blocks.size());
    // Both change tests compare list pointers, not contents. They work because a stage that
    // rewrites nothing returns the very list it was given; a stage that returned an equal copy
    // would count as a change.
    bool changed = wide.Blocks() != function.Blocks();
    for (const IrBasicBlock& block : blocks) {
        IrInstructionList instructions = CombineAdjacentLoads(
            LowerBlock(block.Instructions(), rangeCounter, minimumGroupSize, excludeQuantizedFromBlockRanges, known),
            skipTracesInPairing);
        changed = changed || instructions != block.Instructions();
        lowered.emplace_back(block.Label(), std::move(instructions));
    }
    if (!changed) return function;
    return IrFunction(function.Name(), function.EntryLabel(),
                      std::make_shared<const std::vector<IrBasicBlock>>(std::move(lowered)));
}

IrInstructionList GuestMemoryRangeLowering::LowerBlock(const IrInstructionList& instructions, int32_t& rangeCounter,
                                                       int32_t minimumGroupSize, bool excludeQuantized,
                                                       const KnownUIntConstants& known) {
    if (!instructions) return instructions;
    // Most blocks place no range: the list is copied only from the first segment that does.
    const std::span<const IrInstructionPtr> all(*instructions);
    // A boundary instruction belongs to no segment and travels with the gap before the next one.
    // With boundaries at 3 and 7 in a list of 10, the segments are [0,3), [4,7) and [8,10). If
    // only the middle one is lowered, `before` is [0,4), `copied` becomes 7, and the final insert
    // adds 7 to 9 unchanged.
    std::vector<IrInstructionPtr> output;
    size_t copied = 0;  // what `output` holds of the list
    size_t begin = 0;   // of the open segment
    auto flush = [&](size_t end) {
        if (end > begin && LowerSegment(all.subspan(begin, end - begin), all.subspan(copied, begin - copied), output,
                                        rangeCounter, minimumGroupSize, excludeQuantized, known))
            copied = end;
    };
    for (size_t i = 0; i < all.size(); ++i) {
        if (!IsOwnershipBoundary(*all[i])) continue;
        flush(i);
        begin = i + 1;
    }
    flush(all.size());
    // Only a plan rewrites anything.
    if (copied == 0) return instructions;
    output.insert(output.end(), all.begin() + static_cast<std::ptrdiff_t>(copied), all.end());
    return std::make_shared<const std::vector<IrInstructionPtr>>(std::move(output));
}

bool GuestMemoryRangeLowering::LowerSegment(std::span<const IrInstructionPtr> segment,
                                            std::span<const IrInstructionPtr> before,
                                            std::vector<IrInstructionPtr>& output, int32_t& rangeCounter,
                                            int32_t minimumGroupSize, bool excludeQuantized,
                                            const KnownUIntConstants& known) {
    std::vector<Access> accesses = BuildAccesses(segment, true, known);
    if (excludeQuantized) std::erase_if(accesses, [](const Access& a) { return a.Psq.has_value(); });

    // Groups keep the order of their first access, so range numbers follow the instructions rather
    // than the sort order of the map, which only finds a group's slot. The groups point into
    // `accesses`, which must not change from here on.
    std::vector<std::pair<AccessClass, std::vector<const Access*>>> groups;
    std::map<AccessClass, size_t> groupOf;
    for (const Access& access : accesses) {
        AccessClass key{access.Address.Base(), access.IsStore};
        auto [slot, inserted] = groupOf.emplace(key, groups.size());
        if (inserted) groups.emplace_back(std::move(key), std::vector<const Access*>{});
        groups[slot->second].second.push_back(&access);
    }

    std::map<int32_t, std::pair<const Access*, Plan>> planAt;
    // A group size below 2, even a negative one, is raised to 2 before the cast to an unsigned
    // type.
    const auto minimum = static_cast<size_t>(std::max(minimumGroupSize, 2));
    for (const auto& [key, members] : groups) {
        if (members.size() < minimum) continue;
        // One member that overlaps an access of the opposite direction rules out its whole group.
        if (std::any_of(members.begin(), members.end(),
                        [&](const Access* m) { return HasOverlappingOppositeAccess(*m, accesses); }))
            continue;
        // Offsets 8, 12 and 20 with 4-byte accesses give low 8, high 24 and a length of 16. The
        // sums are 64-bit so that an offset near the 32-bit limit cannot wrap. A span that is too
        // long drops the group; it is not split.
        int64_t low = std::numeric_limits<int64_t>::max();
        int64_t high = std::numeric_limits<int64_t>::min();
        for (const Access* m : members) {
            low = std::min<int64_t>(low, m->Address.Offset());
            high = std::max<int64_t>(high, int64_t{m->Address.Offset()} + m->SizeBytes);
        }
        if (high - low < 1 || high - low > kMaxRangeLength) continue;
        Plan plan{NextRangeName(rangeCounter), static_cast<int32_t>(low), static_cast<int32_t>(high - low), false, false};
        for (const Access* m : members) {
            plan.NeedsRead = plan.NeedsRead || !m->IsStore;
            plan.NeedsWrite = plan.NeedsWrite || m->IsStore;
        }
        for (const Access* m : members) planAt[m->Index] = {m, plan};
    }

    // At this point neither `output` nor the range counter has changed, since a name is drawn only
    // for a group that gets a plan.
    if (planAt.empty()) return false;
    if (output.empty()) output.reserve(before.size() + segment.size() * 2);
    output.insert(output.end(), before.begin(), before.end());
    std::vector<std::string> started;
    for (size_t i = 0; i < segment.size(); ++i) {
        auto found = planAt.find(static_cast<int32_t>(i));
        if (found == planAt.end()) {
            output.push_back(segment[i]);
            continue;
        }
        const auto& [access, plan] = found->second;
        if (std::find(started.begin(), started.end(), plan.Range) == started.end()) {
            started.push_back(plan.Range);
            // The first member's own base is valid here even when the canonical base is only
            // reached through an alias; its delta moves the range start to match.
            const int64_t minOffset = int64_t{plan.MinOffset} - access->BaseDelta;
            // If r5 is r3 + 16 and the range starts at 20 from r3, a first member based on r5
            // resolves it at 20 - 16 = 4. The subtraction can leave 32 bits, which fails here
            // instead of wrapping.
            if (minOffset < std::numeric_limits<int32_t>::min() || minOffset > std::numeric_limits<int32_t>::max())
                Fail(ErrorKind::ArithmeticOverflow, "A guest memory range start left the signed 32-bit range.");
            // The resolution goes directly before the first member in instruction order, which
            // need not be the one with the lowest offset.
            output.push_back(std::make_shared<IrResolveGuestMemoryRange>(
                plan.Range, IrValue::Register(access->OriginalBase.value_or(access->Address.Base())),
                static_cast<int32_t>(minOffset), plan.Length, plan.NeedsRead, plan.NeedsWrite));
        }
        output.push_back(ToResolved(segment[i], *access, plan));
    }
    return true;
}

}  // namespace recomp
