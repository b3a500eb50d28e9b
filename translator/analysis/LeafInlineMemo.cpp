/*
 * Stores probed callees in two levels of concurrent hash tables: a context picks a callee map, and
 * a guest address picks the entry within it. A caller gets its map from CalleesOf, then uses Find
 * and Store on it. No table lock outlives a call, because entries leave as shared pointers and
 * each map has its own allocation.
 */
#include "analysis/LeafInlineMemo.h"

#include <functional>

namespace recomp {

LeafInlineMemo::Entry LeafInlineMemo::CalleeMap::Find(uint32_t callee) const {
    tbb::concurrent_hash_map<uint32_t, Entry>::const_accessor found;
    return entries_.find(found, callee) ? found->second : nullptr;
}

void LeafInlineMemo::CalleeMap::Store(uint32_t callee, Entry entry) {
    tbb::concurrent_hash_map<uint32_t, Entry>::accessor slot;
    entries_.insert(slot, callee);
    slot->second = std::move(entry);
}

LeafInlineMemo::CalleeMap& LeafInlineMemo::CalleesOf(const LeafInlineMemoContext& context) {
    // Every function of a run shares one context: look it up under a read lock first.
    {
        decltype(contexts_)::const_accessor found;
        if (contexts_.find(found, context)) return *found->second;
    }
    decltype(contexts_)::accessor slot;
    // Only the thread that adds the key gets true and makes the map; a rival blocks on the slot's
    // write lock until then, so the dereference below finds it set.
    if (contexts_.insert(slot, context)) slot->second = std::make_unique<CalleeMap>();
    return *slot->second;
}

size_t LeafInlineMemo::ContextHash::hash(const LeafInlineMemoContext& context) const noexcept {
    // The sets hash by pointer, in step with operator==, which compares shared pointers by
    // identity.
    size_t seed = std::hash<const void*>{}(context.KnownFunctionEntryPoints.get());
    auto mix = [&seed](uint64_t value) { seed = (seed ^ value) * 0x100000001B3ull; };
    mix(reinterpret_cast<uintptr_t>(context.BlockedTargets.get()));
    mix(static_cast<uint32_t>(context.MaxCalleeGuestInstructions));
    mix(static_cast<uint32_t>(context.MaxCalleeBlocks));
    mix(context.AllowAcyclicMultiBlockCallees ? 1u : 0u);
    mix(static_cast<uint32_t>(context.MaxCalleeAcyclicBlocks));
    mix(static_cast<uint32_t>(context.MaxInstructions));
    mix(static_cast<uint32_t>(context.MaxBytes));
    mix(context.AllowUnsupportedInstructions ? 1u : 0u);
    return seed;
}

}  // namespace recomp
