#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/GqrConstantPropagation.h"
#include "analysis/GuestAbiContract.h"
#include "analysis/IgnoreCase.h"
#include "analysis/LeafFunctionInliner.h"
#include "ppc/KnownFunctionEntries.h"

namespace recomp {

struct GuestStateFreeCallSiteKey;
struct GuestStateFreeCallVariant;

// The whole-program facts the driver hands down to one function's translation. Each is
// built once per phase and shared read-only, so the options hold them by pointer and
// compare them by identity: two runs' maps with equal contents are still different facts.
using GuestAddressSet = std::unordered_set<uint32_t>;
using StateFreeCallSymbolMap = std::unordered_map<uint32_t, std::string>;
using StateFreeCallSiteVariantMap = std::unordered_map<GuestStateFreeCallSiteKey, GuestStateFreeCallVariant>;
using StateFreeCallVariantList = std::vector<GuestStateFreeCallVariant>;
// GQR register name ("gqr0".."gqr7", any case) -> value known on entry.
using GqrConstantMap = IgnoreCaseMap<uint32_t>;
// Function address -> GQRs (bit n = GQRn) it or a function it calls may write.
using GqrWriteMaskMap = GqrWriteMasks;

// The settings of one per-function translation. A value type: callers copy an instance and
// change the fields they need; nothing changes an instance another caller holds. Equality
// compares the name and the numbers and flags by value and every set, map and list by
// identity (shared_ptr equality), two absent ones being equal.
struct TranslationOptions {
    // Absent: "func_" + the entry as eight upper-case hex digits.
    std::optional<std::string> PreferredName;
    int32_t MaxInstructions = 8192;
    int32_t MaxBytes = 0x10000;
    bool AllowUnsupportedInstructions = false;
    // Entries of other functions: not followed by link branches, a fall-through into one
    // becomes a jump; part of the leaf-inlining memo key.
    std::shared_ptr<const KnownFunctionEntries> KnownFunctionEntryPoints;
    std::shared_ptr<const GuestAbiContractMap> GuestAbiContracts;
    bool EmitStateFreeLeafVariant = false;
    std::shared_ptr<const GuestAbiContractMap> StateFreeAbiContracts;
    std::shared_ptr<const StateFreeCallSymbolMap> StateFreeCallSymbols;
    std::shared_ptr<const StateFreeCallSiteVariantMap> StateFreeCallSiteVariants;
    std::shared_ptr<const StateFreeCallVariantList> StateFreeEntryVariants;
    std::shared_ptr<const GqrConstantMap> GqrEntryConstants;
    std::shared_ptr<const GqrWriteMaskMap> GqrCalleeWriteMasks;
    // The entry constants are not proven for every way into the function: check at run time.
    bool GqrConstantsRequireRuntimeGuard = false;
    bool EnableLeafAbiSpillElision = false;
    // Switches of the emission passes that only make code faster; the whole-program checks
    // translate with each off and compare the runs.
    bool EnableMemoryRangeLowering = true;
    bool EnableStackSlotElision = true;
    bool EnableRegisterResidency = true;
    bool EnableFlagElision = true;
    bool GenerateCxx = true;
    // Stop after SSA: no representations, no ABI classification, no C++.
    bool DiscoveryOnly = false;
    bool EnableLeafInlining = true;
    std::shared_ptr<const GuestAddressSet> LeafInliningBlockedTargets;
    int32_t LeafInliningMaxCalleeInstructions = LeafInliningPolicy::kDefaultMaxCalleeGuestInstructions;
    int32_t LeafInliningMaxCallerGrowthPercent = LeafInliningPolicy::kDefaultMaxCallerGrowthPercent;
    bool LeafInliningAllowMultiBlockCallees = true;
    // The landing pads of the function's exception tables, ascending; absent or empty for
    // a function that owns none.
    std::shared_ptr<const std::vector<uint32_t>> LandingPads;

    // Written out rather than defaulted: the defaulted form would have to complete the
    // state-free map types, which the options only name.
    bool operator==(const TranslationOptions& other) const noexcept;

    // The shared instance used whenever a caller passes no options.
    static const TranslationOptions& Default();
};

}  // namespace recomp
