#pragma once

// Calls between guest functions. Every translated (or native) function is registered
// under its guest address; the generated code reaches callees by address only, so a
// native override registered at run time replaces a translated function for every caller
// without recompiling them. The build shards fill the registry through the bulk
// registration records and the indirect dispatch table; the generated calls are
// `InvokeDirectCpu<address>(ctx)` for a known callee, `InvokeIndirectCpu` for a computed
// one and `InvokeIndirectJump` for a computed jump out of the function. A call to an
// address nothing registered stops the program with a message naming the address and the
// signal Linux would end it with.
//
// Guest LR is the guest's own business: a call does not change it (the lifter writes the
// return address before the call), and a translated function returns to its C++ caller
// when it executes blr. The entry and native callers of guest code put
// `kZrqReturnSentinel` into LR, so a guest function that returns by jumping to the
// address it found in LR also ends up back in its C++ caller.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "guest_abi/cpu_context.h"
#include "guest_abi/macros.h"
#include "memory.h"

using GuestFunctionEntry = void (*)(CpuContext* ctx);

constexpr uint32_t kZrqReturnSentinel = 0xFFFFFFF0u;

// Who implements a guest address. When several register one address the higher kind is
// in force: a native replacement beats a translated override, which beats the base
// translation, whatever order the registrations arrive in (static initialisation order
// across shards is unspecified).
enum class FunctionKind : uint8_t {
    BaseTranslated = 0,
    TranslatedOverride = 1,
    Native = 2,
};

// The function reads and writes no registers but r0 to r13, CR, CTR, XER and the
// context-held ones, and does not need the whole context (its callees included): an
// indirect call whose target says so need not keep r14 to r31 and the FPRs in the context.
constexpr uint32_t kZrqFootprintVolatileGprsOnly = 1u;

// One translated function of a registration shard.
struct BulkTranslatedFunctionRecord {
    uint32_t address;
    const char* name;
    GuestFunctionEntry entry;
    FunctionKind kind;
    bool preservesNonvolatileFprs;
    uint32_t nonvolatileFprWriteMask;
    uint32_t footprintFlags;  // kZrqFootprint* bits; 0 says nothing of the function's registers
    uint64_t reservedTag;     // written as 0 by the shards
    // The translator found a native registration at this address that does not exclude
    // the translation: callers must keep going through the dispatcher.
    bool mustRemainDynamicallyDispatchable;
};

// One implementation of the immutable indirect dispatch table.
struct RawDispatchRecord {
    uint32_t address;
    GuestFunctionEntry entry;
    uint32_t nonvolatileFprMask;  // FPRs 14..31 the implementation may leave changed
    bool native;
};

// The table's two-level index: segment = address >> 24, page = (address >> 12) & 0xFFF.
struct StaticIndirectDispatchPage {
    uint32_t first;  // index of the page's lowest entry
    uint32_t count;
    uint32_t reserved;
};
struct StaticIndirectDispatchSegment {
    const StaticIndirectDispatchPage* pages;
    uint32_t firstPage;
    uint32_t pageCount;
};
struct StaticIndirectDispatchTable {
    const char* profile;
    const StaticIndirectDispatchSegment* segments;  // 256 of them
    const RawDispatchRecord* entries;               // ascending addresses
    size_t entryCount;
};

// The entry of the table for `address`, or null, through the page index.
inline const RawDispatchRecord* FindStaticDispatchEntry(const StaticIndirectDispatchTable& table, uint32_t address) {
    const StaticIndirectDispatchSegment& segment = table.segments[address >> 24];
    const uint32_t page = (address >> 12) & 0xFFFu;
    if (segment.pages == nullptr || page < segment.firstPage || page - segment.firstPage >= segment.pageCount)
        return nullptr;
    const StaticIndirectDispatchPage& run = segment.pages[page - segment.firstPage];
    for (uint32_t i = 0; i < run.count; ++i) {
        const RawDispatchRecord& entry = table.entries[run.first + i];
        if (entry.address == address) return &entry;
    }
    return nullptr;
}

namespace ZrqDispatch {

// Everything known about one guest address. Slots are never removed, so a caller may keep
// a pointer to one; the function in force can change and is read atomically.
struct Slot {
    uint32_t address = 0;
    std::atomic<GuestFunctionEntry> active{nullptr};
    GuestFunctionEntry byKind[3] = {nullptr, nullptr, nullptr};
    const char* name = nullptr;
    bool mustRemainDynamic = false;
    bool preservesNonvolatileFprs = true;
    uint32_t nonvolatileFprWriteMask = 0;
    // The base translation's registration said kZrqFootprintVolatileGprsOnly.
    bool baseVolatileGprsOnly = false;

    // Whether the function in force is the base translation and no registration asked its
    // callers to stay dynamic: set under the registry's lock whenever either changes, so a
    // call site that may run that translation's code in place tests one byte.
    std::atomic<bool> baseInForce{false};
    // The copies of baseInForce that call sites test (BaseInForceCopy), kept equal to it
    // under the registry's lock.
    std::vector<std::atomic<uint8_t>*> baseInForceCopies;

    void UpdateBaseInForce() {
        const GuestFunctionEntry base = byKind[static_cast<int>(FunctionKind::BaseTranslated)];
        const bool inForce = !mustRemainDynamic && base != nullptr && active.load(std::memory_order_relaxed) == base;
        baseInForce.store(inForce, std::memory_order_release);
        for (std::atomic<uint8_t>* copy : baseInForceCopies) copy->store(inForce ? 1 : 2, std::memory_order_release);
    }

    // Whether the function in force is the base translation with that footprint.
    bool ActiveVolatileGprsOnly() const {
        const GuestFunctionEntry base = byKind[static_cast<int>(FunctionKind::BaseTranslated)];
        return baseVolatileGprsOnly && base != nullptr && active.load(std::memory_order_relaxed) == base;
    }
};

// Guest address -> function in force, one entry a word, over the span where the program's
// functions are: an indirect call (a function pointer, a virtual call, a table of
// functions) then finds its callee with one load indexed by the target, where the slot
// cache puts a hash, a compare and a second load between the target and the branch, and
// a mispredicted branch waits for all of them. Null entries are addresses with no
// function in force; they take the slot lookup, which reports them as before.
struct FlatIndex {
    uint32_t base = 0;
    uint32_t words = 0;
    std::unique_ptr<std::atomic<GuestFunctionEntry>[]> entries;
    // Beside each entry, Slot::ActiveVolatileGprsOnly of its address: cleared before a
    // function without that footprint takes over, so a caller that reads the entry and then
    // this sees the footprint of what it calls.
    std::unique_ptr<std::atomic<bool>[]> volatileGprsOnly;

    void Set(uint32_t word, const Slot& slot) {
        const bool narrow = slot.ActiveVolatileGprsOnly();
        if (!narrow) volatileGprsOnly[word].store(false, std::memory_order_relaxed);
        entries[word].store(slot.active.load(std::memory_order_relaxed), std::memory_order_release);
        if (narrow) volatileGprsOnly[word].store(true, std::memory_order_release);
    }
};

// The widest span the index covers (its entries take twice as many bytes): a whole
// program's code fits many times over, and a stray registration far from the others (a
// native function at a made-up address) does not stretch it.
constexpr uint32_t kFlatIndexMaxSpan = 0x01000000u;

// Published once, complete: readers need no lock.
inline std::atomic<const FlatIndex*> g_flatIndex{nullptr};

struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::unique_ptr<Slot>> slots;
    std::unique_ptr<FlatIndex> flat;
};

// Under the registry's lock: the index entry of a slot whose function or footprint changed.
inline void UpdateFlatIndex(Registry& registry, const Slot& slot) {
    if (FlatIndex* flat = registry.flat.get()) {
        const uint32_t word = (slot.address - flat->base) >> 2;
        if ((slot.address & 3u) == 0 && word < flat->words) flat->Set(word, slot);
    }
}

inline Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

inline Slot* FindSlot(uint32_t address) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.slots.find(address);
    return it == registry.slots.end() ? nullptr : it->second.get();
}

// The address's slot, made if it is not there yet; the registry's lock is held.
inline Slot& OwnSlot(Registry& registry, uint32_t address) {
    std::unique_ptr<Slot>& owned = registry.slots[address];
    if (!owned) {
        owned = std::make_unique<Slot>();
        owned->address = address;
    }
    return *owned;
}

inline Slot& Register(uint32_t address, GuestFunctionEntry entry, FunctionKind kind, const char* name) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Slot& slot = OwnSlot(registry, address);
    slot.byKind[static_cast<int>(kind)] = entry;
    if (name != nullptr && (slot.name == nullptr || kind != FunctionKind::BaseTranslated)) slot.name = name;
    GuestFunctionEntry winner = nullptr;
    for (GuestFunctionEntry candidate : slot.byKind)
        if (candidate != nullptr) winner = candidate;
    slot.active.store(winner, std::memory_order_release);
    slot.UpdateBaseInForce();
    UpdateFlatIndex(registry, slot);
    return slot;
}

// Records the base translation's footprint; under the registry's lock.
inline void SetBaseFootprint(Registry& registry, Slot& slot, uint32_t flags) {
    slot.baseVolatileGprsOnly = (flags & kZrqFootprintVolatileGprsOnly) != 0;
    UpdateFlatIndex(registry, slot);
}

// Called with the registry locked, once slots exist: the index covers the densest window
// of registered addresses no wider than kFlatIndexMaxSpan. It is built on the first
// indirect call that needs it, after the shards' static registrations; a function
// registered later inside the window enters it, one outside stays on the slot lookup.
inline void BuildFlatIndex(Registry& registry) {
    std::vector<uint32_t> addresses;
    for (const auto& [address, slot] : registry.slots)
        if ((address & 3u) == 0) addresses.push_back(address);
    if (addresses.empty()) return;
    std::sort(addresses.begin(), addresses.end());
    size_t first = 0, count = 0;
    for (size_t low = 0, high = 0; high < addresses.size(); ++high) {
        while (addresses[high] - addresses[low] >= kFlatIndexMaxSpan) ++low;
        if (high - low + 1 > count) first = low, count = high - low + 1;
    }
    auto flat = std::make_unique<FlatIndex>();
    flat->base = addresses[first];
    flat->words = ((addresses[first + count - 1] - flat->base) >> 2) + 1;
    flat->entries = std::make_unique<std::atomic<GuestFunctionEntry>[]>(flat->words);
    flat->volatileGprsOnly = std::make_unique<std::atomic<bool>[]>(flat->words);
    for (size_t i = first; i < first + count; ++i)
        flat->Set((addresses[i] - flat->base) >> 2, *registry.slots[addresses[i]]);
    g_flatIndex.store(flat.get(), std::memory_order_release);
    registry.flat = std::move(flat);
}

// Under Linux the processor would fetch instructions there: from guest memory that holds
// no translated function it meets no valid code (an illegal instruction, SIGILL), and
// outside guest memory nothing is mapped at all (SIGSEGV).
[[noreturn]] inline void Unregistered(uint32_t address) {
    char message[96];
    std::snprintf(message, sizeof message, "call to guest address 0x%08X, where no function is registered", address);
    ZrqRuntimeFault(message, Memory::Contains(address, 4) ? SIGILL : SIGSEGV);
}

inline GuestFunctionEntry ActiveEntry(const Slot* slot, uint32_t address) {
    GuestFunctionEntry entry = slot != nullptr ? slot->active.load(std::memory_order_acquire) : nullptr;
    if (entry == nullptr) Unregistered(address);
    return entry;
}

// The slot of a computed target through a small per-thread cache in front of the locked
// registry: an indirect call (a function pointer, a virtual call) would otherwise take the
// registry's lock on every call. Caching is sound because a slot, once made for an
// address, stays that address's slot; the function in force is still read from the slot.
// Misses are not cached, so a later registration is found.
inline Slot* FindSlotCached(uint32_t address) {
    struct Entry {
        uint32_t address;
        Slot* slot;
    };
    static thread_local Entry cache[1024];
    Entry& entry = cache[(address >> 2) & 1023u];
    if (entry.slot != nullptr && entry.address == address) return entry.slot;
    Slot* slot = FindSlot(address);
    if (slot != nullptr) entry = {address, slot};
    return slot;
}

// A computed target the flat index does not resolve: the index is built if it is not yet,
// then the slot lookup finds the target or stops the program.
ZRQ_DISPATCH_COLD inline GuestFunctionEntry IndirectEntryMissed(uint32_t target) {
    if (g_flatIndex.load(std::memory_order_acquire) == nullptr) {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.flat == nullptr) BuildFlatIndex(registry);
    }
    return ActiveEntry(FindSlotCached(target), target);
}

// The function in force at a word-aligned computed target.
inline GuestFunctionEntry IndirectEntry(uint32_t target) {
    if (const FlatIndex* flat = g_flatIndex.load(std::memory_order_acquire)) [[likely]] {
        const uint32_t word = (target - flat->base) >> 2;
        if (word < flat->words) {
            GuestFunctionEntry entry = flat->entries[word].load(std::memory_order_acquire);
            if (entry != nullptr) [[likely]]
                return entry;
        }
    }
    return IndirectEntryMissed(target);
}

// The slot of a call site's constant callee, looked up once it exists.
template <uint32_t Address>
struct DirectSlot {
    static inline std::atomic<Slot*> cached{nullptr};
    static Slot* Get() {
        Slot* slot = cached.load(std::memory_order_acquire);
        if (slot == nullptr) {
            slot = FindSlot(Address);
            if (slot != nullptr) cached.store(slot, std::memory_order_release);
        }
        return slot;
    }
};

// Slot::baseInForce of `Address` where its call sites read it without reaching the slot
// first: 0 until the slot is found, then 1 while the base translation is in force and 2
// while it is not. A site that runs the translation's code in place, or calls its
// state-free entry, tests this byte on every call; through the slot that was a load of the
// slot's pointer, a test, and a load and a test of the byte behind it.
template <uint32_t Address>
struct BaseInForceCopy {
    static inline std::atomic<uint8_t> state{0};
};

// A copy not yet tied to its slot: tied to it now if the address has one (and so kept equal
// to it from then on), and whether the base translation is in force. With no slot yet the
// copy stays 0, and the next call looks again.
ZRQ_DISPATCH_COLD inline bool TieBaseInForceCopy(uint32_t address, std::atomic<uint8_t>& copy) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.slots.find(address);
    if (it == registry.slots.end()) return false;
    Slot& slot = *it->second;
    if (copy.load(std::memory_order_relaxed) == 0) {
        slot.baseInForceCopies.push_back(&copy);
        copy.store(slot.baseInForce.load(std::memory_order_relaxed) ? 1 : 2, std::memory_order_release);
    }
    return copy.load(std::memory_order_relaxed) == 1;
}

inline std::atomic<bool>& StateFreeSwitch() {
    static std::atomic<bool> enabled{true};
    return enabled;
}

}  // namespace ZrqDispatch

// The registrars run during static initialisation of the generated shards.
struct BulkTranslatedFunctionRegistrar {
    BulkTranslatedFunctionRegistrar(const BulkTranslatedFunctionRecord* records, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const BulkTranslatedFunctionRecord& record = records[i];
            ZrqDispatch::Slot& slot =
                ZrqDispatch::Register(record.address, record.entry, record.kind, record.name);
            std::lock_guard<std::mutex> lock(ZrqDispatch::GetRegistry().mutex);
            slot.mustRemainDynamic = slot.mustRemainDynamic || record.mustRemainDynamicallyDispatchable;
            slot.UpdateBaseInForce();
            slot.preservesNonvolatileFprs = record.preservesNonvolatileFprs;
            slot.nonvolatileFprWriteMask = record.nonvolatileFprWriteMask;
            if (record.kind == FunctionKind::BaseTranslated)
                ZrqDispatch::SetBaseFootprint(ZrqDispatch::GetRegistry(), slot, record.footprintFlags);
        }
    }
};

// The table's entries are the implementations the translator chose for each address; a
// translated override among them takes precedence over the base translation.
struct StaticIndirectDispatchTableRegistrar {
    explicit StaticIndirectDispatchTableRegistrar(const StaticIndirectDispatchTable* table) {
        for (size_t i = 0; i < table->entryCount; ++i) {
            const RawDispatchRecord& record = table->entries[i];
            ZrqDispatch::Register(record.address, record.entry,
                                  record.native ? FunctionKind::Native : FunctionKind::TranslatedOverride, nullptr);
        }
    }
};

// A native replacement of the guest function at `address`; it wins over any translation.
inline void ZrqRegisterNativeFunction(uint32_t address, GuestFunctionEntry entry, const char* name) {
    ZrqDispatch::Register(address, entry, FunctionKind::Native, name);
}

// The function in force at `address`, or null.
inline GuestFunctionEntry ZrqLookupGuestFunction(uint32_t address) {
    const ZrqDispatch::Slot* slot = ZrqDispatch::FindSlot(address);
    return slot != nullptr ? slot->active.load(std::memory_order_acquire) : nullptr;
}

template <uint32_t Address>
inline void InvokeDirectCpu(CpuContext* ctx) {
    ZrqDispatch::ActiveEntry(ZrqDispatch::DirectSlot<Address>::Get(), Address)(ctx);
}

// bcctr and bclr ignore the two low bits of CTR and LR: the target is word-aligned.
inline void InvokeIndirectCpu(uint32_t target, CpuContext* ctx) {
    target &= ~3u;
    if (target == kZrqReturnSentinel) return;
    ZrqDispatch::IndirectEntry(target)(ctx);
}

// The indirect call of a site that has put only r0 to r13, CR, CTR and XER in the context:
// made, and true, when the function in force at the target has footprint
// kZrqFootprintVolatileGprsOnly; false, without calling, for any other target (the caller
// then syncs everything and calls InvokeIndirectCpu, which also reports a bad target).
inline bool InvokeIndirectVolatileGprs(uint32_t target, CpuContext* ctx) {
    target &= ~3u;
    const ZrqDispatch::FlatIndex* flat = ZrqDispatch::g_flatIndex.load(std::memory_order_acquire);
    if (flat == nullptr || target == kZrqReturnSentinel) return false;
    const uint32_t word = (target - flat->base) >> 2;
    if (word >= flat->words) return false;
    const GuestFunctionEntry entry = flat->entries[word].load(std::memory_order_acquire);
    if (entry == nullptr || !flat->volatileGprsOnly[word].load(std::memory_order_acquire)) return false;
    entry(ctx);
    return true;
}

// The generated code returns right after it; the callee's return is the function's own.
inline void InvokeIndirectJump(uint32_t target, CpuContext* ctx) { InvokeIndirectCpu(target, ctx); }

// Native code calling guest code (a callback the guest registered): the callee runs on
// `ctx` as the current context and returns to the caller through the sentinel LR; the
// caller's LR and current context are restored afterwards.
inline void InvokeGuestCallback(uint32_t target, CpuContext* ctx) {
    CpuContext* previous = CurrentCpuContext();
    const uint32_t savedLr = ctx->lr;
    SetCurrentCpuContext(ctx);
    ctx->lr = kZrqReturnSentinel;
    InvokeIndirectCpu(target, ctx);
    ctx->lr = savedLr;
    SetCurrentCpuContext(previous);
}

// What a shard knows at compile time about a callee. Unless its traits header says
// otherwise, a callee is not known to be translated and must stay dynamically
// dispatched: a state-free call that skipped the dispatcher could bypass a native
// override. ZRQ_TRANSLATED_TRAIT specialises it.
template <uint32_t Address>
struct KnownTranslatedCpuCall {
    static constexpr bool kAvailable = false;
    static constexpr bool kMustRemainDynamicallyDispatchable = true;
    static constexpr uint32_t kNonvolatileFprWriteMask = 0xFFFFFFFFu;
    static constexpr void (*kEntry)(CpuContext*) = nullptr;
};

// True while the base translation is what a call of `Address` would run: nothing
// overrides it and the registration did not ask callers to stay dynamic.
template <uint32_t Address>
inline bool IsBaseTranslatedCpuTargetActive() {
    std::atomic<uint8_t>& copy = ZrqDispatch::BaseInForceCopy<Address>::state;
    const uint8_t state = copy.load(std::memory_order_acquire);
    if (state == 1) [[likely]]
        return true;
    if (state == 2) return false;
    return ZrqDispatch::TieBaseInForceCopy(Address, copy);
}

// Whether a computed call to `target` would run the base translation of `Address` (the
// two low bits of the target ignored, as bcctrl does): a site that found `Address` in the
// table it loads from then runs that translation's body in place, in its own locals. Any
// other target, or an override or native function in force at `Address`, takes the call.
template <uint32_t Address>
inline bool IsIndirectTargetBaseTranslated(uint32_t target) {
    return (target & ~3u) == Address && IsBaseTranslatedCpuTargetActive<Address>();
}

// The run-time switch of state-free calls (on by default); with it off every call site
// takes its context path.
inline bool ZrqStateFreeAbiEnabled(uint32_t target) {
    (void)target;
    return ZrqDispatch::StateFreeSwitch().load(std::memory_order_relaxed);
}
inline void ZrqSetStateFreeAbiEnabled(bool enabled) {
    ZrqDispatch::StateFreeSwitch().store(enabled, std::memory_order_relaxed);
}

// The result of a state-free entry with two outputs, each as 64 bits, in register order.
struct ZrqStateFreeResult2 {
    uint64_t value0;
    uint64_t value1;
    constexpr uint64_t operator[](size_t index) const { return index == 0 ? value0 : value1; }
};
