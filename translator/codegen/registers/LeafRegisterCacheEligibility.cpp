/*
 * Decides whether a function's body can hold guest registers in locals, by scanning its
 * instructions until one rules it out. Direct calls are judged by target: a parsed address must
 * have an inline thunk, and a named target must be neither a guest call nor an excluded helper.
 */
#include "codegen/registers/LeafRegisterCacheEligibility.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

// A helper that touches guest registers through the context must be listed here, or it would miss
// values held in locals.
constexpr std::array<std::string_view, 13> kCacheExcludedHelpers = {
    "PPC_Fcmp", "PPC_PsCmpo0", "PPC_PsCmpo1", "PPC_PsCmpu0", "PPC_PsCmpu1", "PPC_Stwcx",   "PPC_Mcrxr",
    "PPC_Mcrfs", "PPC_Lswi",   "PPC_Lswx",    "PPC_Stswi",   "PPC_Stswx",   "OSSystemCall",
};

bool IsEligibleCall(const IrCall& call) {
    uint32_t address = 0;
    if (GuestTargetParser::TryParseAddress(call.Target(), address)) {
        InlineGuestThunkSpec spec;
        // The spec itself is unused; only its existence matters.
        return InlineGuestThunks::TryGetInlineGuestThunkSpec(address, spec);
    }
    return !CxxIdentifiers::IsGuestCallTarget(call.Target()) &&
           !LeafRegisterCacheEligibility::IsCacheExcludedHelper(call.Target());
}

}  // namespace

bool LeafRegisterCacheEligibility::IsCacheExcludedHelper(std::string_view target) noexcept {
    return std::any_of(kCacheExcludedHelpers.begin(), kCacheExcludedHelpers.end(),
                       [&](std::string_view helper) { return EqualsIgnoreCase(helper, target); });
}

// A function without calls or indirect jumps is eligible, as is an empty one.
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
