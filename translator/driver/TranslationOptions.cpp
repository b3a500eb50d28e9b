/*
 * Decides when two sets of per-function translation settings count as the same and holds the one
 * shared default set. Names, numbers and flags are compared by value, shared maps and lists by the
 * object they point to, so equality costs no walk through their contents.
 */
#include "driver/TranslationOptions.h"

namespace recomp {

// Sets, maps and lists compare as raw pointers: an operator on the shared_ptrs, or a call
// with their pointers, would be looked up in the pointee types and complete them.
bool TranslationOptions::operator==(const TranslationOptions& other) const noexcept {
    // The field list is kept by hand, so a new option must be added here too, or two sets that
    // differ only in it would compare equal. A copy equals its source until a field changes, but
    // replacing one map with a rebuilt one of the same contents makes them unequal.
    return PreferredName == other.PreferredName && MaxInstructions == other.MaxInstructions &&
           MaxBytes == other.MaxBytes && AllowUnsupportedInstructions == other.AllowUnsupportedInstructions &&
           KnownFunctionEntryPoints.get() == other.KnownFunctionEntryPoints.get() &&
           GuestAbiContracts.get() == other.GuestAbiContracts.get() &&
           EmitStateFreeLeafVariant == other.EmitStateFreeLeafVariant &&
           StateFreeAbiContracts.get() == other.StateFreeAbiContracts.get() &&
           StateFreeCallSymbols.get() == other.StateFreeCallSymbols.get() &&
           StateFreeCallSiteVariants.get() == other.StateFreeCallSiteVariants.get() &&
           StateFreeEntryVariants.get() == other.StateFreeEntryVariants.get() &&
           GqrEntryConstants.get() == other.GqrEntryConstants.get() &&
           GqrCalleeWriteMasks.get() == other.GqrCalleeWriteMasks.get() &&
           GqrConstantsRequireRuntimeGuard == other.GqrConstantsRequireRuntimeGuard &&
           EnableLeafAbiSpillElision == other.EnableLeafAbiSpillElision &&
           EnableMemoryRangeLowering == other.EnableMemoryRangeLowering &&
           EnableStackSlotElision == other.EnableStackSlotElision &&
           EnableRegisterResidency == other.EnableRegisterResidency && EnableFlagElision == other.EnableFlagElision &&
           GenerateCxx == other.GenerateCxx &&
           DiscoveryOnly == other.DiscoveryOnly && EnableLeafInlining == other.EnableLeafInlining &&
           LeafInliningBlockedTargets.get() == other.LeafInliningBlockedTargets.get() &&
           LeafInliningMaxCalleeInstructions == other.LeafInliningMaxCalleeInstructions &&
           LeafInliningMaxCallerGrowthPercent == other.LeafInliningMaxCallerGrowthPercent &&
           LeafInliningAllowMultiBlockCallees == other.LeafInliningAllowMultiBlockCallees &&
           LandingPads.get() == other.LandingPads.get();
}

const TranslationOptions& TranslationOptions::Default() {
    // Built on the first call, once even when several threads arrive together, and const because
    // callers share it; copy it to change a field.
    static const TranslationOptions instance;
    return instance;
}

}  // namespace recomp
