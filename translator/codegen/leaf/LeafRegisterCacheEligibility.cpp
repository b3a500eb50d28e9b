/*
 * Decides whether a function's body may hold guest registers in C++ locals, in one walk over its
 * instructions that stops at the first disqualifying one. Indirect calls, indirect jumps and jump
 * tables disqualify at once, while a direct call is judged by its target and by the effects the
 * helper catalog reports for it. Other instruction kinds pass, so a function without calls or
 * indirect control flow is eligible.
 */
#include "codegen/leaf/LeafRegisterCacheEligibility.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "analysis/GuestHelperEffectCatalog.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

constexpr std::array<std::string_view, 13> kCacheExcludedHelpers = {
    "PPC_Fcmp", "PPC_PsCmpo0", "PPC_PsCmpo1", "PPC_PsCmpu0", "PPC_PsCmpu1", "PPC_Stwcx",   "PPC_Mcrxr",
    "PPC_Mcrfs", "PPC_Lswi",   "PPC_Lswx",    "PPC_Stswi",   "PPC_Stswx",   "OSSystemCall",
};

// A target that parses as an address is settled by the thunk lookup alone, and the spec it fills
// is dropped here. Other targets are names and must pass all three tests.
bool IsEligibleCall(const IrCall& call) {
    uint32_t address = 0;
    if (GuestTargetParser::TryParseAddress(call.Target(), address)) {
        InlineGuestThunkSpec spec;
        return InlineGuestThunks::TryGetInlineGuestThunkSpec(address, spec);
    }
    return !CxxIdentifiers::IsGuestCallTarget(call.Target()) &&
           !LeafRegisterCacheEligibility::IsCacheExcludedHelper(call.Target()) &&
           !LeafRegisterCacheEligibility::WritesCachedSpecialRegister(call);
}

// The carry updates return the new XER into the call's own xer destination, and the
// generator expands them in place, so the XER they write is the cached local itself.
bool IsCarryUpdateIntoXer(const IrCall& call) {
    static constexpr std::array<std::string_view, 3> kCarryUpdates = {"PPC_UpdateCarryAdd", "PPC_UpdateCarrySub",
                                                                       "PPC_UpdateCarryShiftRight"};
    // The numeric suffix is stripped first, so a numbered xer destination matches as well. A carry
    // update into another destination does not qualify.
    return EqualsIgnoreCase(RegisterNameUtils::StripNumericSuffix(call.Destination()), "xer") &&
           std::any_of(kCarryUpdates.begin(), kCarryUpdates.end(),
                       [&](std::string_view helper) { return EqualsIgnoreCase(helper, call.Target()); });
}

}  // namespace

bool LeafRegisterCacheEligibility::IsCacheExcludedHelper(std::string_view target) noexcept {
    return std::any_of(kCacheExcludedHelpers.begin(), kCacheExcludedHelpers.end(),
                       [&](std::string_view helper) { return EqualsIgnoreCase(helper, target); });
}

bool LeafRegisterCacheEligibility::WritesCachedSpecialRegister(const IrCall& call) {
    // This exemption has to precede the catalog lookup, because an XER write reported there would
    // reject the call.
    if (IsCarryUpdateIntoXer(call)) return false;
    const GuestHelperEffect effect = GuestHelperEffectCatalog::Analyze(call);
    // One set bit in the CR mask is enough, since CR is cached as a whole.
    return effect.WritesXer || effect.WritesCtr || effect.CrWriteMask != 0;
}

bool LeafRegisterCacheEligibility::FunctionEligibleForLeafRegisterCache(const IrFunction& function) {
    for (const IrBasicBlock& block : *function.Blocks()) {
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            switch (instruction->KindId()) {
                case IrKind::IndirectCall:
                case IrKind::IndirectJump:
                case IrKind::JumpTable: return false;
                case IrKind::Call:
                    if (!IsEligibleCall(*instruction->As<IrCall>())) return false;
                    break;
                default: break;
            }
        }
    }
    return true;
}

}  // namespace recomp
